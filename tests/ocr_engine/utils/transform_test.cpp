/*
 * Checks the geometry helpers behind text-box cropping, from the small linear solvers and bilinear
 * sampling up to whole crops. Test images encode each pixel's position in its colour, so a crop
 * can be compared exactly with copy_region over the expected rectangle, while slanted boxes are
 * judged by size, log output and edge colours. crop_rotated_box takes four corners and either
 * copies or warps, crop_perspective is also called directly to reach the warp, and
 * crop_bounding_box handles other point counts. Failures are compared by their full message text,
 * so rewording an error breaks these tests.
 */
#include "ocr_engine/utils/transform.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "common/test_images.hpp"

namespace vorn_ocr::utils {
namespace {

// Every pixel distinct enough to tell copies apart: R = x, G = y, B = x ^ y.
base::RgbImage gradient(std::uint32_t width, std::uint32_t height) {
  // The images built here are at most 200 x 100, so x, y and x ^ y each fit in a byte. R and G
  // together then identify a pixel.
  return test_support::image_from(width, height,
                                  [](std::uint32_t x, std::uint32_t y) { return std::array<std::uint32_t, 3>{x, y, x ^ y}; });
}

// Accepts any number of points, because the failure tests need boxes with none, two or six
// corners.
BoundingBox box(std::initializer_list<Point> points) { return BoundingBox{std::vector<Point>(points)}; }

// Folds both outcomes into one string, so a crop that unexpectedly succeeds shows up as "<ok>" in
// a failed comparison instead of an access to an absent error.
std::string error_text(const std::expected<base::RgbImage, VORNOCRError>& result) {
  return result ? std::string("<ok>") : result.error().message();
}

TEST(LinearAlgebra, SolvesPivotingSystem) {
  // A permuted identity needs row swaps; the solution is b permuted back.
  std::array<std::array<float, 8>, 8> a{};
  // Row 0 has its 2 in column 3, so the first pivot position holds zero and elimination cannot
  // start without a row swap. Row i states 2 * x[(i + 3) % 8] = i + 1; for i = 5 that gives x[0] =
  // 6 / 2 = 3.
  for (std::size_t i = 0; i < 8; ++i) a[i][(i + 3) % 8] = 2.0f;
  std::array<float, 8> b{};
  for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<float>(i + 1);
  const auto x = solve_8x8(a, b);
  ASSERT_TRUE(x);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ((*x)[(i + 3) % 8], static_cast<float>(i + 1) / 2.0f);

  // Two equal rows leave a zero on U's diagonal.
  std::array<std::array<float, 8>, 8> singular{};
  for (std::size_t i = 0; i < 8; ++i) singular[i][i] = 1.0f;
  // Row 5 becomes a copy of row 4, which also leaves column 5 entirely zero, so no row swap can
  // supply a pivot there.
  singular[5] = singular[4];
  EXPECT_FALSE(solve_8x8(singular, b));
}

TEST(LinearAlgebra, InvertsThreeByThree) {
  // The determinant is 2 * 12 + 1 * 1 = 25. The matrix is not symmetric, so an inverse with rows
  // and columns exchanged would fail the product check.
  const Matrix3 m{{{2.0f, 0.0f, 1.0f}, {1.0f, 3.0f, 0.0f}, {0.0f, 1.0f, 4.0f}}};
  const auto inv = invert_3x3(m);
  ASSERT_TRUE(inv);
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      float sum = 0.0f;
      // Multiplying back to the identity avoids hard-coding the inverse; the tolerance absorbs
      // float rounding.
      for (std::size_t k = 0; k < 3; ++k) sum += m[r][k] * (*inv)[k][c];
      EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-6f);
    }
  }
  // The second row is twice the first, and with these small integers the determinant comes out as
  // -2 - 4 + 6 = 0, so no inverse may be returned.
  EXPECT_FALSE(invert_3x3(Matrix3{{{1.0f, 2.0f, 3.0f}, {2.0f, 4.0f, 6.0f}, {0.0f, 1.0f, 1.0f}}}));
}

