/*
 * Checks how a batch of float arrays shaped image, channel, row, column becomes 8-bit RGB images.
 * Inputs are built as an owning array or as a view over a vector, and the result of process is
 * tested for success before its images are read. The cases cover scaling and clamping of single
 * values, the move from separate channel planes to pixels, output dimensions, and refused shapes.
 */
#include "ocr_engine/processors/postprocess/doctr.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using vorn_ocr::core::Array4;
using vorn_ocr::core::ArrayView4;
using vorn_ocr::processors::DocTrPostProcess;

TEST(DocTrPostProcess, ByteValues) {
  struct Case {
    float value;
    std::uint8_t want;
  };
  // Scaling by 255 truncates instead of rounding: 0.5 gives 127.5 and so 127, and 0.999 gives
  // 254.7 and so 254. Out-of-range values and infinities clamp to the nearest end, while NaN
  // becomes 0.
  const Case cases[] = {
      {0.5f, 127},
      {1.2f, 255},
      {-0.1f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {1.0f, 255},
      {0.0f, 0},
      {0.999f, 254},
      {std::numeric_limits<float>::infinity(), 255},
      {-std::numeric_limits<float>::infinity(), 0},
      {3.0f / 255.0f, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::vector<float> data{c.value, c.value, c.value};
    const auto view = ArrayView4::create({1, 3, 1, 1}, data);
    ASSERT_TRUE(view.has_value());
    const auto images = DocTrPostProcess{}.process(*view);
    ASSERT_TRUE(images.has_value());
    ASSERT_EQ(images->size(), 1u);
    for (int channel = 0; channel < 3; ++channel) EXPECT_EQ((*images)[0].pixel(0, 0)[channel], c.want);
  }
}

TEST(DocTrPostProcess, LayoutAndBatch) {
  // Two images of 3 x 2; value of channel c at (x, y) of image n: (n * 100 + c * 10 + y * 3 + x) / 255.
  const std::size_t n = 2, h = 2, w = 3;
  std::vector<float> data;
  // The loop order sets the memory layout: x varies fastest, then y, channel and image. The added
  // 0.5 keeps float error from dropping a value below its integer before truncation; the largest,
  // 125.5, still yields 125.
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
          data.push_back((static_cast<float>(b * 100 + c * 10 + y * 3 + x) + 0.5f) / 255.0f);
  const auto array = Array4::from_vec({n, 3, h, w}, data);
  ASSERT_TRUE(array.has_value());
  const auto images = DocTrPostProcess{}.process(array->view());
  ASSERT_TRUE(images.has_value());
  ASSERT_EQ(images->size(), n);
  for (std::size_t b = 0; b < n; ++b) {
    const auto& image = (*images)[b];
    ASSERT_EQ(image.width(), w);
    ASSERT_EQ(image.height(), h);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(image.pixel(x, y)[c], b * 100 + c * 10 + y * 3 + x);
  }
}

TEST(DocTrPostProcess, OutputSizeWins) {
  // Unequal sides expose a swap: the third dimension is height, the fourth width.
  const auto array = Array4::zeros({1, 3, 600, 400});
  ASSERT_TRUE(array.has_value());
  const auto images = DocTrPostProcess{}.process(array->view());
  ASSERT_TRUE(images.has_value());
  ASSERT_EQ(images->size(), 1u);
  EXPECT_EQ((*images)[0].width(), 400u);
  EXPECT_EQ((*images)[0].height(), 600u);
}

TEST(DocTrPostProcess, Errors) {
  const auto one_channel = Array4::zeros({1, 1, 2, 2});
  ASSERT_TRUE(one_channel.has_value());
  EXPECT_EQ(DocTrPostProcess{}.process(one_channel->view()).error(), "Expected 3 channels (RGB)");
  const auto four_channels = Array4::zeros({1, 4, 2, 2});
  ASSERT_TRUE(four_channels.has_value());
  EXPECT_EQ(DocTrPostProcess{}.process(four_channels->view()).error(), "Expected 3 channels (RGB)");

  // Sides that no image can hold, with no elements behind them: refused, not truncated.
  const std::vector<float> none;
  // The zero width makes the element count 0, matching the empty buffer, so the view is created
  // and the refusal comes from process. Cut to 32 bits, 2^33 would become 0.
  const auto huge = ArrayView4::create({1, 3, std::size_t{1} << 33, 0}, none);
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(DocTrPostProcess{}.process(*huge).error(), "Output image size exceeds limits");

  // An empty batch gives no images.
  const auto empty = Array4::zeros({0, 3, 4, 4});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(DocTrPostProcess{}.process(empty->view())->empty());
}

}  // namespace
