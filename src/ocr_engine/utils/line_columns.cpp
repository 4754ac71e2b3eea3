#include "ocr_engine/utils/line_columns.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "ocr_engine/utils/line_rows.hpp"

namespace vorn_ocr::utils {
namespace {

// Columns a <= x < b without ink.
struct Gap {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  [[nodiscard]] std::uint32_t width() const noexcept { return b - a; }
};

struct Ink {
  std::vector<bool> clear_columns;
  std::uint32_t height = 0;  // rows from the first to the last with ink
};

Ink find_ink(const base::RgbImage& crop) {
  const int background = line_background(crop, 0, crop.width(), RowRange{0, crop.height()});
  Ink ink{std::vector<bool>(crop.width(), true), 0};
  std::optional<std::uint32_t> first_row;
  for (std::uint32_t y = 0; y < crop.height(); ++y) {
    bool row_inked = false;
    for (std::uint32_t x = 0; x < crop.width(); ++x) {
      if (std::abs(pixel_luminance(crop, x, y) - background) > kInkContrast) {
        ink.clear_columns[x] = false;
        row_inked = true;
      }
    }
    if (!row_inked) continue;
    if (!first_row) first_row = y;
    ink.height = y - *first_row + 1;
  }
  return ink;
}

// The runs of clear columns with ink on both sides.
std::vector<Gap> gaps_between_glyphs(const std::vector<bool>& clear) {
  std::vector<Gap> gaps;
  const auto width = static_cast<std::uint32_t>(clear.size());
  std::uint32_t x = 0;
  while (x < width && clear[x]) ++x;
  while (x < width) {
    while (x < width && !clear[x]) ++x;
    const std::uint32_t a = x;
    while (x < width && clear[x]) ++x;
    if (x < width) gaps.push_back({a, x});
  }
  return gaps;
}

// The narrowest gap that is a word space. The gaps of a line fall into two kinds, between the glyphs
// of a word and between words; two-means clustering of their widths separates them. When the two
// centres lie close, the line shows one kind only (glyphs that touch leave only word gaps; a single
// word only gaps inside it): word gaps then are those of at least a fifth of the ink's height, a
// word space being about a quarter of an em.
std::uint32_t word_space_width(const std::vector<Gap>& gaps, std::uint32_t ink_height) {
  const auto by_height = std::max<std::uint32_t>(2, (ink_height + 4) / 5);
  if (gaps.empty()) return by_height;
  const auto [narrowest, widest] = std::ranges::minmax(gaps, {}, &Gap::width);
  float low = static_cast<float>(narrowest.width());
  float high = static_cast<float>(widest.width());
  for (int round = 0; round < 16; ++round) {
    const float middle = (low + high) / 2;
    float low_sum = 0, high_sum = 0;
    std::size_t low_count = 0, high_count = 0;
    for (const Gap& gap : gaps) {
      const auto w = static_cast<float>(gap.width());
      if (w <= middle) {
        low_sum += w;
        ++low_count;
      } else {
        high_sum += w;
        ++high_count;
      }
    }
    if (low_count == 0 || high_count == 0) break;
    low = low_sum / static_cast<float>(low_count);
    high = high_sum / static_cast<float>(high_count);
  }
  if (high >= 1.6f * low && high - low >= 1.5f) {
    return std::max<std::uint32_t>(2, static_cast<std::uint32_t>((low + high) / 2) + 1);
  }
  return by_height;
}

// The gaps between characters, of `gaps` (left to right, ink before the first and after the last). A
// Han character is about as wide as its line is high, and some (川, 八, 小) have clear columns inside
// them: the runs of ink between gaps gather, left to right, into characters no wider than the ink's
// height, and only a gap that ends such a character lies between characters (the clear columns
// inside 八 are wider than many word spaces). Latin letters gather in twos and threes, so a cut
// still falls between them.
std::vector<Gap> gaps_between_characters(const std::vector<Gap>& gaps, std::uint32_t ink_end,
                                         std::uint32_t ink_start, std::uint32_t ink_height) {
  std::vector<Gap> between;
  std::uint32_t start = ink_start;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    const std::uint32_t next_end = i + 1 < gaps.size() ? gaps[i + 1].a : ink_end;
    if (next_end - start > ink_height) {
      between.push_back(gaps[i]);
      start = gaps[i].b;
    }
  }
  return between;
}

}  // namespace

std::vector<LinePiece> split_line_columns(const base::RgbImage& crop, std::uint32_t max_width) {
  const std::uint32_t width = crop.width();
  if (width <= max_width || max_width < 2 || crop.height() == 0) return {LinePiece{0, width, false}};

  const Ink ink = find_ink(crop);
  const std::vector<Gap> gaps = gaps_between_glyphs(ink.clear_columns);
  const std::uint32_t word_space = word_space_width(gaps, ink.height);
  const auto& clear = ink.clear_columns;
  const auto first_ink = static_cast<std::uint32_t>(std::find(clear.begin(), clear.end(), false) - clear.begin());
  const auto ink_end = static_cast<std::uint32_t>(clear.rend() - std::find(clear.rbegin(), clear.rend(), false));
  const std::vector<Gap> cuts = gaps_between_characters(gaps, ink_end, first_ink, ink.height);
  std::vector<LinePiece> pieces;
  LinePiece piece{0, 0, false};
  while (width - piece.x0 > max_width) {
    // The cut lies in [lo, hi), so that the piece is at least half and at most all of its reach.
    const std::uint32_t lo = piece.x0 + max_width / 2;
    const std::uint32_t hi = piece.x0 + max_width;
    std::optional<Gap> best;
    bool best_is_space = false;
    for (const Gap& gap : cuts) {
      const Gap inside{std::max(gap.a, lo), std::min(gap.b, hi)};
      if (inside.a >= inside.b) continue;
      // The widest; of equals the rightmost, for fewer pieces.
      if (!best || inside.width() >= best->width()) {
        best = inside;
        best_is_space = gap.width() >= word_space;
      }
    }
    const std::uint32_t cut = best ? best->a + best->width() / 2 : hi;
    piece.x1 = std::max(cut, piece.x0 + 1);
    pieces.push_back(piece);
    piece = LinePiece{piece.x1, 0, best && best_is_space};
  }
  piece.x1 = width;
  pieces.push_back(piece);
  return pieces;
}

}  // namespace vorn_ocr::utils
