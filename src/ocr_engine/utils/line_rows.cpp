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

namespace {

// Moves the edges of `range` outward, never past 0 or `last`: an edge that cuts the ink first moves
// past it, by at most `reach`; then on until `margin` clear lines lie between the ink and the edge.
template <class Inked>
RowRange widen_to_clear(RowRange range, std::uint32_t last, std::uint32_t reach, std::uint32_t margin,
                        const Inked& inked) {
  std::uint32_t low = range.top;
  for (std::uint32_t moved = 0; low > 0 && moved < reach && inked(low); ++moved) --low;
  if (!inked(low)) {
    std::uint32_t clear = 0;
    while (clear < margin && low + clear < range.bottom && !inked(low + clear)) ++clear;
    for (; clear < margin && low > 0 && !inked(low - 1); ++clear) --low;
    range.top = std::min(range.top, low);
  }
  std::uint32_t high = range.bottom - 1;
  for (std::uint32_t moved = 0; high < last && moved < reach && inked(high); ++moved) ++high;
  if (!inked(high)) {
    std::uint32_t clear = 0;
    while (clear < margin && high >= range.top + clear && !inked(high - clear)) ++clear;
    for (; clear < margin && high < last && !inked(high + 1); ++clear) ++high;
    range.bottom = std::max(range.bottom, high + 1);
  }
  return range;
}

}  // namespace

RowRange clear_line_rows(const base::RgbImage& image, std::uint32_t x1, std::uint32_t x2, RowRange rows) {
  const int background = line_background(image, x1, x2, rows);
  const auto inked = [&](std::uint32_t y) {
    for (std::uint32_t x = x1; x < x2; ++x) {
      if (std::abs(pixel_luminance(image, x, y) - background) > kInkContrast) return true;
    }
    return false;
  };
  const std::uint32_t height = rows.bottom - rows.top;
  std::uint32_t ink_height = 0;
  for (std::uint32_t y = rows.top, first = rows.bottom; y < rows.bottom; ++y) {
    if (!inked(y)) continue;
    first = std::min(first, y);
    ink_height = y - first + 1;
  }
  const std::uint32_t margin = std::max((height + 9) / 10, (ink_height + 3) / 4);
  return widen_to_clear(rows, image.height() - 1, height / 2, margin, inked);
}

RowRange clear_line_columns(const base::RgbImage& image, RowRange rows, RowRange columns) {
  const int background = line_background(image, columns.top, columns.bottom, rows);
  const auto inked = [&](std::uint32_t x) {
    for (std::uint32_t y = rows.top; y < rows.bottom; ++y) {
      if (std::abs(pixel_luminance(image, x, y) - background) > kInkContrast) return true;
    }
    return false;
  };
  const std::uint32_t height = rows.bottom - rows.top;
  return widen_to_clear(columns, image.width() - 1, height, (height + 9) / 10, inked);
}

}  // namespace vorn_ocr::utils
