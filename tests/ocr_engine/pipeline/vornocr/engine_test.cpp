// The engine end to end with the installed models, on rendered text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "common/test_data.hpp"
#include "ocr_engine/core/inference/ort_infer.hpp"
#include "ocr_engine/pipeline/vornocr/builder.hpp"
#include "ocr_engine/pipeline/vornocr/mod.hpp"
#include "ocr_engine/pipeline/vornocr/orchestration.hpp"
#include "ocr_engine/predictors/text_rec.hpp"

namespace vorn_ocr::pipeline::vornocr {
namespace {

namespace fs = std::filesystem;
using test_support::InkBox;
using test_support::TextLine;

fs::path det_model() { return test_support::models_dir() / "ch_PP-OCRv4_det_infer.onnx"; }
fs::path rec_model() { return test_support::models_dir() / "ch_PP-OCRv4_rec_infer.onnx"; }
fs::path dictionary() { return test_support::models_dir() / "ppocr_keys_v1.txt"; }

// Common starting point for the engines built here. The defaults give a working engine, and a test
// swaps a single model by passing another path; further settings can be chained on the returned
// builder.
VORNOCRBuilder adapter_builder(fs::path det = det_model(), fs::path rec = rec_model(), fs::path dict = dictionary()) {
  return VORNOCRBuilder(std::move(det), std::move(rec), std::move(dict))
      .text_det_limit_side_len(1600)
      .text_det_max_side_limit(6000);
}

// Built on the first call and then shared by the tests of this process, so the models load once
// for all of them. Its counters therefore carry over from test to test, and tests compare
// differences rather than totals. A failed build aborts, because there is no engine to return a
// reference to.
const VORNOCR& engine() {
  static const VORNOCR built = [] {
    auto engine = build(adapter_builder());
    if (!engine) {
      ADD_FAILURE() << engine.error().message();
      std::abort();
    }
    return std::move(*engine);
  }();
  return built;
}

const std::vector<TextLine> kLines = {
    {"Hello World", 20, 50, 32},
    {"Settings and options", 40, 120, 28},
    {"Open file 2024", 300, 190, 30},
};

// The result holds the image and one ink box per line in the order of kLines, so ink[i] belongs to
// kLines[i].
test_support::Rendered page() { return test_support::render_text(640, 230, kLines); }

struct Extent {
  float x0, y0, x1, y1;
};

// Starts from an inverted range so that the first point replaces all four limits. A box without
// points keeps x0 greater than x1.
Extent extent_of(const BoundingBox& box) {
  Extent e{1e9f, 1e9f, -1e9f, -1e9f};
  for (const Point& p : box.points) {
    e.x0 = std::min(e.x0, p.x), e.y0 = std::min(e.y0, p.y);
    e.x1 = std::max(e.x1, p.x), e.y1 = std::max(e.y1, p.y);
  }
  return e;
}

// The Chinese recognition model drops most spaces between Latin words, so texts are compared
// without them.
std::string without_spaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

// The region whose box centre lies inside the line's ink box, or nullptr.
const TextRegion* region_for(const VORNOCRResult& result, const InkBox& ink) {
  // Matching by centre tolerates a box somewhat larger or smaller than the ink: a box from 14 to
  // 210 has its centre at 112, well inside ink from 20 to 200. The first match wins, and the
  // returned pointer refers into the result, so the result must outlive it.
  for (const TextRegion& region : result.text_regions) {
    const Extent e = extent_of(region.bounding_box);
    const float cx = (e.x0 + e.x1) / 2, cy = (e.y0 + e.y1) / 2;
    if (cx >= static_cast<float>(ink.x0) && cx <= static_cast<float>(ink.x1) && cy >= static_cast<float>(ink.y0) &&
        cy <= static_cast<float>(ink.y1)) {
      return &region;
    }
  }
  return nullptr;
}

// Compares boxes, texts, scores and box counts exactly, floats included. The index is left out
// because a single-image call numbers its image 0 whatever its place in a batch. A failed ASSERT
// leaves this helper alone; the calling test goes on.
void expect_same(const std::vector<VORNOCRResult>& a, const std::vector<VORNOCRResult>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].text_regions.size(), b[i].text_regions.size()) << i;
    for (std::size_t r = 0; r < a[i].text_regions.size(); ++r) {
      const TextRegion& x = a[i].text_regions[r];
      const TextRegion& y = b[i].text_regions[r];
      EXPECT_EQ(x.bounding_box, y.bounding_box);
      // Both texts must be present before they are dereferenced below.
      ASSERT_TRUE(x.text && y.text);
      EXPECT_EQ(*x.text, *y.text);
      EXPECT_EQ(x.confidence, y.confidence);
    }
    EXPECT_EQ(a[i].total_text_boxes, b[i].total_text_boxes);
  }
}

