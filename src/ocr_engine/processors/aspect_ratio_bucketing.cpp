#include "ocr_engine/processors/aspect_ratio_bucketing.hpp"

#include <cmath>

#include "base/numeric.hpp"

namespace vorn_ocr::processors {

base::RgbImage resize_and_pad_to_bucket(const base::RgbImage& image, const BucketResizeSettings& settings) {
  const std::uint32_t tw = settings.target_width;
  const std::uint32_t th = settings.target_height;
  // fmin: when one quotient is NaN, the other one counts.
  const float scale = std::fmin(static_cast<float>(tw) / static_cast<float>(image.width()),
                                static_cast<float>(th) / static_cast<float>(image.height()));
  const auto new_width = base::saturating_cast<std::uint32_t>(static_cast<float>(image.width()) * scale);
  const auto new_height = base::saturating_cast<std::uint32_t>(static_cast<float>(image.height()) * scale);
  const base::RgbImage resized = utils::resize_exact(image, new_width, new_height, settings.filter);
  base::RgbImage canvas = utils::solid_canvas(tw, th, settings.padding_color);
  // Guarded so that a rounding overshoot cannot wrap the unsigned offset.
  const std::uint32_t x = new_width >= tw ? 0 : (tw - new_width) / 2;
  const std::uint32_t y = new_height >= th ? 0 : (th - new_height) / 2;
  utils::paste(canvas, resized, x, y);
  return canvas;
}

}  // namespace vorn_ocr::processors
