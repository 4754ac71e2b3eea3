/*
 * Checks how a Normalizer is built and how it turns batches of 8-bit RGB images into
 * four-dimensional float tensors. Two small helpers make the input images, and the tests pass
 * these to normalize_batch and compare shapes, samples and error texts exactly, without a
 * tolerance. The tests share no state: each creates its own normalizers through the factories,
 * whose result must be unwrapped before use.
 */
#include "ocr_engine/processors/normalization.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn_ocr::processors {
namespace {

// The bytes run row by row with three per pixel, so rgb needs width * height * 3 of them.
base::RgbImage image_of(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgb) {
  return base::RgbImage::from_raw(width, height, std::move(rgb)).value();
}

base::RgbImage solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t i = 0; i < width * height; ++i) bytes.insert(bytes.end(), {r, g, b});
  return image_of(width, height, std::move(bytes));
}

// Rows with several faults pin the order of the checks: scale, length of mean, length of std, then
// the std elements by index. The first row breaks the first three at once and must report only the
// scale; {0.5, -1, 0} must name index 1, not 2.
TEST(Normalizer, ConstructionChecksInOrder) {
  using V = std::vector<float>;
  struct Case {
    std::optional<float> scale;
    std::optional<V> mean, std_dev;
    std::string error;
  };
  const std::vector<Case> cases = {
      {0.0f, V{1, 2}, V{0}, "configuration: Scale must be greater than 0"},
      {-1.0f, std::nullopt, std::nullopt, "configuration: Scale must be greater than 0"},
      {std::nullopt, V{1, 2, 3, 4}, V{1, 2}, "configuration: Mean must have exactly 3 elements for RGB"},
      {std::nullopt, std::nullopt, V{1, 2}, "configuration: Std must have exactly 3 elements for RGB"},
      {std::nullopt, std::nullopt, V{0.5f, 0.0f, 0.5f},
       "configuration: Standard deviation at index 1 must be greater than 0, got 0"},
      {std::nullopt, std::nullopt, V{0.5f, -1.0f, 0.0f},
       "configuration: Standard deviation at index 1 must be greater than 0, got -1"},
      {std::nullopt, std::nullopt, V{0.5f, 0.5f, -0.25f},
       "configuration: Standard deviation at index 2 must be greater than 0, got -0.25"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto made = Normalizer::create(c.scale, c.mean, c.std_dev);
    // Success is mapped to an empty string, so the last row, with all arguments absent, demands
    // that creation succeeds.
    EXPECT_EQ(made ? std::string() : made.error().message(), c.error);
  }
  EXPECT_EQ(Normalizer::create().value().order(), TensorLayout::CHW);
}

TEST(Normalizer, SampleValuesMatchToTheLastBit) {
  const Normalizer detection = Normalizer::create().value();
  const Normalizer recognition = Normalizer::for_recognition().value();
  struct Case {
    const Normalizer* normalizer;
    std::uint8_t r, g, b;
    std::array<float, 3> expected;
  };
  // The recognition rows follow v * (2/255) - 1 in float arithmetic. For 128 the exact result is
  // about 0.00392157, but the product is rounded near 1 before the subtraction, which leaves
  // 0.003921628.
  const std::vector<Case> cases = {
      {&detection, 0, 0, 0, {-2.117904f, -2.0357141f, -1.8044444f}},
      {&detection, 255, 255, 255, {2.2489088f, 2.4285717f, 2.6400003f}},
      {&recognition, 0, 255, 128, {-1.0f, 1.0f, 0.003921628f}},
      // 127 * (2/255) - 1: a fused multiply-add gives a different last bit.
      {&recognition, 127, 127, 127, {-0.003921509f, -0.003921509f, -0.003921509f}},
  };
  for (const auto& c : cases) {
    const auto tensor = c.normalizer->normalize_batch({solid(1, 1, c.r, c.g, c.b)});
    ASSERT_TRUE(tensor.has_value());
    for (std::size_t ch = 0; ch < 3; ++ch) {
      // The channel is the second index because both normalizers yield CHW tensors. The cast makes
      // a failure print the sample as a number instead of a character.
      EXPECT_EQ((*tensor)(0, ch, 0, 0), c.expected[ch]) << int(c.r) << " channel " << ch;
    }
  }
}

TEST(Normalizer, Layouts) {
  // Pixel (0,0) = (1, 2, 3), pixel (1,0) = (4, 5, 6); scale 1, mean 0, std 1 keep the samples.
  const auto image = image_of(2, 1, {1, 2, 3, 4, 5, 6});
  const auto identity = [](TensorLayout layout) {
    return Normalizer::create(1.0f, std::vector<float>{0, 0, 0}, std::vector<float>{1, 1, 1}, layout).value();
  };
  const auto chw = identity(TensorLayout::CHW).normalize_batch({image}).value();
  EXPECT_EQ(chw.shape(), (core::Shape<4>{1, 3, 1, 2}));
  // Planar order: both reds (1, 4), then both greens (2, 5), then both blues (3, 6).
  EXPECT_EQ(std::vector<float>(chw.data().begin(), chw.data().end()), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  const auto hwc = identity(TensorLayout::HWC).normalize_batch({image}).value();
  EXPECT_EQ(hwc.shape(), (core::Shape<4>{1, 1, 2, 3}));
  EXPECT_EQ(std::vector<float>(hwc.data().begin(), hwc.data().end()), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(Normalizer, BatchesOfSeveralImagesMatchSingleImages) {
  const Normalizer normalizer = Normalizer::create().value();
  std::vector<base::RgbImage> images;
  for (std::uint8_t i = 0; i < 5; ++i) {
    std::vector<std::uint8_t> bytes(7 * 3 * 3);
    // The sum wraps modulo 256, for example k = 24 in image 0 gives 264 - 256 = 8. The i * 37 term
    // makes the images differ, so a block written to the wrong batch slot would show.
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 11 + i * 37);
    images.push_back(image_of(7, 3, std::move(bytes)));
  }
  const auto batch = normalizer.normalize_batch(images).value();
  ASSERT_EQ(batch.shape(), (core::Shape<4>{5, 3, 3, 7}));
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto single = normalizer.normalize_batch({images[i]}).value();
    const auto block = batch.slice(i).data();
    EXPECT_TRUE(std::equal(block.begin(), block.end(), single.data().begin(), single.data().end())) << i;
  }
}

TEST(Normalizer, BatchShapes) {
  const Normalizer normalizer = Normalizer::create().value();
  // Images 2 and 3 both differ from image 0; the error must name the first of them.
  const auto mismatch = normalizer.normalize_batch({solid(100, 32, 0, 0, 0), solid(100, 32, 0, 0, 0),
                                                    solid(120, 32, 0, 0, 0), solid(1, 1, 0, 0, 0)});
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(),
            "invalid input: All images in batch must have the same dimensions. Image 0: 100x32, Image 2: 120x32");

  // An empty batch is a success, and its shape is zero in all four dimensions, channels included,
  // whatever the layout.
  const auto empty = normalizer.normalize_batch({}).value();
  EXPECT_EQ(empty.shape(), (core::Shape<4>{0, 0, 0, 0}));
  const auto hwc_empty = Normalizer::create(std::nullopt, std::nullopt, std::nullopt, TensorLayout::HWC)
                             .value()
                             .normalize_batch({})
                             .value();
  EXPECT_EQ(hwc_empty.shape(), (core::Shape<4>{0, 0, 0, 0}));

  // Images without columns still keep their batch size, channels and height in the shape; only the
  // width is 0, so the tensor has no elements.
  const auto zero_width = normalizer.normalize_batch({base::RgbImage(0, 5), base::RgbImage(0, 5)}).value();
  EXPECT_EQ(zero_width.shape(), (core::Shape<4>{2, 3, 5, 0}));
  EXPECT_TRUE(zero_width.empty());
}

}  // namespace
}  // namespace vorn_ocr::processors