TEST(SampleBilinear, WeightsAndRounding) {
  // Only positions below width - 1 and height - 1 are legal, so the 2 x 2 block sits in a 3 x 3 image.
  base::RgbImage image(3, 3);
  const std::uint8_t red[4] = {0, 100, 200, 255};  // (0,0), (1,0), (0,1), (1,1)
  // i % 2 is the column and i / 2 the row, so red[2] = 200 lands at (0, 1).
  for (std::uint32_t i = 0; i < 4; ++i) image.pixel(i % 2, i / 2)[0] = red[i];
  image.pixel(1, 0)[1] = 4;
  struct Case {
    float x, y;
    std::uint8_t r, g;
  };
  // At (0.5, 0.5) the four reds weigh a quarter each: 555 / 4 = 138.75. At (1, 1) both fractions
  // are zero, so column 2 and row 2 add nothing.
  const Case cases[] = {
      {0.0f, 0.0f, 0, 0},
      {0.5f, 0.0f, 50, 2},
      {0.5f, 0.5f, 139, 1},   // red 138.75 rounds up; green 1.0
      {0.25f, 0.0f, 25, 1},
      {0.125f, 0.0f, 13, 1},  // red 12.5 and green 0.5: halves away from zero
      {1.0f, 1.0f, 255, 0},
  };
  for (const Case& c : cases) {
    const auto rgb = sample_bilinear(image, c.x, c.y);
    EXPECT_EQ(rgb[0], c.r) << c.x << "," << c.y;
    EXPECT_EQ(rgb[1], c.g) << c.x << "," << c.y;
  }
}

TEST(Crop, AxisParallelBoxesAreCopied) {
  const base::RgbImage image = gradient(200, 100);
  struct Case {
    BoundingBox box;
    std::uint32_t x, y, w, h;
  };
  // Starts round down and ends round up: 10.9 to 110.9 becomes columns 10 up to but excluding 111,
  // which is 101 wide. An end of exactly 50.0 adds no row, hence 30 rows in the last case.
  const Case cases[] = {
      {box({{10, 20}, {110, 20}, {110, 50}, {10, 50}}), 10, 20, 100, 30},
      {box({{10, 20}, {30, 20}, {30, 80}, {10, 80}}), 10, 20, 20, 60},        // tall, never rotated
      {box({{10, 20}, {10, 50}, {110, 50}, {110, 20}}), 10, 20, 100, 30},     // the other corner order
      {box({{-5, -5}, {250, -5}, {250, 300}, {-5, 300}}), 0, 0, 200, 100},    // clamped to the image
      // A box ending inside a pixel keeps that pixel.
      {box({{10.9f, 20.9f}, {110.9f, 20.9f}, {110.9f, 50.9f}, {10.9f, 50.9f}}), 10, 20, 101, 31},
      {box({{10.2f, 20.5f}, {110.1f, 20.5f}, {110.1f, 50.0f}, {10.2f, 50.0f}}), 10, 20, 101, 30},
  };
  for (const Case& c : cases) {
    const auto crop = crop_rotated_box(image, c.box);
    ASSERT_TRUE(crop) << error_text(crop);
    EXPECT_EQ(*crop, copy_region(image, c.x, c.y, c.x + c.w, c.y + c.h));
  }
}

