#pragma once
// Border following on binary images (after Suzuki and Abe) and 3 x 3 dilation, for DB post-processing.
#include <cstdint>
#include <vector>

namespace vorn_ocr::utils {

// 8-bit single-channel image, rows top to bottom, no padding. `pixels` holds width * height bytes.
struct GrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct PixelPoint {
  std::int32_t x = 0;  // column
  std::int32_t y = 0;  // row
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

using Contour = std::vector<PixelPoint>;

// Every border of the foreground (any non-zero pixel), outer borders and hole borders alike, in the
// order in which a row-by-row, left-to-right scan meets each border's first pixel. Each contour lists
// its border pixels in following order (8-connected foreground); a lone pixel is a one-point contour.
// An image whose buffer does not match its size gives no contours.
[[nodiscard]] std::vector<Contour> find_contours(const GrayImage& image);

// Dilation under the L-infinity norm with radius 1: each pixel becomes the largest value of its 3 x 3
// neighbourhood (clipped at the edges).
[[nodiscard]] GrayImage dilate_3x3(const GrayImage& image);

}  // namespace vorn_ocr::utils
