#pragma once
// Turns the document rectifier's output tensor back into RGB images.
#include <expected>
#include <string>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/ndarray.hpp"

namespace vorn_ocr::processors {

class DocTrPostProcess {
 public:
  // [N, 3, H, W] with values in [0, 1] to N images of W x H: each value v becomes the byte
  // v * 255 clamped to [0, 255] and truncated (NaN gives 0). The images keep the output's size.
  // Fails with "Expected 3 channels (RGB)" for another channel count.
  [[nodiscard]] std::expected<std::vector<base::RgbImage>, std::string> process(const core::ArrayView4& output) const;
};

}  // namespace vorn_ocr::processors
