/*
 * Checks how a crop is scaled to the model height: the width follows the aspect ratio, rounded up
 * and capped at 3200. The tests go through apply for batches and through widest_unsqueezed for the
 * last width the cap leaves alone.
 */
#include "ocr_engine/processors/resize/ocr.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vorn_ocr::processors {
namespace {

TEST(OcrResize, WidthsFollowTheRatioRoundedUp) {
  struct Case {
    std::array<std::size_t, 3> shape;
    std::uint32_t width, height;
    std::uint32_t expected_width, expected_height;
  };
  // For 1000 x 10 the ratio gives 1000 / 10 x 48 = 4800, so the cap applies.
  const Case cases[] = {
      {{3, 48, 320}, 100, 32, 150, 48},
      {{3, 48, 320}, 5, 40, 6, 48},        // never widened to 320
      {{3, 48, 320}, 1000, 10, 3200, 48},  // squeezed to the maximum
      {{3, 48, 320}, 101, 33, 147, 48},    // 146.909 rounds up
      {{3, 48, 320}, 100, 40, 120, 48},
      {{3, 48, 320}, 150, 48, 150, 48},
      {{3, 32, 100}, 100, 32, 100, 32},    // the shape's width plays no part
  };
  for (const Case& c : cases) {
    const OcrResize resize(c.shape);
    const auto out = resize.apply({base::RgbImage(c.width, c.height)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].width(), c.expected_width) << c.width << "x" << c.height;
    EXPECT_EQ(out[0].height(), c.expected_height) << c.width << "x" << c.height;
  }
}

TEST(OcrResize, WidestUnsqueezedIsTheLastWidthThatKeepsItsRatio) {
  const OcrResize resize;
  for (const std::uint32_t height : {1u, 10u, 19u, 20u, 33u, 48u, 100u}) {
    const std::uint32_t widest = resize.widest_unsqueezed(height);
    // Divides before multiplying, in float, so rounding can tip a product past a whole number; at
    // height 33 the limit of 2200 lands exactly on 3200.
    const auto unclamped = [&](std::uint32_t width) {
      return std::ceil(static_cast<float>(width) / static_cast<float>(height) * 48.0f);
    };
    EXPECT_LE(unclamped(widest), 3200.0f) << height;
    EXPECT_GT(unclamped(widest + 1), 3200.0f) << height;
  }
  EXPECT_EQ(resize.widest_unsqueezed(20), 1333u);  // 3200 x 20 / 48 = 1333.3
  EXPECT_EQ(resize.widest_unsqueezed(48), 3200u);
  // Height zero has no ratio and stays out of the loop, whose formula would divide by it.
  EXPECT_EQ(resize.widest_unsqueezed(0), 0u);
}

TEST(OcrResize, KeepsOrderAndContent) {
  base::RgbImage grey(10, 10);
  for (auto& byte : grey.bytes()) byte = 77;
  // The ratios 4 / 2 and 10 / 10 give widths 96 and 48, so swapped results would show.
  const auto out = OcrResize().apply({base::RgbImage(4, 2), grey});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].width(), 96u);
  EXPECT_EQ(out[1].width(), 48u);
  EXPECT_EQ(out[1].pixel(20, 20)[1], 77);
}

}  // namespace
}  // namespace vorn_ocr::processors
