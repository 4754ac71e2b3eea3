#pragma once
// Image files (PNG, JPEG, BMP) decoded into 8-bit RGB.
#include <filesystem>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/errors.hpp"

namespace vorn_ocr::pipeline::vornocr {

// The decoded image in RGB (grey and alpha channels converted). A file that cannot be opened or
// decoded gives an `ImageLoad` error carrying the system's or the decoder's text.
[[nodiscard]] OcrResult<base::RgbImage> load_image_file(const std::filesystem::path& path);

}  // namespace vorn_ocr::pipeline::vornocr
