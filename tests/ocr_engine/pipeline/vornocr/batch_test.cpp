// The runners and result assembly, with a per-image function standing in for the stages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ocr_engine/pipeline/vornocr/orchestration.hpp"

namespace vorn_ocr::pipeline::vornocr {
namespace {

// Builds items with indices 0 to n - 1 and a null second member, so a job run on them may read
// nothing but the index.
std::vector<WorkItem> items_of(std::size_t n) {
  std::vector<WorkItem> items;
  for (std::size_t i = 0; i < n; ++i) items.push_back(WorkItem{i, nullptr});
  return items;
}

// The box count doubles as a marker of the image a result came from: index 3 gives 30, which the
// order test checks against the position.
VORNOCRResult result_for(std::uint64_t index) {
  VORNOCRResult result;
  result.index = index;
  result.total_text_boxes = index * 10;
  return result;
}

// The error type puts "invalid input: " before this text, and the parallel failure test reads the
// image number back out of the full message.
VORNOCRError failure(std::uint64_t index) { return VORNOCRError::invalid_input("image " + std::to_string(index)); }

TEST(Runners, SequentialStopsAtTheFirstError) {
  // A plain vector is enough because the sequential runner makes one call at a time; the parallel
  // test below counts with an atomic instead.
  std::vector<std::uint64_t> ran;
  const auto job = [&](const WorkItem& item) -> OcrResult<VORNOCRResult> {
    ran.push_back(item.index);
    if (item.index == 1) return std::unexpected(failure(1));
    return result_for(item.index);
  };
  const auto items = items_of(3);
  const auto results = run_items_sequentially(items, job);
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().message(), "invalid input: image 1");
  EXPECT_EQ(ran, (std::vector<std::uint64_t>{0, 1}));  // the third image never starts
}

TEST(Runners, BothModesKeepInputOrder) {
  // Later items finish first in parallel mode.
  const auto job = [](const WorkItem& item) -> OcrResult<VORNOCRResult> {
    // Item 0 sleeps 16 ms and item 7 sleeps 2 ms, so completion order tends to be the reverse of
    // input order. The 8 has to match the item count below, or a larger index would take the
    // subtraction below zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * (8 - item.index)));
    return result_for(item.index);
  };
  const auto items = items_of(8);
  for (const bool parallel : {false, true}) {
    const auto pairs = parallel ? run_items_in_parallel(items, job) : run_items_sequentially(items, job);
    ASSERT_TRUE(pairs) << parallel;
    ASSERT_EQ(pairs->size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
      // The pair's index and the result's marker are checked separately, so a result stored under
      // another image's index is caught too.
      EXPECT_EQ((*pairs)[i].first, i);
      EXPECT_EQ((*pairs)[i].second.total_text_boxes, i * 10);
    }
    // Stripping drops the index of each pair; the results keep their order and their own index
    // field.
    const auto results = strip_image_indices(*pairs);
    ASSERT_EQ(results.size(), 8u);
    EXPECT_EQ(results[3].index, 3u);
  }
}

TEST(Runners, ParallelFailureStopsNewImagesAndReturnsAStoredError) {
  std::atomic<int> started{0};
  const auto job = [&](const WorkItem& item) -> OcrResult<VORNOCRResult> {
    ++started;
    // Even images fail at once while odd ones take a millisecond, so a failure is on record while
    // most of the 200 items are still waiting.
    if (item.index % 2 == 0) return std::unexpected(failure(item.index));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result_for(item.index);
  };
  const auto items = items_of(200);
  const auto results = run_items_in_parallel(items, job);
  ASSERT_FALSE(results);
  // Whichever failure won the slot, it is one of the failing images' own errors.
  const std::string message = results.error().message();
  ASSERT_TRUE(message.starts_with("invalid input: image ")) << message;
  // The prefix is 21 characters long, so the rest is the image number: "invalid input: image 4"
  // leaves "4", and 4 % 2 is 0. The assertion before it must stay first, since stoi throws on text
  // that is not a number.
  EXPECT_EQ(std::stoi(message.substr(21)) % 2, 0);
  // The flag is checked before each item: far fewer than all 200 start.
  EXPECT_LT(started.load(), 200);
}

TEST(Runners, ExceptionsBecomeErrorsOfTheirImage) {
  const auto job = [](const WorkItem& item) -> OcrResult<VORNOCRResult> {
    // Image 0 succeeds, so the error can come from image 1 alone. In parallel mode the exception
    // has to be caught inside the runner, because one that leaves a thread's function ends the
    // process.
    if (item.index == 1) throw std::runtime_error("boom");
    return result_for(item.index);
  };
  const auto items = items_of(2);
  for (const bool parallel : {false, true}) {
    const auto results = parallel ? run_items_in_parallel(items, job) : run_items_sequentially(items, job);
    ASSERT_FALSE(results);
    EXPECT_TRUE(results.error().is<VORNOCRError::Processing>());
  }
}

TEST(Runners, NoItemsGiveNoResults) {
  // This job fails whenever it is called, so a successful empty result also shows that it was not
  // called.
  const auto job = [](const WorkItem&) -> OcrResult<VORNOCRResult> { return std::unexpected(failure(0)); };
  EXPECT_TRUE(run_items_sequentially({}, job).value().empty());
  EXPECT_TRUE(run_items_in_parallel({}, job).value().empty());
}

TEST(TextRegions, TakeTheIthEntryWhereTheListsReach) {
  const std::vector<BoundingBox> boxes = {
      BoundingBox{{{0, 0}, {4, 0}, {4, 2}, {0, 2}}},
      BoundingBox{{{5, 5}, {9, 5}, {9, 7}, {5, 7}}},
  };
  // One text for two boxes: region 1 lies past the end of this list and gets a null text, while
  // its confidence and angle still come from the longer lists.
  const std::vector<SharedText> texts = {std::make_shared<const std::string>("ab")};
  const auto regions = build_text_regions(boxes, texts, std::vector<float>{0.9f, 0.0f},
                                          std::vector<std::optional<float>>{std::nullopt, 180.0f});
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].bounding_box, boxes[0]);
  ASSERT_NE(regions[0].text, nullptr);
  EXPECT_EQ(*regions[0].text, "ab");
  EXPECT_EQ(regions[0].confidence, 0.9f);
  EXPECT_EQ(regions[0].orientation_angle, std::nullopt);
  EXPECT_EQ(regions[1].text, nullptr);
  // A score of 0.0 is a present value and differs from a missing score, which the bare regions
  // below have.
  EXPECT_EQ(regions[1].confidence, 0.0f);
  EXPECT_EQ(regions[1].orientation_angle, 180.0f);

  // Without the optional lists there is still one region per box, with the other fields unset.
  const auto bare = build_text_regions(boxes, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(bare[1].bounding_box, boxes[1]);
  EXPECT_FALSE(bare[1].confidence);
}

