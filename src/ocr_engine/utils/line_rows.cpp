#include "ocr_engine/utils/line_rows.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vorn_ocr::utils {
namespace {

// Per row of the band from `reach` rows above the crop to `reach` rows below it (cut to the image):
// whether it holds ink of the line itself, that is ink joined (8-connected) to the ink of the crop's
// middle half. Glyphs the box cuts are joined to their line; the ascenders of the next line that
// reach into the box, or the descenders of the line above, are not, and must not pull the edge onto
// that line (a paragraph line read together with the line under it came out as noise).
template <class InkAt>
std::vector<bool> own_ink_rows(std::uint32_t image_height, std::uint32_t x1, std::uint32_t x2, RowRange rows,
                               std::uint32_t reach, const InkAt& ink_at) {
  const std::uint32_t first = rows.top - std::min(rows.top, reach);
  const auto end =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(image_height, std::uint64_t{rows.bottom} + reach));
  const std::size_t width = x2 - x1, band = end - first;
  std::vector<std::uint8_t> state(width * band, 0);  // 0 clear, 1 ink, 2 ink of the line
  for (std::size_t r = 0; r < band; ++r) {
    for (std::size_t c = 0; c < width; ++c) {
      if (ink_at(x1 + static_cast<std::uint32_t>(c), first + static_cast<std::uint32_t>(r))) state[r * width + c] = 1;
    }
  }
  const std::uint32_t quarter = (rows.bottom - rows.top) / 4;
  std::vector<std::size_t> stack;
  for (std::uint32_t y = rows.top + quarter; y < rows.bottom - quarter; ++y) {
    for (std::size_t c = 0; c < width; ++c) {
      const std::size_t at = std::size_t{y - first} * width + c;
      if (state[at] != 1) continue;
      state[at] = 2;
      stack.push_back(at);
    }
  }
  std::vector<bool> own(band, false);
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    const std::size_t r = at / width, c = at % width;
    own[r] = true;
    for (std::size_t nr = r == 0 ? 0 : r - 1; nr <= std::min(band - 1, r + 1); ++nr) {
      for (std::size_t nc = c == 0 ? 0 : c - 1; nc <= std::min(width - 1, c + 1); ++nc) {
        const std::size_t next = nr * width + nc;
        if (state[next] != 1) continue;
        state[next] = 2;
        stack.push_back(next);
      }
    }
  }
  return own;
}

}  // namespace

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
  const auto ink_at = [&](std::uint32_t x, std::uint32_t y) {
    return std::abs(pixel_luminance(image, x, y) - background) > kInkContrast;
  };
  const auto inked = [&](std::uint32_t y) {
    for (std::uint32_t x = x1; x < x2; ++x) {
      if (ink_at(x, y)) return true;
    }
    return false;
  };
  const std::uint32_t height = rows.bottom - rows.top;
  const std::uint32_t margin = (height + 9) / 10;
  const std::uint32_t reach = height / 2;
  const std::uint32_t last = image.height() - 1;
  const std::vector<bool> own = own_ink_rows(image.height(), x1, x2, rows, reach, ink_at);
  const std::uint32_t first = rows.top - std::min(rows.top, reach);
  const auto own_inked = [&](std::uint32_t y) { return y >= first && y - first < own.size() && own[y - first]; };

  // Upward: past the glyphs the box cuts, then on until `margin` clear rows lie above them.
  std::uint32_t top = rows.top;
  for (std::uint32_t moved = 0; top > 0 && moved < reach && own_inked(top); ++moved) --top;
  if (!own_inked(top)) {
    std::uint32_t clear = 0;
    while (clear < margin && top + clear < rows.bottom && !inked(top + clear)) ++clear;
    for (; clear < margin && top > 0 && !inked(top - 1); ++clear) --top;
    rows.top = std::min(rows.top, top);
  }

  // Downward, the same.
  std::uint32_t bottom = rows.bottom - 1;
  for (std::uint32_t moved = 0; bottom < last && moved < reach && own_inked(bottom); ++moved) ++bottom;
  if (!own_inked(bottom)) {
    std::uint32_t clear = 0;
    while (clear < margin && bottom >= rows.top + clear && !inked(bottom - clear)) ++clear;
    for (; clear < margin && bottom < last && !inked(bottom + 1); ++clear) ++bottom;
    rows.bottom = std::max(rows.bottom, bottom + 1);
  }
  return rows;
}

}  // namespace vorn_ocr::utils
