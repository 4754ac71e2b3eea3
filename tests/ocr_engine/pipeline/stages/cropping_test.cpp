/*
 * Checks that cropping gives one result slot per text box, in box order, whether the boxes are
 * handled one after another or in parallel. The reference for each slot is a direct call of the
 * crop function on the same box, so the stage may add scheduling, metrics and logging but must not
 * change pixels. A box that cannot be cropped leaves an empty slot, which keeps the later indices
 * aligned with their boxes.
 */
#include "ocr_engine/pipeline/stages/cropping.hpp"

#include <gtest/gtest.h>

#include <array>

#include "base/log.hpp"
#include "ocr_engine/utils/transform.hpp"
#include "common/test_images.hpp"

namespace vorn_ocr::pipeline::stages {
namespace {

// Red and green hold the position, so a crop taken from the wrong place or stored in the wrong
// slot differs from its reference.
base::RgbImage gradient(std::uint32_t width, std::uint32_t height) {
  return test_support::image_from(width, height,
                                  [](std::uint32_t x, std::uint32_t y) { return std::array<std::uint32_t, 3>{x, y, 0u}; });
}

// Box i is an axis-parallel 10 + i wide, 8 high rectangle at (i * 5, i * 3); the odd ones are slanted.
std::vector<BoundingBox> boxes(std::size_t count) {
  std::vector<BoundingBox> out;
  for (std::size_t i = 0; i < count; ++i) {
    const float x = static_cast<float>(i * 5), y = static_cast<float>(i * 3), w = static_cast<float>(10 + i);
    const float slant = (i % 2 == 1) ? 2.0f : 0.0f;
    // Corners run from top left clockwise. Box 1 is (5, 3), (16, 5), (16, 13), (5, 11), slanted by
    // 2.
    out.push_back(BoundingBox{{{x, y}, {x + w, y + slant}, {x + w, y + 8 + slant}, {x, y + 8}}});
  }
  return out;
}

const std::string& info(const StageMetrics& metrics, std::string_view key) {
  // Static because a reference to it is returned. An absent key then fails a comparison instead of
  // dereferencing null.
  static const std::string missing = "<missing>";
  const std::string* value = metrics.find_info(key);
  return value ? *value : missing;
}

// The counts 10 and 11 sit on either side of the default threshold: exactly 10 boxes still run
// sequentially.
TEST(CroppingStage, SequentialUpToTheThresholdParallelAbove) {
  const base::RgbImage image = gradient(200, 120);
  for (const std::size_t count : {std::size_t{10}, std::size_t{11}, std::size_t{25}}) {
    base::log::ScopedCapture capture("debug");
    const std::vector<BoundingBox> input = boxes(count);
    const auto result = CroppingStage{}.process(image, input);
    ASSERT_EQ(result.data.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const auto expected = utils::crop_rotated_box(image, input[i]);
      ASSERT_TRUE(expected);
      ASSERT_TRUE(result.data[i]) << i;
      EXPECT_EQ(*result.data[i], *expected) << "box " << i << " of " << count;
    }
    const bool parallel = count > 10;
    EXPECT_EQ(info(result.metrics, "parallel_processing"), parallel ? "true" : "false");
    EXPECT_EQ(info(result.metrics, "stage"), "cropping");
    EXPECT_EQ(info(result.metrics, "text_boxes"), std::to_string(count));
    EXPECT_EQ(result.metrics.success_count, count);
    EXPECT_EQ(result.metrics.failure_count, 0u);
    EXPECT_TRUE(result.metrics.processing_time);
    const std::string mode = parallel ? "parallel" : "sequential";
    EXPECT_EQ(capture.with_message("Using " + mode + " cropping for " + std::to_string(count) + " text boxes").size(),
              1u);
  }
}

// Box 0 has no points and fails alone. With no threshold given the five boxes run sequentially,
// and with a threshold of 2 they run in parallel; both ways must give the same gap, counts and
// single warning.
TEST(CroppingStage, FailedBoxesLeaveGaps) {
  const base::RgbImage image = gradient(200, 120);
  std::vector<BoundingBox> input = boxes(5);
  input[0].points.clear();
  base::log::ScopedCapture capture("warn");
  for (const std::optional<std::size_t> threshold : {std::optional<std::size_t>{}, std::optional<std::size_t>{2}}) {
    // Drops the first round's warning, so the count of one holds for each mode.
    capture.clear();
    const auto result = CroppingStage{}.process(image, input, threshold);
    ASSERT_EQ(result.data.size(), 5u);
    EXPECT_FALSE(result.data[0]);
    for (std::size_t i = 1; i < 5; ++i) EXPECT_TRUE(result.data[i]);
    EXPECT_EQ(result.metrics.success_count, 4u);
    EXPECT_EQ(result.metrics.failure_count, 1u);
    EXPECT_EQ(capture.with_message("Failed to crop text box 0 with 0 points: image processing failed: Empty bounding box")
                  .size(),
              1u);
  }
}

// Without boxes no mode is chosen, so the parallel_processing entry is absent instead of "false",
// while text_boxes is still reported as 0.
TEST(CroppingStage, NoBoxes) {
  const auto result = CroppingStage{}.process(gradient(4, 4), {});
  EXPECT_TRUE(result.data.empty());
  EXPECT_EQ(result.metrics.success_count, 0u);
  EXPECT_EQ(result.metrics.failure_count, 0u);
  EXPECT_EQ(info(result.metrics, "text_boxes"), "0");
  EXPECT_EQ(result.metrics.find_info("parallel_processing"), nullptr);
}

}  // namespace
}  // namespace vorn_ocr::pipeline::stages