TEST(Engine, ReadsRenderedLines) {
  const auto rendered = page();
  // The engine is shared, so earlier tests may already have counted images; the end of this test
  // checks the growth since this point.
  const PipelineStats before = engine().stats();
  // The span views the one rendered image in place, so no vector has to be built for a single
  // page.
  const auto results = engine().predict(std::span(&rendered.image, 1));
  ASSERT_TRUE(results) << results.error().message();
  ASSERT_EQ(results->size(), 1u);
  const VORNOCRResult& result = results->front();

  EXPECT_EQ(result.text_regions.size(), kLines.size());
  EXPECT_EQ(result.total_text_boxes, result.text_regions.size());
  EXPECT_EQ(result.failed_crops, 0u);
  EXPECT_EQ(result.failed_recognitions, 0u);
  EXPECT_EQ(result.failed_line_orientations, 0u);
  ASSERT_NE(result.input_path, nullptr);
  // An image handed over as pixels has no file name, and this fixed word takes the place of the
  // path.
  EXPECT_EQ(*result.input_path, "memory");
  EXPECT_EQ(result.index, 0u);
  // The shared engine is built without the orientation and rectification components, so these
  // fields stay unset.
  EXPECT_EQ(result.orientation_angle, std::nullopt);
  EXPECT_EQ(result.rectified_img, nullptr);
  ASSERT_NE(result.input_img, nullptr);
  EXPECT_EQ(*result.input_img, rendered.image);

  for (std::size_t i = 0; i < kLines.size(); ++i) {
    SCOPED_TRACE(kLines[i].text);
    const InkBox& ink = rendered.ink[i];
    const TextRegion* region = region_for(result, ink);
    ASSERT_NE(region, nullptr);
    ASSERT_NE(region->text, nullptr);
    EXPECT_EQ(*region->text, kLines[i].text);
    ASSERT_TRUE(region->confidence);
    EXPECT_GT(*region->confidence, 0.8f);
    EXPECT_EQ(region->orientation_angle, std::nullopt);

    // Four corners, clockwise on the screen from the top-left, around all of the line's ink.
    const auto& p = region->bounding_box.points;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_LT(p[0].x, p[1].x);
    EXPECT_LT(p[1].y, p[2].y);
    EXPECT_GT(p[2].x, p[3].x);
    EXPECT_GT(p[3].y, p[0].y);
    // Detection boxes hug the ink; a pixel or two of antialiased edge or descender may fall outside.
    const Extent e = extent_of(region->bounding_box);
    EXPECT_LE(e.x0, static_cast<float>(ink.x0) + 3);
    EXPECT_LE(e.y0, static_cast<float>(ink.y0) + 3);
    EXPECT_GE(e.x1, static_cast<float>(ink.x1) - 3);
    EXPECT_GE(e.y1, static_cast<float>(ink.y1) - 3);
    // The outer limit of 20 pixels rejects a box that stretches far beyond its line. It applies to
    // the left and right sides; above and below, the test sets no such limit.
    EXPECT_GE(e.x0, static_cast<float>(ink.x0) - 20);
    EXPECT_LE(e.x1, static_cast<float>(ink.x1) + 20);
  }

  const PipelineStats stats = engine().stats();
  EXPECT_EQ(stats.total_processed - before.total_processed, 1u);
  EXPECT_EQ(stats.successful - before.successful, 1u);
  EXPECT_EQ(stats.failed - before.failed, 0u);
}

