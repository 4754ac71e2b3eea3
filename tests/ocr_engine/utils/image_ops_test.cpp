#include "ocr_engine/utils/image_ops.hpp"
#include "common/test_images.hpp"

#include <gtest/gtest.h>

#include <array>

#include <cstdint>
#include <vector>

namespace {

using base::RgbImage;
using vorn_ocr::utils::ResizeFilter;

// An image whose pixel (x, y) is (x, y, x + y) (values modulo 256).
RgbImage gradient(std::uint32_t width, std::uint32_t height) {
  return test_support::image_from(width, height,
                                  [](std::uint32_t x, std::uint32_t y) { return std::array<std::uint32_t, 3>{x, y, x + y}; });
}

// One row of grey pixels.
RgbImage grey_row(const std::vector<std::uint8_t>& values) {
  RgbImage image(static_cast<std::uint32_t>(values.size()), 1);
  for (std::uint32_t x = 0; x < values.size(); ++x) {
    auto* p = image.pixel(x, 0);
    p[0] = p[1] = p[2] = values[x];
  }
  return image;
}

std::vector<std::uint8_t> red_channel(const RgbImage& image) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < image.height(); ++y)
    for (std::uint32_t x = 0; x < image.width(); ++x) out.push_back(image.pixel(x, y)[0]);
  return out;
}

TEST(ResizeExact, SameSizeAndConstantImagesAreExact) {
  for (const auto filter : {ResizeFilter::Triangle, ResizeFilter::Lanczos3}) {
    const RgbImage image = gradient(7, 5);
    EXPECT_EQ(vorn_ocr::utils::resize_exact(image, 7, 5, filter), image);

    // Weights are normalised over the clipped window: a flat image stays flat at every size,
    // including the edges.
    const RgbImage flat = vorn_ocr::utils::solid_canvas(13, 9, {200, 17, 255});
    for (const auto& [w, h] : {std::pair{4u, 3u}, std::pair{31u, 40u}, std::pair{1u, 1u}, std::pair{13u, 2u}}) {
      const RgbImage out = vorn_ocr::utils::resize_exact(flat, w, h, filter);
      EXPECT_EQ(out, vorn_ocr::utils::solid_canvas(w, h, {200, 17, 255})) << w << "x" << h;
    }
  }
}

