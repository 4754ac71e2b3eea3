#include "ocr_engine/processors/resize/detection.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace {

using vorn_ocr::LimitType;
using vorn_ocr::processors::CanvasSize;
using vorn_ocr::processors::DetectionResize;
using vorn_ocr::processors::ShapeRecord;

constexpr const char* kTarget = "vorn_ocr::processors::resize::detection";

void expect_record_near(const ShapeRecord& actual, const ShapeRecord& expected, const std::string& label) {
  for (std::size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-6f * std::max(1.0f, expected[i])) << label << " [" << i << "]";
}

TEST(DetectionResize, SizesRatiosAndCapWarning) {
  struct Case {
    std::uint32_t w, h;
    LimitType type;
    std::uint32_t side, max_side;
    CanvasSize target;
    ShapeRecord record;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {1920, 1080, LimitType::Max, 1600, 6000, {1600, 896}, {1080, 1920, 0.8296296f, 0.8333333f}, ""},
      {640, 480, LimitType::Max, 960, 4000, {640, 480}, {480, 640, 1, 1}, ""},
      {1200, 40, LimitType::Max, 1600, 6000, {1216, 32}, {40, 1200, 0.8f, 1.0133333f}, ""},
      {100,
       10,
       LimitType::Min,
       736,
       4000,
       {4000, 416},
       {10, 100, 41.6f, 40},
       "Resized image size (736x7360) exceeds max_side_limit of 4000. Resizing to fit within limit."},
      {20, 10, LimitType::Min, 736, 4000, {736, 736}, {10, 20, 23, 23}, ""},
      {2000, 100, LimitType::Min, 64, 8000, {2016, 96}, {100, 2000, 0.96f, 1.008f}, ""},
      {6000, 3000, LimitType::ResizeLong, 960, 4000, {960, 480}, {3000, 6000, 0.16f, 0.16f}, ""},
      {7000,
       7000,
       LimitType::Max,
       8000,
       6000,
       {6016, 6016},
       {7000, 7000, 0.8594286f, 0.8594286f},
       "Resized image size (7000x7000) exceeds max_side_limit of 6000. Resizing to fit within limit."},
      // ResizeLong also scales up.
      {100, 50, LimitType::ResizeLong, 320, 4000, {320, 160}, {50, 100, 3.2f, 3.2f}, ""},
  };
  const DetectionResize resize;
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.w) + "x" + std::to_string(c.h);
    base::log::ScopedCapture capture("warn");
    const auto plan = resize.plan(c.w, c.h, c.side, c.type, c.max_side);
    EXPECT_EQ(plan.target, c.target) << label << " got " << plan.target.width << "x" << plan.target.height;
    expect_record_near(plan.shape, c.record, label);
    const auto events = capture.events();
    if (c.warning.empty()) {
      EXPECT_TRUE(events.empty()) << label;
    } else {
      ASSERT_EQ(events.size(), 1u) << label;
      EXPECT_EQ(events[0].level, base::log::Level::Warn);
      EXPECT_EQ(events[0].target, kTarget);
      EXPECT_EQ(events[0].message, c.warning);
    }
  }
}

TEST(DetectionResize, SmallImagesArePaddedIntoTheTopLeftCorner) {
  struct Case {
    std::uint32_t w, h;
    CanvasSize canvas;
  };
  for (const auto& c : {Case{100, 10, {100, 10}}, Case{20, 10, {32, 32}}, Case{40, 20, {40, 32}}, Case{0, 0, {32, 32}},
                        Case{31, 32, {32, 32}}, Case{32, 32, {32, 32}}}) {
    EXPECT_EQ(vorn_ocr::processors::detection_canvas_size(c.w, c.h), c.canvas) << c.w << "x" << c.h;
  }

  // A 20 x 10 white image on a 32 x 32 canvas, kept at that size by a fixed target of 32 x 32.
  base::RgbImage white(20, 10);
  std::ranges::fill(white.bytes(), 255);
  DetectionResize fixed;
  fixed.target_size = {{32, 32}};
  const auto out = fixed.apply({white}, 736, LimitType::Min, 4000);
  ASSERT_EQ(out.images.size(), 1u);
  const base::RgbImage& canvas = out.images[0];
  ASSERT_EQ(canvas.width(), 32u);
  ASSERT_EQ(canvas.height(), 32u);
  EXPECT_EQ(canvas.pixel(19, 9)[0], 255);
  EXPECT_EQ(canvas.pixel(20, 9)[0], 0);
  EXPECT_EQ(canvas.pixel(19, 10)[1], 0);
  expect_record_near(out.shapes[0], {10, 20, 1, 1}, "padded, fixed 32x32");
}