TEST(Engine, BatchEqualsSingleImageCalls) {
  const auto rendered = page();
  // The blank page sits between two pages with text, so a batch that dropped or shifted an empty
  // result would misplace the third page's text.
  const base::RgbImage blank = test_support::render_text(300, 120, std::vector<TextLine>{}).image;
  const auto other = test_support::render_text(420, 90, std::vector<TextLine>{{"Translate now", 30, 55, 30}});
  const std::vector<base::RgbImage> batch = {rendered.image, blank, other.image};

  const auto together = engine().predict(batch);
  ASSERT_TRUE(together) << together.error().message();
  std::vector<VORNOCRResult> one_by_one;
  for (const base::RgbImage& image : batch) {
    auto single = engine().predict(std::span(&image, 1));
    ASSERT_TRUE(single) << single.error().message();
    // The result is moved out of the call's own vector, which is why that variable is not const.
    one_by_one.push_back(std::move(single->front()));
  }
  expect_same(*together, one_by_one);
  // Indices are checked here because expect_same skips them: in the batch the third image is 2, in
  // its own call it is 0.
  for (std::size_t i = 0; i < batch.size(); ++i) EXPECT_EQ((*together)[i].index, i);

  const VORNOCRResult& empty = (*together)[1];
  EXPECT_TRUE(empty.text_regions.empty());
  EXPECT_EQ(empty.total_text_boxes, 0u);
  // A page without text is a normal outcome, so none of the failure counters may move.
  EXPECT_EQ(empty.failed_crops + empty.failed_recognitions + empty.failed_line_orientations, 0u);

  const auto none = engine().predict({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Engine, TwoThreadsGetTheResultsOfOne) {
  const auto rendered = page();
  const std::vector<base::RgbImage> batch = {rendered.image};
  const auto reference = engine().predict(batch);
  ASSERT_TRUE(reference);
  // Read after the reference call, so that call is not part of the difference checked at the end.
  const std::uint64_t before = engine().stats().total_processed;

  // Both slots exist before the threads start and each thread writes its own, so the vector needs
  // no lock. The initial empty vectors are placeholders, since a result type has to hold
  // something.
  std::vector<OcrResult<std::vector<VORNOCRResult>>> outcomes(2, std::vector<VORNOCRResult>{});
  {
    // The surrounding block matters: a jthread joins when it is destroyed, so both threads are
    // done before the outcomes are read. Each round overwrites the slot, which leaves the second
    // round's result for the comparison.
    std::jthread a([&] {
      for (int k = 0; k < 2; ++k) outcomes[0] = engine().predict(batch);
    });
    std::jthread b([&] {
      for (int k = 0; k < 2; ++k) outcomes[1] = engine().predict(batch);
    });
  }
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome) << outcome.error().message();
    expect_same(*outcome, *reference);
  }
  // Two threads times two calls times one image gives 4; a lost update in the shared stats would
  // leave fewer.
  EXPECT_EQ(engine().stats().total_processed - before, 4u);
}

std::atomic<bool> g_fail_next_run{false};
void fail_next_run() {
  // The exchange reads and clears the flag in one step, so a single run throws even when several
  // reach the probe at once, and later runs pass.
  if (g_fail_next_run.exchange(false)) throw std::bad_alloc();
}

TEST(Engine, AllocationFailureUnderASessionLockIsAnErrorAndTheEngineRecovers) {
  const auto rendered = page();
  const std::vector<base::RgbImage> batch = {rendered.image};
  // The detector's run is the first to take a session lock.
  core::inference::set_locked_run_probe(&fail_next_run);
  // Armed after the probe is installed and right before the call, so the next locked run is the
  // one that fails.
  g_fail_next_run = true;
  const auto failed = engine().predict(batch);
  // The probe is a global setting, so it is removed before the assertions; a failing ASSERT
  // returns from the test and would otherwise leave it in place for later tests.
  core::inference::set_locked_run_probe(nullptr);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<VORNOCRError::Inference>()) << failed.error().message();
  // The text shows that the exception was caught at the session run and turned into an error
  // there: session 0, out of one.
  EXPECT_NE(failed.error().message().find("Run on session 0/1 failed"), std::string::npos);

  // The same engine, with the same single detector session, reads the page again.
  const auto again = engine().predict(batch);
  // A lock left held by the failed run would block this second reading, as there is no other
  // detector session to fall back on.
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->front().text_regions.size(), kLines.size());
}

TEST(Engine, SpreadOverCoresReadsTheSameText) {
  // Needs an engine of its own, because the thread count is fixed when it is built and the shared
  // engine uses the default.
  auto spread = build(adapter_builder().cpu_threads(4));
  ASSERT_TRUE(spread) << spread.error().message();
  EXPECT_EQ(spread->text_recognizer().concurrent_runs(), 4u);
  const auto rendered = page();
  const auto reference = engine().predict(std::span(&rendered.image, 1));
  const auto spread_result = spread->predict(std::span(&rendered.image, 1));
  ASSERT_TRUE(reference);
  ASSERT_TRUE(spread_result) << spread_result.error().message();
  // The regions must match in number and text, position by position. Scores and boxes are not
  // compared, unlike in expect_same.
  const auto& a = reference->front().text_regions;
  const auto& b = spread_result->front().text_regions;
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_TRUE(a[i].text && b[i].text);
    EXPECT_EQ(*a[i].text, *b[i].text);
  }
}