TEST(RunContext, StageRule) {
  ImageRunContext context;
  // A stage runs when it does not come before start_stage and is not in skip_stages. A default
  // context starts at the beginning and skips nothing, so the orientation stage runs.
  EXPECT_TRUE(context.runs(PipelineStage::DocumentOrientation));
  context.start_stage = PipelineStage::Cropping;
  context.skip_stages = {PipelineStage::TextLineOrientation};
  EXPECT_FALSE(context.runs(PipelineStage::TextDetection));
  EXPECT_TRUE(context.runs(PipelineStage::Cropping));
  EXPECT_FALSE(context.runs(PipelineStage::TextLineOrientation));
  EXPECT_TRUE(context.runs(PipelineStage::TextRecognition));
}

TEST(ImageInputs, ResolveToSharedImages) {
  const base::RgbImage image(2, 1);
  // This input form holds a plain pointer to the caller's image, so resolving it yields a shared
  // image with equal pixels.
  const auto copied = resolve_image_input(ImageInput{ImageInput::Image{&image}});
  ASSERT_TRUE(copied);
  EXPECT_EQ(**copied, image);
  const base::SharedRgbImage shared = base::share(base::RgbImage(1, 1));
  const auto same = resolve_image_input(ImageInput{ImageInput::Shared{shared, "named"}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->get(), shared.get());  // not copied
  const auto missing = resolve_image_input(ImageInput{ImageInput::Path{"/nonexistent/image.png"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<VORNOCRError::ImageLoad>());
}

}  // namespace
}  // namespace vorn_ocr::pipeline::vornocr