TEST(DetectionResize, ApplyResizesEachImageInOrder) {
  base::RgbImage grey(640, 480);
  std::ranges::fill(grey.bytes(), 128);
  base::RgbImage small(20, 10);
  std::ranges::fill(small.bytes(), 200);
  const DetectionResize resize;
  const auto out = resize.apply({grey, small, base::RgbImage(1200, 40)}, 960, LimitType::Max, 4000);
  ASSERT_EQ(out.images.size(), 3u);
  ASSERT_EQ(out.shapes.size(), 3u);
  EXPECT_EQ(out.images[0], grey);  // already a multiple of 32 and within the limit
  EXPECT_EQ(out.images[1].width(), 32u);
  EXPECT_EQ(out.images[1].height(), 32u);
  EXPECT_EQ(out.images[2].width(), 960u);
  EXPECT_EQ(out.images[2].height(), 32u);
  expect_record_near(out.shapes[1], {10, 20, 1, 1}, "small");
  expect_record_near(out.shapes[2], {40, 1200, 0.8f, 0.8f}, "wide");

  // A fixed target ignores the limits: no cap, no rounding, no warning.
  DetectionResize fixed;
  fixed.target_size = {{48, 320}};
  base::log::ScopedCapture capture("warn");
  const auto fixed_out = fixed.apply({base::RgbImage(20, 10), base::RgbImage(640, 400)}, 10, LimitType::Min, 16);
  EXPECT_EQ(fixed_out.images[0].width(), 320u);
  EXPECT_EQ(fixed_out.images[0].height(), 48u);
  EXPECT_EQ(fixed_out.images[1].width(), 320u);
  expect_record_near(fixed_out.shapes[0], {10, 20, 1.5f, 10}, "fixed small");
  EXPECT_TRUE(capture.events().empty());
}

// The margin is added after the resize when something lies on an edge: the text keeps its size, the
// input stays a multiple of 32, and each side takes its own edge's colour, whatever text crosses it.
TEST(DetectionResize, EdgeMarginTakesEachEdgesColourAfterTheResize) {
  base::RgbImage image(200, 100);
  std::ranges::fill(image.bytes(), 255);
  const auto paint = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                         std::array<std::uint8_t, 3> rgb) {
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) std::copy(rgb.begin(), rgb.end(), image.pixel(x, y));
  };
  paint(0, 90, 200, 100, {20, 20, 40});     // a status line in reverse video along the bottom
  paint(30, 94, 120, 100, {240, 240, 240});  // with its text crossing the edge
  paint(0, 0, 60, 1, {0, 0, 0});             // a little ink on the top edge
  DetectionResize resize;
  resize.edge_margin = 32;
  const auto out = resize.apply({image}, 960, LimitType::Max, 4000);
  ASSERT_EQ(out.images.size(), 1u);
  const base::RgbImage& input = out.images[0];
  // 200 x 100 resizes to 192 x 96 (multiples of 32), then 32 on every side.
  ASSERT_EQ(input.width(), 256u);
  ASSERT_EQ(input.height(), 160u);
  expect_record_near(out.shapes[0], {100, 200, 0.96f, 0.96f, 32}, "margin");
  const auto colour = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = input.pixel(x, y);
    return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
  };
  using Rgb = std::array<std::uint8_t, 3>;
  EXPECT_EQ(colour(100, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(colour(40, 10), (Rgb{255, 255, 255}));
  EXPECT_EQ(colour(100, 159), (Rgb{20, 20, 40}));
  EXPECT_EQ(colour(0, 159), (Rgb{20, 20, 40}));
  EXPECT_EQ(colour(5, 80), (Rgb{255, 255, 255}));
  EXPECT_EQ(colour(250, 80), (Rgb{255, 255, 255}));
  // The image itself sits inside the margin at the size the limits gave it.
  EXPECT_EQ(colour(32 + 96, 32 + 40), (Rgb{255, 255, 255}));

  // A frame whose edges are each one plain colour is read as it was, without a margin.
  base::RgbImage plain(200, 100);
  std::ranges::fill(plain.bytes(), 255);
  const auto unframed = resize.apply({plain}, 960, LimitType::Max, 4000);
  EXPECT_EQ(unframed.images[0].width(), 192u);
  EXPECT_EQ(unframed.shapes[0][4], 0.0f);

  // A fixed target has no margin.
  resize.target_size = {{48, 320}};
  const auto fixed = resize.apply({image}, 960, LimitType::Max, 4000);
  EXPECT_EQ(fixed.images[0].width(), 320u);
  EXPECT_EQ(fixed.shapes[0][4], 0.0f);
}

}  // namespace
