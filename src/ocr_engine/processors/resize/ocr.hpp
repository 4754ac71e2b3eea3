#pragma once
// Scaling line images to the recognition model's input height, each keeping its own width.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/rgb_image.hpp"

namespace vorn_ocr::processors {

class OcrResize {
 public:
  static constexpr std::array<std::size_t, 3> kDefaultShape{3, 48, 320};
  static constexpr std::uint32_t kMaxWidth = 3200;

  // [channels, height, width]; only the height is used.
  explicit OcrResize(std::array<std::size_t, 3> target_shape = kDefaultShape, std::uint32_t max_width = kMaxWidth)
      : target_shape_(target_shape), max_width_(max_width) {}

  [[nodiscard]] const std::array<std::size_t, 3>& target_shape() const noexcept { return target_shape_; }
  [[nodiscard]] std::uint32_t max_width() const noexcept { return max_width_; }

  // The width one image gets: ceil(width / height * H), at most max_width (wider lines are squeezed).
  [[nodiscard]] std::uint32_t target_width(std::uint32_t width, std::uint32_t height) const noexcept;
  [[nodiscard]] std::uint32_t target_height() const noexcept;
  // The widest image of this height that keeps its aspect ratio (is not squeezed); 0 for height 0.
  [[nodiscard]] std::uint32_t widest_unsqueezed(std::uint32_t height) const noexcept;

  // Each image resized with the Triangle filter to its own width and the target height; never pads.
  [[nodiscard]] std::vector<base::RgbImage> apply(const std::vector<base::RgbImage>& images) const;

 private:
  std::array<std::size_t, 3> target_shape_;
  std::uint32_t max_width_;
};

}  // namespace vorn_ocr::processors
