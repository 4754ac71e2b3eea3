#include "ocr_engine/processors/resize/detection.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "ocr_engine/utils/image_ops.hpp"

namespace vorn_ocr::processors {
namespace {

constexpr const char* kTarget = "vorn_ocr::processors::resize::detection";

// To a multiple of 32, halves rounding up; never below 32.
std::uint32_t round_to_32(std::uint32_t side) {
  const std::uint64_t rounded = (std::uint64_t{side} + 16) & ~std::uint64_t{31};
  if (rounded < 33) return 32;
  return base::saturating_int_cast<std::uint32_t>(rounded);
}

float limit_ratio(std::uint32_t w, std::uint32_t h, std::uint32_t side_len, LimitType type) {
  const float limit = static_cast<float>(side_len);
  const std::uint32_t shorter = std::min(w, h), longer = std::max(w, h);
  switch (type) {
    case LimitType::Min:
      return shorter < side_len ? limit / static_cast<float>(shorter) : 1.0f;
    case LimitType::Max:
      return longer > side_len ? limit / static_cast<float>(longer) : 1.0f;
    case LimitType::ResizeLong:
      return limit / static_cast<float>(longer);
  }
  return 1.0f;
}

}  // namespace

CanvasSize detection_canvas_size(std::uint32_t width, std::uint32_t height) noexcept {
  if (std::uint64_t{width} + height >= kSmallImageSideSum) return {width, height};
  return {std::max(width, kSmallImageMinSide), std::max(height, kSmallImageMinSide)};
}

DetectionResize::Plan DetectionResize::plan(std::uint32_t width, std::uint32_t height, std::uint32_t side_len,
                                            LimitType type, std::uint32_t max_side) const {
  const CanvasSize canvas = detection_canvas_size(width, height);
  const std::uint32_t w = canvas.width, h = canvas.height;
  CanvasSize target;
  if (target_size) {
    target = {target_size->second, target_size->first};
  } else {
    const float r = limit_ratio(w, h, side_len, type);
    std::uint32_t new_h = base::saturating_cast<std::uint32_t>(r * static_cast<float>(h));
    std::uint32_t new_w = base::saturating_cast<std::uint32_t>(r * static_cast<float>(w));
    const std::uint32_t longer = std::max(new_w, new_h);
    if (longer > max_side) {
      LOG_WARN(kTarget, base::format("Resized image size ({}x{}) exceeds max_side_limit of {}. Resizing to fit "
                                     "within limit.",
                                     new_h, new_w, max_side));
      const float s = static_cast<float>(max_side) / static_cast<float>(longer);
      new_h = base::saturating_cast<std::uint32_t>(static_cast<float>(new_h) * s);
      new_w = base::saturating_cast<std::uint32_t>(static_cast<float>(new_w) * s);
    }
    target = {round_to_32(new_w), round_to_32(new_h)};
  }
  float ratio_h = 1.0f, ratio_w = 1.0f;
  if (target != canvas) {
    ratio_h = static_cast<float>(target.height) / static_cast<float>(h);
    ratio_w = static_cast<float>(target.width) / static_cast<float>(w);
  }
  return {canvas, target, {static_cast<float>(height), static_cast<float>(width), ratio_h, ratio_w}};
}

DetectionResize::Output DetectionResize::apply(std::vector<base::RgbImage> images, std::uint32_t side_len,
                                               LimitType type, std::uint32_t max_side) const {
  Output out;
  out.images.reserve(images.size());
  out.shapes.reserve(images.size());
  for (base::RgbImage& source : images) {
    const Plan p = plan(source.width(), source.height(), side_len, type, max_side);
    base::RgbImage image = std::move(source);
    if (p.canvas != CanvasSize{image.width(), image.height()}) {
      base::RgbImage padded = utils::solid_canvas(p.canvas.width, p.canvas.height, {0, 0, 0});
      utils::paste(padded, image, 0, 0);
      image = std::move(padded);
    }
    if (p.target != p.canvas) {
      image = utils::resize_exact(image, p.target.width, p.target.height, utils::ResizeFilter::Lanczos3);
    }
    out.images.push_back(std::move(image));
    out.shapes.push_back(p.shape);
  }
  return out;
}

}  // namespace vorn_ocr::processors
