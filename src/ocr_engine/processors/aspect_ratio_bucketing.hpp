#pragma once
// Scaling a line crop into a fixed bucket size, centred on a padded canvas.
#include <array>
#include <cstdint>

#include "base/rgb_image.hpp"
#include "ocr_engine/utils/image_ops.hpp"

namespace vorn_ocr::processors {

struct BucketResizeSettings {
  std::array<std::uint8_t, 3> padding_color{};
  std::uint32_t target_width = 0;
  std::uint32_t target_height = 0;
  utils::ResizeFilter filter = utils::ResizeFilter::Triangle;
  friend bool operator==(const BucketResizeSettings&, const BucketResizeSettings&) = default;
};

// Scales the crop by the smaller of the two target/source ratios (aspect kept), then centres it on a
// target-sized canvas of the padding colour.
[[nodiscard]] base::RgbImage resize_and_pad_to_bucket(const base::RgbImage& image,
                                                      const BucketResizeSettings& settings);

}  // namespace vorn_ocr::processors