TEST(Crop, PerspectiveSizesAndRotation) {
  const base::RgbImage image = gradient(200, 100);
  // The rotation notice is logged at Debug, so the capture must be opened at that level for the
  // counts below to see it.
  base::log::ScopedCapture capture("debug");
  struct Case {
    BoundingBox box;
    std::uint32_t width, height;
    bool rotated;
  };
  // Sizes come from edge lengths, not from the bounding rectangle. In the first box the top edge
  // is (100, 10), about 100.5 long, and the side (-3, 30) about 30.1, giving 100 x 30. The last
  // two cases bracket the turning ratio: 30 / 20 = 1.5 turns, 29 / 20 = 1.45 does not.
  const Case cases[] = {
      {box({{10, 10}, {110, 20}, {107, 50}, {7, 40}}), 100, 30, false},
      {box({{10, 10}, {30, 12}, {28, 72}, {8, 70}}), 60, 20, true},   // warp 20 x 60, then turned
      {box({{10, 10}, {30, 11}, {30, 41}, {10, 40}}), 30, 20, true},  // h = 30 = 1.5 w turns
      {box({{10, 10}, {30, 11}, {30, 40}, {10, 39}}), 20, 29, false},
  };
  for (const Case& c : cases) {
    // Without clearing, notices from earlier cases would be added to this one's count.
    capture.clear();
    const auto crop = crop_rotated_box(image, c.box);
    ASSERT_TRUE(crop) << error_text(crop);
    EXPECT_EQ(crop->width(), c.width);
    EXPECT_EQ(crop->height(), c.height);
    EXPECT_EQ(capture.count(base::log::Level::Debug, "Rotating image due to aspect ratio"), c.rotated ? 1u : 0u);
  }
  capture.clear();
  // The message carries the size before the turn, 20x60, although the returned crop is 60 x 20.
  ASSERT_TRUE(crop_rotated_box(image, box({{10, 10}, {30, 12}, {28, 72}, {8, 70}})));
  EXPECT_EQ(capture.with_message("Rotating image due to aspect ratio: 20x60").size(), 1u);
}

TEST(Crop, PerspectiveOfAnAxisParallelShapeMatchesTheSource) {
  // A box that is a rectangle but with its corners listed from a different start is warped, and an
  // identity warp samples the source pixels exactly, its last column and row included.
  const base::RgbImage image = gradient(40, 30);
  const std::array<Point, 4> corners{Point{5, 5}, Point{25, 5}, Point{25, 15}, Point{5, 15}};
  // Calling crop_perspective directly keeps the warp under test, since crop_rotated_box answers an
  // axis-parallel box with a copy.
  const auto crop = crop_perspective(image, corners);
  ASSERT_TRUE(crop) << error_text(crop);
  ASSERT_EQ(crop->width(), 20u);
  ASSERT_EQ(crop->height(), 10u);
  EXPECT_EQ(*crop, copy_region(image, 5, 5, 25, 15));
}

TEST(Crop, PerspectiveRepeatsEdgePixelsBeyondTheImage) {
  // A slanted box reaching past the left and top edges: where it leaves the image the crop repeats
  // the image's edge pixels; nothing is black.
  const base::RgbImage image = test_support::image_from(
      60, 40, [](std::uint32_t x, std::uint32_t y) { return std::array<std::uint32_t, 3>{100 + x, 100 + y, 200}; });
  // The first corner (-6, -4) lies outside on both axes, so crop pixel (0, 0) has to take its
  // colour from image pixel (0, 0).
  const std::array<Point, 4> corners{Point{-6, -4}, Point{40, 0}, Point{39, 12}, Point{-7, 8}};
  const auto crop = crop_perspective(image, corners);
  ASSERT_TRUE(crop) << error_text(crop);
  for (std::uint32_t y = 0; y < crop->height(); ++y) {
    // Blue is 200 throughout the source, so any mixing with a black border would lower it
    // somewhere.
    for (std::uint32_t x = 0; x < crop->width(); ++x) EXPECT_EQ(crop->pixel(x, y)[2], 200) << x << "," << y;
  }
  EXPECT_EQ(crop->pixel(0, 0)[0], 100);  // column 0 of the image, repeated
  EXPECT_EQ(crop->pixel(0, 0)[1], 100);  // row 0 of the image, repeated
}

