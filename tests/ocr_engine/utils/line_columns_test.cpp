#include "ocr_engine/utils/line_columns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/test_data.hpp"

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
  for (int g = 0; g < glyphs; ++g) word.append(g ? "." : "").append("##");
  std::string out = "..";
  for (int w = 0; w < count; ++w) out.append(w ? "...." : "").append(word);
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
      // One word of 20 glyphs (63 columns): every gap is one between glyphs, which gather four to a
      // character as wide as the ink is high (12); of the gaps between those characters equals the
      // rightmost in reach is taken, and no space is added.
      {"one word", words(1, 20), 30, {{0, 25, false}, {25, 49, false}, {49, 63, false}}},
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

// 川, 八 and 小 have clear columns inside them, wider than the gaps between Han characters set one em
// apart: a line of them only is cut between characters, never inside one, at every size.
TEST(SplitLineColumns, CutsHanLinesOnlyBetweenCharacters) {
  const std::string font = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
  std::string text;
  for (int i = 0; i < 12; ++i) text += "川八小";
  for (const int size : {14, 18, 24}) {
    SCOPED_TRACE(std::to_string(size) + " px");
    const int x = 10;
    const std::vector<test_support::TextLine> lines = {{text, x, size + 4, size, font}};
    const auto rendered = test_support::render_text(static_cast<std::uint32_t>(36 * size + 2 * x),
                                                    static_cast<std::uint32_t>(size * 3 / 2 + 8), lines);
    for (const std::uint32_t reach : {static_cast<std::uint32_t>(7 * size), static_cast<std::uint32_t>(11 * size)}) {
      const auto pieces = split_line_columns(rendered.image, reach);
      ASSERT_GT(pieces.size(), 1u);
      for (std::size_t i = 1; i < pieces.size(); ++i) {
        // Each character fills a cell of one em from the pen's start; a cut inside a character lies in
        // the middle half of a cell.
        const int into_cell = (static_cast<int>(pieces[i].x0) - x) % size;
        EXPECT_TRUE(into_cell <= size / 4 || into_cell >= size - size / 4)
            << "cut at " << pieces[i].x0 << ", " << into_cell << " px into a character";
      }
    }
  }
}

}  // namespace
}  // namespace vorn_ocr::utils
