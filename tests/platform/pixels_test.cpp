#include "platform/pixels.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

TEST(Pixels, BgrxRowsWithPaddingBecomePackedRgba) {
  // 3 x 2 pixels, rows padded to 16 bytes; X bytes and padding hold junk that must not leak.
  const std::uint32_t width = 3, height = 2;
  const std::size_t stride = 16;
  std::vector<std::uint8_t> src(stride * height, 0xee);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = src.data() + y * stride + x * 4;
      p[0] = static_cast<std::uint8_t>(10 * x + y);        // blue
      p[1] = static_cast<std::uint8_t>(100 + x);           // green
      p[2] = static_cast<std::uint8_t>(200 + y);           // red
      p[3] = 0x12;                                          // unused
    }
  std::vector<std::uint8_t> dst(width * height * 4, 0);
  bgrx_to_rgba(src.data(), stride, width, height, dst.data());
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = dst.data() + (y * width + x) * 4;
      EXPECT_EQ(p[0], 200 + y);
      EXPECT_EQ(p[1], 100 + x);
      EXPECT_EQ(p[2], 10 * x + y);
      EXPECT_EQ(p[3], 255);
    }
}

TEST(Pixels, WideRowsMatchThePerPixelRule) {
  // Widths around vector lengths: every pixel still converted exactly.
  for (std::uint32_t width : {1u, 7u, 8u, 9u, 31u, 33u}) {
    std::vector<std::uint8_t> src(width * 4);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::vector<std::uint8_t> dst(width * 4);
    bgrx_to_rgba(src.data(), width * 4, width, 1, dst.data());
    for (std::uint32_t x = 0; x < width; ++x) {
      EXPECT_EQ(dst[x * 4 + 0], src[x * 4 + 2]);
      EXPECT_EQ(dst[x * 4 + 1], src[x * 4 + 1]);
      EXPECT_EQ(dst[x * 4 + 2], src[x * 4 + 0]);
      EXPECT_EQ(dst[x * 4 + 3], 255);
    }
  }
}

}  // namespace
}  // namespace platform
