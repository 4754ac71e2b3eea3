/*
 * Checks the half turn for upside-down text lines, first on a single image and then on a batch.
 * Each image in the batch finds its angle through a region index, since images without a crop have
 * been left out by then. Images are changed in place, and the return value counts the attempted
 * corrections, which can exceed the number of images that really change.
 */
#include "ocr_engine/pipeline/stages/recognition_orientation.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/log.hpp"

namespace vorn_ocr::pipeline::stages {
namespace {

// A w x 1 image whose pixel x has red value x + 1.
base::RgbImage strip(std::uint32_t width) {
  base::RgbImage image(width, 1);
  for (std::uint32_t x = 0; x < width; ++x) image.pixel(x, 0)[0] = static_cast<std::uint8_t>(x + 1);
  return image;
}

TEST(TextLineRotation, HalfTurnOnly) {
  base::log::ScopedCapture capture("trace");
  const base::RgbImage abc = strip(3);
  const base::RgbImage turned = rotate_text_line_image(abc, 180.0f);
  EXPECT_EQ(turned.pixel(0, 0)[0], 3);
  EXPECT_EQ(turned.pixel(2, 0)[0], 1);
  EXPECT_EQ(rotate_text_line_image(abc, 180.9f), turned);  // truncated to 180
  EXPECT_EQ(rotate_text_line_image(abc, 0.0f), abc);
  // The fraction is cut off, so 0.7 counts as 0 and passes without a warning.
  EXPECT_EQ(rotate_text_line_image(abc, 0.7f), abc);
  // Has to come before the 90 degree call, which does log.
  EXPECT_TRUE(capture.events().empty());
  EXPECT_EQ(rotate_text_line_image(abc, 90.0f), abc);
  EXPECT_EQ(capture.with_message("Unsupported text line rotation angle: 90.0\u00B0, using original image").size(), 1u);
}

// Image i uses angles[indices[i]]. With indices {5, 0, 7} and one angle, only image 1 finds an
// entry; the others are out of range and stay as they are. Angles of 90 and NaN are present and
// not zero, so they add to the count although the rotation leaves those images alone.
TEST(TextLineCorrections, OnlyPresentNonZeroAnglesTurn) {
  using Angles = std::optional<std::vector<std::optional<float>>>;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    bool enabled;
    Angles angles;
    std::vector<std::size_t> indices;
    std::size_t corrected;
    std::vector<bool> turned;  // per image position
  };
  const Case cases[] = {
      {"disabled", false, Angles{{180.0f, 180.0f, 180.0f}}, {0, 1, 2}, 0, {false, false, false}},
      {"no angles", true, std::nullopt, {0, 1, 2}, 0, {false, false, false}},
      {"slot 1 only", true, Angles{{std::nullopt, 180.0f, 0.0f}}, {2, 1, 0}, 1, {false, true, false}},
      {"indices shorter than images", true, Angles{{180.0f, 180.0f, 180.0f}}, {0}, 1, {true, false, false}},
      {"index beyond angles", true, Angles{{180.0f}}, {5, 0, 7}, 1, {false, true, false}},
      {"unsupported angles still count", true, Angles{{90.0f, nan, 180.0f}}, {0, 1, 2}, 3, {false, false, true}},
  };
  for (const Case& c : cases) {
    // Pixel values rise from left to right, so a half turn changes each of these strips.
    std::vector<base::RgbImage> images{strip(3), strip(4), strip(5)};
    const std::vector<base::RgbImage> original = images;
    EXPECT_EQ(apply_text_line_orientation_corrections(c.enabled, images, c.indices, c.angles), c.corrected) << c.name;
    for (std::size_t i = 0; i < images.size(); ++i) {
      EXPECT_EQ(images[i] != original[i], c.turned[i]) << c.name << " image " << i;
    }
  }
}

}  // namespace
}  // namespace vorn_ocr::pipeline::stages
