#include "ocr_engine/utils/contours.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using vorn_ocr::utils::Contour;
using vorn_ocr::utils::GrayImage;
using vorn_ocr::utils::PixelPoint;

// Builds an image from rows of '#' (foreground) and '.' (background).
GrayImage picture(const std::vector<std::string>& rows) {
  GrayImage image{
      static_cast<std::uint32_t>(rows.empty() ? 0 : rows[0].size()), static_cast<std::uint32_t>(rows.size()), {}};
  for (const auto& row : rows)
    for (const char c : row) image.pixels.push_back(c == '#' ? 255 : 0);
  return image;
}

GrayImage filled_rect(std::uint32_t width, std::uint32_t height, int x0, int y0, int x1, int y1) {
  GrayImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height, 0)};
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) image.pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = 1;
  return image;
}

// Consecutive points (and the last with the first) are 8-neighbours.
void expect_closed_chain(const Contour& contour) {
  for (std::size_t i = 0; i < contour.size(); ++i) {
    const PixelPoint a = contour[i], b = contour[(i + 1) % contour.size()];
    EXPECT_LE(std::abs(a.x - b.x), 1) << i;
    EXPECT_LE(std::abs(a.y - b.y), 1) << i;
  }
}

TEST(FindContours, FilledBlockGivesItsBorderInFollowingOrder) {
  const auto contours = vorn_ocr::utils::find_contours(filled_rect(32, 32, 10, 10, 19, 14));
  ASSERT_EQ(contours.size(), 1u);
  const Contour& c = contours[0];
  ASSERT_EQ(c.size(), 26u);
  EXPECT_EQ(c[0], (PixelPoint{10, 10}));
  // Down the left side first, then along the bottom, up the right side and back along the top.
  EXPECT_EQ(c[1], (PixelPoint{10, 11}));
  EXPECT_EQ(c[4], (PixelPoint{10, 14}));
  EXPECT_EQ(c[13], (PixelPoint{19, 14}));
  EXPECT_EQ(c[17], (PixelPoint{19, 10}));
  EXPECT_EQ(c[25], (PixelPoint{11, 10}));
  expect_closed_chain(c);
  std::set<std::pair<int, int>> unique;
  for (const auto& p : c) {
    unique.insert({p.x, p.y});
    EXPECT_TRUE(p.x == 10 || p.x == 19 || p.y == 10 || p.y == 14);
  }
  EXPECT_EQ(unique.size(), 26u);
}

TEST(FindContours, SmallShapes) {
  struct Case {
    std::string label;
    std::vector<std::string> rows;
    std::vector<Contour> expected;
  };
  const Case cases[] = {
      {"empty", {"...", "..."}, {}},
      {"lone pixel", {"...", ".#.", "..."}, {{{1, 1}}}},
      {"two pixels", {"##"}, {{{0, 0}, {1, 0}}}},
      {"diagonal", {"#..", ".#.", "..#"}, {{{0, 0}, {1, 1}, {2, 2}, {1, 1}}}},
      {"whole image", {"##", "##"}, {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}}},
      // Two components: the one whose first pixel comes first in raster order comes first, even
      // though the other reaches further left.
      {"raster order", {"...#", "#..#", "#..."}, {{{3, 0}, {3, 1}}, {{0, 1}, {0, 2}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(vorn_ocr::utils::find_contours(picture(c.rows)), c.expected) << c.label;
}

TEST(FindContours, HoleBordersFollowTheirOuterBorderInScanOrder) {
  const std::vector<std::string> rows = {
      "#####....",  //
      "#...#....",  //
      "#.#.#..##",  //
      "#...#..##",  //
      "#####....",  //
  };
  const auto contours = vorn_ocr::utils::find_contours(picture(rows));
  ASSERT_EQ(contours.size(), 4u);
  EXPECT_EQ(contours[0][0], (PixelPoint{0, 0}));  // outer border of the ring
  EXPECT_EQ(contours[0].size(), 16u);
  EXPECT_EQ(contours[1][0], (PixelPoint{0, 1}));  // its hole, met in row 1
  EXPECT_EQ(contours[1].size(), 12u);             // cuts the ring's corners diagonally
  EXPECT_EQ(contours[2], (Contour{{2, 2}}));      // the dot inside the hole
  EXPECT_EQ(contours[3][0], (PixelPoint{7, 2}));  // the block to the right
  EXPECT_EQ(contours[3].size(), 4u);
  for (const auto& c : contours) expect_closed_chain(c);
}

TEST(FindContours, MalformedBufferGivesNothing) {
  GrayImage image{4, 4, std::vector<std::uint8_t>(15, 255)};
  EXPECT_TRUE(vorn_ocr::utils::find_contours(image).empty());
  EXPECT_TRUE(vorn_ocr::utils::find_contours(GrayImage{}).empty());
}

TEST(Dilate3x3, GrowsBySquaresClippedAtTheEdges) {
  const auto out = vorn_ocr::utils::dilate_3x3(picture({"#....", ".....", "...#.", "....."}));
  const auto expected = picture({"##...", "#####", "..###", "..###"});
  EXPECT_EQ(out.pixels, expected.pixels);
  EXPECT_TRUE(vorn_ocr::utils::dilate_3x3(GrayImage{}).pixels.empty());
  EXPECT_EQ(vorn_ocr::utils::dilate_3x3(picture({"#"})).pixels, std::vector<std::uint8_t>{255});
}

}  // namespace
