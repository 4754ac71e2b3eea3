#include "ocr_engine/utils/line_rows.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vorn_ocr::utils {

int pixel_luminance(const base::RgbImage& image, std::uint32_t x, std::uint32_t y) noexcept {
  const std::uint8_t* p = image.pixel(x, y);
  return (2 * int{p[0]} + 5 * int{p[1]} + int{p[2]}) / 8;
}

int line_background(const base::RgbImage& image, std::uint32_t x1, std::uint32_t x2, RowRange rows) {
  std::vector<int> values;
  values.reserve(2 * std::size_t{x2 - x1} + 2 * std::size_t{rows.bottom - rows.top});
  for (std::uint32_t x = x1; x < x2; ++x) {
    values.push_back(pixel_luminance(image, x, rows.top));
    values.push_back(pixel_luminance(image, x, rows.bottom - 1));
  }
  for (std::uint32_t y = rows.top; y < rows.bottom; ++y) {
    values.push_back(pixel_luminance(image, x1, y));
    values.push_back(pixel_luminance(image, x2 - 1, y));
  }
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

RowRange clear_line_rows(const base::RgbImage& image, std::uint32_t x1, std::uint32_t x2, RowRange rows) {
  const int background = line_background(image, x1, x2, rows);
  const auto inked = [&](std::uint32_t y) {
    for (std::uint32_t x = x1; x < x2; ++x) {
      if (std::abs(pixel_luminance(image, x, y) - background) > kInkContrast) return true;
    }
    return false;
  };
  const std::uint32_t height = rows.bottom - rows.top;
  const std::uint32_t margin = (height + 9) / 10;
  const std::uint32_t reach = height / 2;
  const std::uint32_t last = image.height() - 1;

  // Upward: past the ink the box cuts, then on until `margin` clear rows lie above the glyphs.
  std::uint32_t top = rows.top;
  for (std::uint32_t moved = 0; top > 0 && moved < reach && inked(top); ++moved) --top;
  if (!inked(top)) {
    std::uint32_t clear = 0;
    while (clear < margin && top + clear < rows.bottom && !inked(top + clear)) ++clear;
    for (; clear < margin && top > 0 && !inked(top - 1); ++clear) --top;
    rows.top = std::min(rows.top, top);
  }

  // Downward, the same.
  std::uint32_t bottom = rows.bottom - 1;
  for (std::uint32_t moved = 0; bottom < last && moved < reach && inked(bottom); ++moved) ++bottom;
  if (!inked(bottom)) {
    std::uint32_t clear = 0;
    while (clear < margin && bottom >= rows.top + clear && !inked(bottom - clear)) ++clear;
    for (; clear < margin && bottom < last && !inked(bottom + 1); ++clear) ++bottom;
    rows.bottom = std::max(rows.bottom, bottom + 1);
  }
  return rows;
}

}  // namespace vorn_ocr::utils
