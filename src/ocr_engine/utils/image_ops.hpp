#pragma once
// The image operations the engine needs: exact-size resampling, rotation by quarter turns, solid
// canvases, pasting and rectangle copies. All accept empty images without reading out of bounds.
#include <array>
#include <cstdint>

#include "base/rgb_image.hpp"

namespace vorn_ocr::utils {

enum class ResizeFilter { Triangle, Lanczos3 };

// Separable resampling to exactly width x height. When shrinking, the kernel support widens by the
// shrink factor; weights are normalised over the window clipped to the image; accumulation in 32-bit
// float; results rounded and clamped to bytes. An empty source or target gives a black/empty image
// of the target size.
[[nodiscard]] base::RgbImage resize_exact(const base::RgbImage& source, std::uint32_t width, std::uint32_t height,
                                          ResizeFilter filter);

// Quarter turns, clockwise.
[[nodiscard]] base::RgbImage rotate90(const base::RgbImage& image);
[[nodiscard]] base::RgbImage rotate180(const base::RgbImage& image);
[[nodiscard]] base::RgbImage rotate270(const base::RgbImage& image);

[[nodiscard]] base::RgbImage solid_canvas(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb);

// Copies `image` onto `canvas` with its top-left corner at (x, y); what falls outside is clipped.
void paste(base::RgbImage& canvas, const base::RgbImage& image, std::int64_t x, std::int64_t y);

// A new image holding the rectangle, clipped to the source (possibly empty).
[[nodiscard]] base::RgbImage copy_rect(const base::RgbImage& image, std::uint32_t x, std::uint32_t y,
                                       std::uint32_t width, std::uint32_t height);

}  // namespace vorn_ocr::utils
