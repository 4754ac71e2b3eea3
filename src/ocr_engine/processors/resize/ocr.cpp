/*
 * Scales line images to the one height the recognition model takes, while the width follows each
 * line's own proportions up to a cap. target_width holds that rule and apply uses it for each
 * image; widest_unsqueezed answers the reverse question, how wide a line may be before the cap
 * distorts it.
 */
#include "ocr_engine/processors/resize/ocr.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "ocr_engine/utils/image_ops.hpp"

namespace vorn_ocr::processors {

std::uint32_t OcrResize::target_height() const noexcept {
  return base::saturating_int_cast<std::uint32_t>(target_shape_[1]);
}

std::uint32_t OcrResize::target_width(std::uint32_t width, std::uint32_t height) const noexcept {
  const float ratio = static_cast<float>(width) / static_cast<float>(height);
  const float scaled = ratio * static_cast<float>(target_height());
  // Rounded up, so a 101 x 32 line at height 48 gets 152 columns for 151.5.
  const auto w = base::saturating_cast<std::uint32_t>(std::ceil(scaled));
  return w > max_width_ ? max_width_ : w;
}

std::uint32_t OcrResize::widest_unsqueezed(std::uint32_t height) const noexcept {
  // The target height is a divisor below.
  if (height == 0 || target_height() == 0) return 0;
  // max_width * height / H, then down past any width the f32 rounding of target_width would squeeze.
  auto w = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      std::uint64_t{max_width_} * height / target_height(), std::numeric_limits<std::uint32_t>::max()));
  while (w > 0 && target_width(w, height) > max_width_) --w;
  return w;
}

std::vector<base::RgbImage> OcrResize::apply(const std::vector<base::RgbImage>& images) const {
  std::vector<base::RgbImage> out;
  out.reserve(images.size());
  const std::uint32_t h = target_height();
  for (const base::RgbImage& image : images) {
    // Height is fixed, so a line over the cap is compressed sideways only.
    out.push_back(utils::resize_exact(image, target_width(image.width(), image.height()), h,
                                      utils::ResizeFilter::Triangle));
  }
  return out;
}

}  // namespace vorn_ocr::processors
