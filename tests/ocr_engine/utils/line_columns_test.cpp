#include "ocr_engine/utils/line_columns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vorn_ocr::utils {
namespace {

// A white line 20 pixels high whose glyphs are black blocks (rows 4..15): `layout` gives one
// character per column, '#' for ink and anything else for paper.
base::RgbImage line_of(const std::string& layout) {
  base::RgbImage image(static_cast<std::uint32_t>(layout.size()), 20);
  std::ranges::fill(image.bytes(), 255);
  for (std::uint32_t x = 0; x < layout.size(); ++x) {
    if (layout[x] != '#') continue;
    for (std::uint32_t y = 4; y < 16; ++y) std::fill_n(image.pixel(x, y), 3, 0);
  }
  return image;
}

// Words of two-column glyphs one column apart, words four columns apart.
std::string words(int count, int glyphs) {
  std::string word;
  for (int g = 0; g < glyphs; ++g) word += (g ? "." : "") + std::string("##");
  std::string out = "..";
  for (int w = 0; w < count; ++w) out += (w ? "...." : "") + word;
  return out + "..";
}

TEST(SplitLineColumns, CutsWideLinesInTheMiddleOfWordGaps) {
  struct Case {
    std::string name;
    std::string layout;
    std::uint32_t max_width;
    std::vector<LinePiece> expected;
  };
  const std::string five_words = words(5, 4);  // 2 + 5 x 11 + 4 x 4 + 2 = 75 columns
  const Case cases[] = {
      {"fits", five_words, 75, {{0, 75, false}}},
      // Word gaps at 13..16, 28..31, 43..46, 58..61: within reach 40 the right half (20..39) holds 28..31.
      {"word gaps", five_words, 40, {{0, 30, false}, {30, 60, true}, {60, 75, true}}},
      // One word of 20 glyphs (63 columns): every gap is one between glyphs; of equals the rightmost
      // in reach is taken, and no space is added.
      {"one word", words(1, 20), 30, {{0, 28, false}, {28, 55, false}, {55, 63, false}}},
      // Solid ink (an underline, a picture): cut at the reach.
      {"no gap", std::string(50, '#'), 20, {{0, 20, false}, {20, 40, false}, {40, 50, false}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_line_columns(line_of(c.layout), c.max_width), c.expected) << c.name;
  }
}

TEST(SplitLineColumns, PiecesStayWithinTheWidthAndCoverTheLine) {
  const base::RgbImage line = line_of(words(40, 5));
  for (const std::uint32_t max_width : {7u, 33u, 100u, 257u}) {
    const auto pieces = split_line_columns(line, max_width);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front().x0, 0u);
    EXPECT_EQ(pieces.back().x1, line.width());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_LT(pieces[i].x0, pieces[i].x1);
      EXPECT_LE(pieces[i].x1 - pieces[i].x0, max_width);
      if (i > 0) {
        EXPECT_EQ(pieces[i].x0, pieces[i - 1].x1);
      }
    }
  }
}

}  // namespace
}  // namespace vorn_ocr::utils