// The shared arena given back between two readings is grown again by the next one, which reads the same.
TEST(Engine, ReadsTheSameAfterGivingBackItsWorkingMemory) {
  auto spread = build(adapter_builder().cpu_threads(4));
  ASSERT_TRUE(spread) << spread.error().message();
  const auto rendered = page();
  const auto texts = [&] {
    const auto result = spread->predict(std::span(&rendered.image, 1));
    std::vector<std::string> out;
    if (!result) ADD_FAILURE() << result.error().message();
    else
      for (const auto& region : result->front().text_regions) out.push_back(region.text ? *region.text : "<none>");
    return out;
  };
  const std::vector<std::string> first = texts();
  ASSERT_EQ(first.size(), kLines.size());
  // The second round shows that memory grown again after a release can be released once more.
  for (int round = 0; round < 2; ++round) {
    const auto released = spread->release_working_memory();
    ASSERT_TRUE(released) << released.error().message();
    EXPECT_EQ(texts(), first);
  }
  // An engine whose sessions keep arenas of their own gives back nothing and fails nothing.
  EXPECT_TRUE(engine().release_working_memory());
}

TEST(Engine, WrongDetectorModelFailsPredict) {
  // The recognition model stands in the detector's place. Building still succeeds, so the mismatch
  // shows at the first prediction.
  auto wrong = build(adapter_builder(rec_model(), rec_model()));
  ASSERT_TRUE(wrong) << wrong.error().message();
  const auto rendered = page();
  const auto results = wrong->predict(std::span(&rendered.image, 1));
  ASSERT_FALSE(results);
  // The recognition model cannot run on a page-sized input: the model run's error ends the call.
  EXPECT_TRUE(results.error().is<VORNOCRError::ModelInference>());
  // The shape reads batch, channels, height, width. The page is 640 by 230, and its height reaches
  // the model as 224; both sides are then multiples of 32 (20 * 32 and 7 * 32).
  EXPECT_EQ(results.error().message(),
            "model 'ch_PP-OCRv4_rec_infer' inference failed: forward_pass on batch[0] with input shape [1, 3, 224, 640]");
  // This engine is new and has seen one image, so its counters can be compared directly, without a
  // difference.
  const PipelineStats stats = wrong->stats();
  EXPECT_EQ(stats.failed, 1u);
  EXPECT_EQ(stats.successful, 0u);
}

TEST(Engine, WrongRecognizerModelIsAbsorbed) {
  // The detection model stands in the recognizer's place. Unlike a detector error, a recognition
  // error does not end the call: detection has already produced the regions, and the loss is
  // counted per region.
  auto wrong = build(adapter_builder(det_model(), det_model()));
  ASSERT_TRUE(wrong) << wrong.error().message();
  const auto rendered = page();
  const auto results = wrong->predict(std::span(&rendered.image, 1));
  ASSERT_TRUE(results) << results.error().message();
  const VORNOCRResult& result = results->front();
  ASSERT_EQ(result.text_regions.size(), kLines.size());
  EXPECT_EQ(result.failed_recognitions, kLines.size());
  for (const TextRegion& region : result.text_regions) {
    // A failed recognition leaves an empty text and a score of 0.0, not a null text, so a caller
    // has to use the counter to learn that it failed.
    ASSERT_NE(region.text, nullptr);
    EXPECT_EQ(*region.text, "");
    EXPECT_EQ(region.confidence, 0.0f);
  }
}

