#include "ocr_engine/utils/line_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ocr_engine/processors/geometry_types.hpp"
#include "ocr_engine/utils/transform.hpp"

namespace vorn_ocr::utils {
namespace {

struct Band {
  std::uint32_t top, bottom;  // rows top <= y < bottom
  std::uint8_t value;
};

// 40 x 60 pixels of `paper`; each band fills columns 5..34 of its rows, or every column when `wide`.
base::RgbImage page(std::uint8_t paper, std::initializer_list<Band> bands, bool wide = false) {
  base::RgbImage image(40, 60);
  std::ranges::fill(image.bytes(), paper);
  for (const Band& band : bands) {
    for (std::uint32_t y = band.top; y < band.bottom; ++y) {
      for (std::uint32_t x = wide ? 0 : 5; x < (wide ? 40u : 35u); ++x) {
        std::fill_n(image.pixel(x, y), 3, band.value);
      }
    }
  }
  return image;
}

TEST(ClearLineRows, MovesEdgesOutToClearRowsAroundTheGlyphs) {
  struct Case {
    std::string label;
    base::RgbImage image;
    RowRange rows;
    RowRange expected;
  };
  const Case cases[] = {
      // Crop rows 18..35 (margin 2, reach 9) over ink rows 20..39: the bottom moves past the ink to
      // row 40 and one more clear row.
      {"box cuts the descenders", page(255, {{20, 40, 17}}), {18, 36}, {18, 42}},
      {"light text on a dark background", page(30, {{20, 40, 240}}), {18, 36}, {18, 42}},
      // Crop rows 20..43 (margin 3): the top row is ink, so the top moves to row 19, then 17.
      {"box starts on the ink", page(255, {{20, 40, 17}}), {20, 44}, {17, 44}},
      // Small text inside a generous box: nothing changes, the box is never narrowed.
      {"enough clear rows already", page(255, {{20, 40, 17}}), {15, 45}, {15, 45}},
      // Below the line a dark picture runs to the image's bottom: no clear row within reach.
      {"no clear row within reach", page(255, {{20, 40, 17}, {40, 60, 90}}, true), {18, 36}, {18, 36}},
      // A short next line's tops reach two rows into the box, apart from this line's glyphs by a
      // clear row: the bottom does not move onto that line (it would be read together with this one).
      {"next line's tops in the box", page(255, {{20, 34, 17}, {35, 42, 17}}), {18, 37}, {18, 37}},
      // The same for the top and the line above; the bottom still gets its clear rows.
      {"line above's bottoms in the box", page(255, {{10, 17, 17}, {18, 34, 17}}), {15, 36}, {15, 37}},
      // Ink from the image's second row: the top moves to the first row and no further.
      {"ink at the image's edge", page(255, {{1, 15, 17}}), {1, 18}, {0, 18}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clear_line_rows(c.image, 0, 40, c.rows), c.expected) << c.label;
  }
}

TEST(CropTextLine, LevelLinesGetTheirClearRows) {
  const base::RgbImage image = page(255, {{20, 40, 17}});
  const BoundingBox level{{{2.0f, 18.0f}, {38.0f, 18.0f}, {38.0f, 35.5f}, {2.0f, 35.5f}}};
  const auto crop = crop_text_line(image, level);
  ASSERT_TRUE(crop.has_value());
  EXPECT_EQ(crop->width(), 36u);
  EXPECT_EQ(crop->height(), 24u);  // rows 18..41
  // A box of any other shape is cut as before.
  const BoundingBox slanted{{{2.0f, 18.0f}, {38.0f, 20.0f}, {38.0f, 37.0f}, {2.0f, 35.0f}}};
  const auto warped = crop_text_line(image, slanted);
  const auto before = crop_rotated_box(image, slanted);
  ASSERT_TRUE(warped.has_value() && before.has_value());
  EXPECT_EQ(*warped, *before);
  EXPECT_FALSE(crop_text_line(image, BoundingBox{{{0.0f, 0.0f}, {1.0f, 1.0f}}}).has_value());
}

}  // namespace
}  // namespace vorn_ocr::utils