TEST(Crop, Failures) {
  const base::RgbImage image = gradient(100, 30);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    BoundingBox box;
    const char* message;
  };
  // Both functions report an empty region, but with different prefixes. The six-point message
  // shows coordinates after clamping: x from -50 to -10 collapses to 0 and 0, while y keeps 5 to
  // 25. NaN makes ordered comparisons false, so a size check has to be phrased to catch it.
  const Case cases[] = {
      {"four equal points", box({{5, 5}, {5, 5}, {5, 5}, {5, 5}}), "invalid input: Invalid crop region"},
      {"zero height", box({{0, 0}, {10, 1}, {10, 1}, {0, 0}}), "invalid input: Invalid crop dimensions"},
      {"left of the image", box({{-50, 5}, {-30, 6}, {-31, 20}, {-49, 19}}), "invalid input: Invalid crop region"},
      {"six points left of the image",
       box({{-50, 5}, {-30, 5}, {-10, 15}, {-10, 25}, {-30, 25}, {-50, 15}}),
       "image processing failed: Invalid crop region: (0, 5) to (0, 25)"},
      {"no points", box({}), "image processing failed: Empty bounding box"},
      {"NaN corner", box({{nan, 5}, {20, 5}, {20, 15}, {0, 15}}), "invalid input: Invalid crop dimensions"},
      {"huge warp", box({{0, 0}, {4e9f, 1}, {4e9f, 29}, {0, 28}}), "invalid input: Invalid crop dimensions"},
  };
  for (const Case& c : cases) {
    // crop_rotated_box refuses anything but four points, as checked below, so the other counts go
    // to crop_bounding_box.
    const auto crop = c.box.points.size() == 4 ? crop_rotated_box(image, c.box) : crop_bounding_box(image, c.box);
    EXPECT_EQ(error_text(crop), c.message) << c.name;
  }
  EXPECT_EQ(error_text(crop_rotated_box(image, box({{1, 1}, {2, 2}}))),
            "image processing failed: Bounding box must have exactly 4 points, got 2");
  const std::array<Point, 3> three{Point{1, 1}, Point{2, 2}, Point{3, 1}};
  EXPECT_EQ(error_text(crop_perspective(image, three)), "invalid input: Box must contain exactly 4 points");
}

TEST(Crop, BoundingBoxOfManyPoints) {
  const base::RgbImage image = gradient(100, 30);
  // The extremes are 12.7 to 40 and 3 to 25.9; rounding outwards gives columns 12 to 40 and rows 3
  // to 26, ends excluded.
  const auto crop = crop_bounding_box(image, box({{12.7f, 3}, {40, 8.2f}, {20, 25.9f}, {15, 10}, {30, 4}}));
  ASSERT_TRUE(crop) << error_text(crop);
  EXPECT_EQ(*crop, copy_region(image, 12, 3, 40, 26));
}

TEST(CropErrorText, DisplayAndDebugForms) {
  EXPECT_EQ(CropError(CropError::Kind::InvalidCropSize).message(), "Invalid crop size");
  EXPECT_EQ(CropError::image_too_small({10, 20}, {30, 40}).message(),
            "Input image (10, 20) smaller than the target size (30, 40)");
  EXPECT_EQ(CropError(CropError::Kind::CropOutOfBounds).message(), "Crop coordinates are out of bounds");
  EXPECT_EQ(CropError(CropError::Kind::CropSizeTooLarge).debug_string(), "CropSizeTooLarge");
  // Usable as the cause of an engine error.
  const VORNOCRError error = VORNOCRError::Processing{core::ProcessingKind::PostProcessing, "crop",
                                                      core::ErrorBox(CropError(CropError::Kind::InvalidInput))};
  // The boxed CropError must survive as the cause, reachable through source() with its own
  // message.
  ASSERT_NE(error.source(), nullptr);
  EXPECT_EQ(error.source()->message(), "Invalid input");
}

// The buffer must hold exactly width * height * 3 bytes, 12 for 2 x 2. For 65536 x 65536 that
// product is 3 * 2^32, which would wrap to 0 in 32 bits and wrongly match the empty buffer.
TEST(RgbImageFromRaw, ExactByteCountOnly) {
  EXPECT_TRUE(rgb_image_from_raw(2, 2, std::vector<std::uint8_t>(12)));
  EXPECT_FALSE(rgb_image_from_raw(2, 2, std::vector<std::uint8_t>(11)));
  EXPECT_FALSE(rgb_image_from_raw(2, 2, std::vector<std::uint8_t>(13)));
  // width * height * 3 overflows 32 bits; computed without wrapping.
  EXPECT_FALSE(rgb_image_from_raw(65536, 65536, std::vector<std::uint8_t>(0)));
  std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6};
  const auto image = rgb_image_from_raw(2, 1, bytes);
  ASSERT_TRUE(image);
  // Pixel (1, 0) starts at byte 3, so its third channel is byte 5, which holds 6.
  EXPECT_EQ(image->pixel(1, 0)[2], 6);
}

}  // namespace
}  // namespace vorn_ocr::utils