TEST(Engine, ContinuesFromDetectionWithABoxOutsideTheImage) {
  const auto rendered = page();
  const InkBox& ink = rendered.ink[0];
  // Six pixels of margin around the ink make a box for the first line by hand, in place of one
  // from the detector.
  const float x0 = static_cast<float>(ink.x0 - 6), y0 = static_cast<float>(ink.y0 - 6);
  const float x1 = static_cast<float>(ink.x1 + 6), y1 = static_cast<float>(ink.y1 + 6);
  // The record supplies what the earlier stages would have produced, so the call starts at
  // cropping. The second box lies completely outside the 640 by 230 page and cannot be cropped.
  PrecomputedDetection detection;
  detection.working_image = rendered.image;
  detection.text_boxes = {
      BoundingBox{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}},
      BoundingBox{{{5000, 5000}, {5100, 5000}, {5100, 5030}, {5000, 5030}}},
  };
  // The angle is carried into the result and does not turn the image: the upright working image is
  // still read correctly below.
  detection.orientation_angle = 90.0f;
  detection.input_img = base::share(rendered.image);
  // The FF byte makes this path invalid UTF-8. The result's path is text, so the byte comes back
  // as the replacement character.
  detection.input_path = "page\xFF.png";
  detection.index = 7;

  const auto result = continue_from_detection(engine(), detection);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->text_regions.size(), 2u);
  EXPECT_EQ(result->total_text_boxes, 2u);
  EXPECT_EQ(result->index, 7u);
  EXPECT_EQ(result->orientation_angle, 90.0f);
  EXPECT_EQ(*result->input_path, "page\xEF\xBF\xBD.png");
  ASSERT_NE(result->text_regions[0].text, nullptr);
  EXPECT_EQ(without_spaces(*result->text_regions[0].text), without_spaces(kLines[0].text));
  // The lost region keeps its place and its coordinates, so regions still line up with the given
  // boxes.
  EXPECT_EQ(result->text_regions[1].bounding_box, detection.text_boxes[1]);
  // The sum is checked because the outside box may be counted at either step, but must be counted
  // once.
  EXPECT_EQ(result->failed_crops + result->failed_recognitions, 1u) << "the outside box is lost, not the image";
}

TEST(Engine, FileInputsCarryTheirPath) {
  const fs::path missing = fs::temp_directory_path() / "vornocr_no_such_image.png";
  const auto result = process_single_image(engine(), ImageInput{ImageInput::Path{missing}}, 0, ImageRunContext{});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<VORNOCRError::ImageLoad>());

  const base::SharedRgbImage image = base::share(test_support::render_text(200, 60, std::vector<TextLine>{}).image);
  const auto named = process_single_image(engine(), ImageInput{ImageInput::Shared{image, "shot"}}, 3, ImageRunContext{});
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(*named->input_path, "shot");
  EXPECT_EQ(named->index, 3u);
  // Comparing pointers shows that a shared image travels through the pipeline without a copy of
  // its pixels.
  EXPECT_EQ(named->input_img.get(), image.get());

  // Starting at cropping without a detection record: nothing detected, nothing recognised.
  ImageRunContext late;
  // Detection comes before cropping, so this start leaves it out, and with no boxes the later
  // stages have nothing to work on. The call still succeeds, although the page contains text.
  late.start_stage = PipelineStage::Cropping;
  const auto rendered = page();
  const auto skipped =
      process_single_image(engine(), ImageInput{ImageInput::Image{&rendered.image}}, 0, std::move(late));
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->text_regions.empty());
  EXPECT_EQ(skipped->total_text_boxes, 0u);
}

// ---- Construction --------------------------------------------------------------------------------

std::vector<std::string> messages_of(const base::log::ScopedCapture& capture, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& event : capture.events()) {
    // Keeps the messages of one target in the order they were captured. The level test drops the
    // more detailed levels, so added debug output does not change the counts below.
    if (event.target == target && event.level <= base::log::Level::Info) out.push_back(event.message);
  }
  return out;
}

TEST(EngineConstruction, DefaultConfigurationLogsItsSteps) {
  // The capture has to exist before the build, since it collects the events logged while it is in
  // scope.
  base::log::ScopedCapture capture("info");
  auto built = build(VORNOCRBuilder(det_model(), rec_model(), dictionary()));
  ASSERT_TRUE(built) << built.error().message();
  const auto messages = messages_of(capture, "vorn_ocr::pipeline::vornocr");
  // The exact count also shows that the disabled components announce nothing.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(messages[0].starts_with("Initializing VORNOCR pipeline with config: VORNOCRConfig")) << messages[0];
  EXPECT_EQ(messages[1], "Initializing text detector");
  EXPECT_EQ(messages[2], "Initializing text recognizer");
  EXPECT_EQ(messages[3], "VORNOCR pipeline initialized successfully");
  // A component that is not enabled is a null pointer, so callers must check before using it.
  EXPECT_EQ(built->doc_orientation_classifier(), nullptr);
  EXPECT_EQ(built->doc_rectifier(), nullptr);
  EXPECT_EQ(built->text_line_classifier(), nullptr);
  EXPECT_EQ(built->stats(), PipelineStats{});
}

