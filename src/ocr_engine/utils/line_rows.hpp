#pragma once
// Clear rows above and below a level text line before it is read. The detector's box follows its
// probability map, whose band is about as thick for 30-pixel text as for 12-pixel text: small text
// gets a wide margin, text of 24 to 36 pixels a box at or inside its ink. The recogniser reads glyphs
// that touch or cross the crop's edge as one word ("Openthedoorslowly"), so the crop's rows are
// checked against the image itself.
#include <cstdint>

#include "base/rgb_image.hpp"

namespace vorn_ocr::utils {

// Rows top <= y < bottom.
struct RowRange {
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

// Luminance (2R + 5G + B) / 8 beyond which a pixel differs from the background: well above
// anti-aliasing noise and JPEG-like ringing, well below the contrast of readable text.
inline constexpr int kInkContrast = 64;

// Luminance (2R + 5G + B) / 8 of one pixel.
[[nodiscard]] int pixel_luminance(const base::RgbImage& image, std::uint32_t x, std::uint32_t y) noexcept;

// The background of a line's crop (columns x1 <= x < x2, `rows`): the median luminance of its
// outline. The rectangle must lie inside the image and be non-empty.
[[nodiscard]] int line_background(const base::RgbImage& image, std::uint32_t x1, std::uint32_t x2, RowRange rows);

// The rows of a level line's crop (columns x1 <= x < x2) moved outward until a tenth of the crop's
// height (at least one row) of clear rows lies between the glyphs and each edge. The background is
// the median luminance of the crop's outline; a row is clear when no pixel of it differs from that
// by more than kInkContrast. An edge that cuts the line's own glyphs (ink joined to the ink of the
// crop's middle half) first moves past them, by at most half the crop's height; where no row free of
// them comes within that reach (a picture) that edge stays where it was. Ink of a neighbouring line
// that reaches into the box does not move an edge. Edges never move inward or past the image. `rows`
// and the columns must lie inside the image and be non-empty.
[[nodiscard]] RowRange clear_line_rows(const base::RgbImage& image, std::uint32_t x1, std::uint32_t x2,
                                       RowRange rows);

}  // namespace vorn_ocr::utils
