/*
 * Checks that an image is built only from a buffer of exactly width * height * 3 bytes, that
 * sharing it keeps the same pixel storage, and that the size calculation reports overflow.
 */
#include "base/rgb_image.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RgbImage, FromRawTakesExactlySizedBuffers) {
  auto image = base::RgbImage::from_raw(2, 1, {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(image);
  // Pixel (1, 0) starts at byte 3, after the three bytes of pixel (0, 0).
  EXPECT_EQ(image->pixel(1, 0)[0], 4);
  EXPECT_FALSE(base::RgbImage::from_raw(2, 1, {1, 2, 3, 4, 5}));
  EXPECT_FALSE(base::RgbImage::from_raw(2, 1, {1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(base::RgbImage::from_raw(0, 5, {}));
  // width * height * 3 overflows 32 bits; the check must not wrap around to a small size.
  EXPECT_FALSE(base::RgbImage::from_raw(0x80000000u, 0x80000000u, {}));
}

TEST(RgbImage, SharedHolderDoesNotCopyPixels) {
  auto image = base::RgbImage::from_raw(1, 1, {9, 8, 7});
  // The address is taken before the move, since the image no longer owns the pixels afterwards.
  const auto* data = image->bytes().data();
  base::SharedRgbImage shared = base::share(std::move(*image));
  base::SharedRgbImage other = shared;
  EXPECT_EQ(other->bytes().data(), data);
}

TEST(RgbImage, CheckedBufferSize) {
  EXPECT_EQ(base::checked_buffer_size(1920, 1080, 4), std::optional<std::size_t>{1920u * 1080u * 4u});
  EXPECT_FALSE(base::checked_buffer_size(UINT64_MAX, 2, 1));
}

}  // namespace