TEST(ResizeExact, TriangleWeights) {
  struct Case {
    std::vector<std::uint8_t> row;
    std::uint32_t width;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      // Shrinking by 2 widens the support to 2 source pixels: output 0 is centred at 1.0 and weighs
      // pixels 0, 1, 2 with 0.75, 0.75, 0.25 (normalised by 1.75): 125 / 1.75 = 71.4.
      {{0, 100, 200, 250}, 2, {71, 207}},
      // Growing by 2: output centres at 0.25, 0.75, 1.25, 1.75; the first and last clip at the edge.
      {{0, 100}, 4, {0, 25, 75, 100}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(red_channel(vorn_ocr::utils::resize_exact(grey_row(c.row), c.width, 1, ResizeFilter::Triangle)),
              c.expected);
  }
}

TEST(ResizeExact, LanczosOvershootIsClampedNotWrapped) {
  // A hard step rings under Lanczos3; the overshoot must clamp to 0 and 255.
  const RgbImage step = grey_row({0, 0, 0, 0, 255, 255, 255, 255});
  const auto out = red_channel(vorn_ocr::utils::resize_exact(step, 23, 1, ResizeFilter::Lanczos3));
  ASSERT_EQ(out.size(), 23u);
  // Output i is centred at (i + 0.5) * 8 / 23 in the source; the edge lies at 4.0. Outputs well on
  // either side stay near their side's value: a wrapped overshoot would land on the other extreme.
  for (std::size_t i = 0; i <= 9; ++i) EXPECT_LE(out[i], 20) << i;
  for (std::size_t i = 13; i < out.size(); ++i) EXPECT_GE(out[i], 235) << i;
  EXPECT_EQ(out.front(), 0);
  EXPECT_EQ(out.back(), 255);
}

TEST(ResizeExact, EmptySourcesAndTargets) {
  for (const auto filter : {ResizeFilter::Triangle, ResizeFilter::Lanczos3}) {
    EXPECT_EQ(vorn_ocr::utils::resize_exact(RgbImage(0, 5), 4, 3, filter), RgbImage(4, 3));
    EXPECT_EQ(vorn_ocr::utils::resize_exact(RgbImage(), 2, 2, filter), RgbImage(2, 2));
    EXPECT_TRUE(vorn_ocr::utils::resize_exact(gradient(5, 5), 0, 3, filter).empty());
    EXPECT_TRUE(vorn_ocr::utils::resize_exact(gradient(5, 5), 3, 0, filter).empty());
    // Extreme ratios in both directions.
    EXPECT_EQ(vorn_ocr::utils::resize_exact(gradient(1, 1), 300, 2, filter).width(), 300u);
    EXPECT_EQ(vorn_ocr::utils::resize_exact(gradient(600, 3), 1, 1, filter).width(), 1u);
  }
}

TEST(Rotate, QuarterTurnsAreClockwise) {
  // 3 x 2 image:  a b c
  //               d e f
  const RgbImage image = grey_row({1, 2, 3});
  RgbImage two(3, 2);
  const std::uint8_t values[2][3] = {{1, 2, 3}, {4, 5, 6}};
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x) two.pixel(x, y)[0] = values[y][x];

  const RgbImage r90 = vorn_ocr::utils::rotate90(two);
  EXPECT_EQ(r90.width(), 2u);
  EXPECT_EQ(r90.height(), 3u);
  EXPECT_EQ(red_channel(r90), (std::vector<std::uint8_t>{4, 1, 5, 2, 6, 3}));
  EXPECT_EQ(red_channel(vorn_ocr::utils::rotate180(two)), (std::vector<std::uint8_t>{6, 5, 4, 3, 2, 1}));
  const RgbImage r270 = vorn_ocr::utils::rotate270(two);
  EXPECT_EQ(r270.width(), 2u);
  EXPECT_EQ(red_channel(r270), (std::vector<std::uint8_t>{3, 6, 2, 5, 1, 4}));

  const RgbImage g = gradient(5, 4);
  EXPECT_EQ(vorn_ocr::utils::rotate270(vorn_ocr::utils::rotate90(g)), g);
  EXPECT_EQ(vorn_ocr::utils::rotate180(vorn_ocr::utils::rotate180(g)), g);
  EXPECT_TRUE(vorn_ocr::utils::rotate90(RgbImage(0, 4)).empty());
  EXPECT_EQ(vorn_ocr::utils::rotate90(image).height(), 3u);
}

TEST(CanvasPasteCopy, ClipAtEveryEdge) {
  const RgbImage g = gradient(4, 3);
  struct Case {
    std::int64_t x, y;
  };
  for (const auto& [x, y] : {Case{0, 0}, Case{2, 1}, Case{-2, -1}, Case{5, 0}, Case{-4, 0}, Case{1, -3}, Case{3, 2}}) {
    RgbImage canvas = vorn_ocr::utils::solid_canvas(5, 4, {9, 9, 9});
    vorn_ocr::utils::paste(canvas, g, x, y);
    for (std::int64_t cy = 0; cy < 4; ++cy) {
      for (std::int64_t cx = 0; cx < 5; ++cx) {
        const std::int64_t sx = cx - x, sy = cy - y;
        const bool inside = sx >= 0 && sy >= 0 && sx < 4 && sy < 3;
        const std::uint8_t expected = inside ? static_cast<std::uint8_t>(sx) : 9;
        EXPECT_EQ(canvas.pixel(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy))[0], expected)
            << "offset " << x << "," << y << " at " << cx << "," << cy;
      }
    }
  }
  RgbImage empty;
  vorn_ocr::utils::paste(empty, g, 0, 0);
  EXPECT_TRUE(empty.empty());

  const RgbImage inner = vorn_ocr::utils::copy_rect(g, 1, 1, 2, 2);
  EXPECT_EQ(inner.width(), 2u);
  EXPECT_EQ(inner.pixel(0, 0)[0], 1);
  EXPECT_EQ(inner.pixel(1, 1)[1], 2);
  const RgbImage clipped = vorn_ocr::utils::copy_rect(g, 3, 2, 100, 0xFFFFFFFFu);
  EXPECT_EQ(clipped.width(), 1u);
  EXPECT_EQ(clipped.height(), 1u);
  EXPECT_EQ(clipped.pixel(0, 0)[2], 5);
  EXPECT_TRUE(vorn_ocr::utils::copy_rect(g, 4, 0, 2, 2).empty());
  EXPECT_TRUE(vorn_ocr::utils::copy_rect(g, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 1).empty());
  EXPECT_EQ(vorn_ocr::utils::solid_canvas(2, 1, {1, 2, 3}).bytes()[5], 3);
}

}  // namespace
