/*
 * Decodes an image file into an owned RGB image. stb_image reads from the open C file into a
 * buffer of its own, and those pixels are copied into a vector that is handed to the image type.
 * The file and the decoder's buffer sit in owning pointers, so an early return releases both.
 * Failures to open, decode or build the image come back as image errors with a reason text.
 */
#include "ocr_engine/pipeline/vornocr/image_file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

// The decoder is compiled here and only here; formats other than these three are left out.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_FAILURE_USERMSG
#include <stb_image.h>

namespace vorn_ocr::pipeline::vornocr {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The buffer comes from stb_image's allocator and has to go back through its own free function,
// not `delete`.
struct StbiFree {
  void operator()(stbi_uc* pixels) const noexcept { stbi_image_free(pixels); }
};
using StbiPixels = std::unique_ptr<stbi_uc, StbiFree>;

VORNOCRError image_load_error(std::string message) { return VORNOCRError(ImageError(std::move(message))); }

}  // namespace

OcrResult<base::RgbImage> load_image_file(const std::filesystem::path& path) {
  errno = 0;
  const FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    const int code = errno != 0 ? errno : EIO;
    return std::unexpected(image_load_error(std::error_code(code, std::system_category()).message()));
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  // The last argument asks for three channels whatever the file holds. `channels` receives the
  // file's own count, so it must not be used to compute the buffer size.
  const StbiPixels pixels(stbi_load_from_file(file.get(), &width, &height, &channels, 3));
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    return std::unexpected(image_load_error(reason != nullptr ? reason : "unknown image decoding error"));
  }
  if (width <= 0 || height <= 0) return std::unexpected(image_load_error("image has no pixels"));
  try {
    // Widened before multiplying, so the product is not formed in `int`. A 4 by 2 image gives 4 *
    // 2 * 3 = 24 bytes.
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    std::vector<std::uint8_t> rgb(pixels.get(), pixels.get() + size);
    std::optional<base::RgbImage> image =
        base::RgbImage::from_raw(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(rgb));
    if (!image) return std::unexpected(image_load_error("decoded image has an unexpected size"));
    return std::move(*image);
  } catch (const std::exception& error) {
    return std::unexpected(image_load_error(error.what()));
  }
}

}  // namespace vorn_ocr::pipeline::vornocr
