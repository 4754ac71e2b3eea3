#pragma once
// Cutting a text line too wide for the recogniser into pieces it can read at their own scale. Read
// squeezed to the recogniser's widest input, a long line of small text loses letters and spaces
// ("/t/passwdand/tcgroup"); each piece is cut in the middle of a gap between glyphs, so no glyph is
// split, and the pieces' texts are joined with a space where that gap is a word space.
#include <cstdint>
#include <vector>

#include "base/rgb_image.hpp"

namespace vorn_ocr::utils {

// Columns x0 <= x < x1 of a line's crop.
struct LinePiece {
  std::uint32_t x0 = 0;
  std::uint32_t x1 = 0;
  // The gap before this piece is a word space (never for the first piece).
  bool space_before = false;
  friend bool operator==(const LinePiece&, const LinePiece&) = default;
};

// Pieces, left to right, that cover the crop's columns and are each at most `max_width` wide; one
// piece when the crop fits. A piece ends in the middle of the widest run of clear columns (no pixel
// farther than kInkContrast from the crop's background) between two characters in the right half of
// its reach; where there is none it ends at its reach. Runs of ink gather into characters no wider
// than the line's ink is high, so a cut never falls in the clear columns inside 川, 八 or 小. A gap
// is a word space when two-means clustering of the line's gap widths puts it with the wide ones (or,
// when the widths form one kind only, when it is at least a fifth of the ink's height), and it is at
// least two columns wide.
[[nodiscard]] std::vector<LinePiece> split_line_columns(const base::RgbImage& crop, std::uint32_t max_width);

}  // namespace vorn_ocr::utils