TEST(EngineConstruction, FailuresStopAtTheFirstError) {
  const fs::path missing_dict = fs::temp_directory_path() / "vornocr_missing_keys.txt";
  VORNOCRConfig missing_line_record(det_model(), rec_model(), dictionary());
  // The flag is switched on but no record is given, which is a different error from a record
  // without a model path.
  missing_line_record.use_textline_orientation = true;
  VORNOCRConfig missing_det_path(det_model(), rec_model(), dictionary());
  missing_det_path.detection.common.model_path.reset();
  VORNOCRConfig missing_rec_path(det_model(), rec_model(), dictionary());
  missing_rec_path.recognition.common.model_path.reset();
  VORNOCRConfig orientation_without_path(det_model(), rec_model(), dictionary());
  orientation_without_path.use_doc_orientation_classify = true;
  // Creates a record with default values, so the component is configured but its model path is
  // still unset.
  orientation_without_path.orientation.emplace();
  VORNOCRConfig rectifier_without_record(det_model(), rec_model(), dictionary());
  rectifier_without_record.use_doc_unwarping = true;
  // A disabled component is never checked.
  VORNOCRConfig disabled_but_broken(det_model(), rec_model(), missing_dict);
  // The broken record is left disabled, so the error reported for this case is the missing
  // dictionary.
  disabled_but_broken.orientation.emplace();

  // The expected event count tells how far construction got. Without a detection path it ends
  // after the configuration line and the detector's line, which makes 2; without a recognition
  // path or dictionary the recognizer's line is added, which makes 3.
  const struct {
    const char* name;
    VORNOCRConfig config;
    std::string message;
    std::size_t info_events;
  } cases[] = {
      {"line record", missing_line_record, "configuration: Text line orientation config not specified", 2},
      {"det path", missing_det_path, "configuration: Text detection model path not specified", 2},
      {"rec path", missing_rec_path, "configuration: Text recognition model path not specified", 3},
      {"orientation path", orientation_without_path,
       "configuration: Document orientation classification model path not specified", 2},
      {"rectifier record", rectifier_without_record, "configuration: Document rectification config not specified", 2},
      {"dictionary", disabled_but_broken,
       "configuration: Failed to load character dictionary from " + missing_dict.string() +
           ": No such file or directory",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::log::ScopedCapture capture("info");
    // The capture above is created anew for each case, so events of an earlier case do not add to
    // this count.
    const auto built = VORNOCR::create(c.config);
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().is<VORNOCRError::ConfigError>());
    EXPECT_EQ(built.error().message(), c.message);
    // Nothing is logged after the failure.
    const auto messages = messages_of(capture, "vorn_ocr::pipeline::vornocr");
    EXPECT_EQ(messages.size(), c.info_events);
  }
}

// The pool is sized once per process, so this runs in a process of its own (see the thread pool's
// test), which exits with 0 only when every step held.
TEST(EngineConstruction, ThreadPoolIsConfiguredByTheFirstConstructionOnly) {
  // In this style the child process runs the test binary again from its start instead of
  // continuing from a fork, so a pool already sized by earlier tests is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto fail = [](const char* what) {
          std::fprintf(stderr, "%s\n", what);
          // Leaves the child process with a code other than 0, which fails the expectation in the
          // parent; the line printed before it names the step.
          std::exit(1);
        };
        base::log::ScopedCapture capture("debug");
        VORNOCRConfig first(det_model(), rec_model(), fs::temp_directory_path() / "vornocr_missing_keys.txt");
        first.parallel_policy.max_threads = 4;
        // The dictionary is missing: construction fails after the pool step.
        if (VORNOCR::create(first)) fail("the first construction did not fail");
        if (capture.count(base::log::Level::Debug, "global thread pool") != 1) {
          // One debug event is expected even though construction failed, because the pool is set
          // up before the dictionary is read.
          fail("the first construction did not size the pool");
        }
        capture.clear();

        VORNOCRConfig second(det_model(), rec_model(), dictionary());
        second.parallel_policy.max_threads = 2;
        if (!VORNOCR::create(second)) fail("the second construction failed");
        if (capture.count(base::log::Level::Debug, "global thread pool") != 0) {
          // The second configuration asks for 2 threads, but the pool already exists with the
          // first one's 4, so the setting must pass without another sizing event and without an
          // error.
          fail("the second construction sized the pool");
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn_ocr::pipeline::vornocr
