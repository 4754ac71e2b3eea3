/*
 * Checks the recognition stage from crop slots to texts: crops are grouped, each group goes to the
 * recogniser, and the answers return to the slots they came from. Fake recognisers write an
 * image's size and corner colour into its text, which shows what they were given and where the
 * answer ended up. An empty slot, a failed group, a missing answer or a dropped crop all leave an
 * empty text and score 0, but only the last three count as failures. Other tests cover parallel
 * groups, half turns and wide lines read in pieces.
 */
#include "ocr_engine/pipeline/stages/recognition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <limits>
#include <set>

#include "base/log.hpp"
#include "ocr_engine/utils/image_ops.hpp"

namespace vorn_ocr::pipeline::stages {
namespace {

// Reads each image as "<width>x<height>:<red of the top-left pixel>", score = red / 100. Groups whose
// images have the widths in `failing_widths` fail; `drop_last` returns one text fewer than images.
class FakeRecognizer final : public TextRecognizer {
 public:
  std::set<std::uint32_t> failing_widths;
  bool drop_last = false;
  // The default is so large that no line is cut into pieces; a test lowers it to force cutting.
  std::uint32_t widest = std::numeric_limits<std::uint32_t>::max();
  // Mutable because predict is const, yet the tests need to count its calls.
  mutable std::size_t runs = 0;

  [[nodiscard]] std::uint32_t widest_unsqueezed(std::uint32_t /*height*/) const override { return widest; }

  OcrResult<TextRecResult> predict(std::vector<base::RgbImage> images) const override {
    ++runs;
    TextRecResult result;
    for (const base::RgbImage& image : images) {
      // One image of a failing width fails the whole call, so texts already gathered for that
      // group are lost as well.
      if (failing_widths.contains(image.width())) {
        return std::unexpected(VORNOCRError::invalid_input("fake failure"));
      }
      const std::uint8_t red = image.pixel(0, 0)[0];
      result.texts.push_back(std::make_shared<const std::string>(
          base::format("{}x{}:{}", image.width(), image.height(), red)));
      result.scores.push_back(static_cast<float>(red) / 100.0f);
    }
    // Only the texts get shorter, so the scores end up one entry longer and the two lists no
    // longer match.
    if (drop_last && !result.texts.empty()) result.texts.pop_back();
    return result;
  }
};

// The red value tells apart tiles of equal size, which share a group.
base::RgbImage tile(std::uint32_t width, std::uint32_t height, std::uint8_t red) {
  base::RgbImage image = utils::solid_canvas(width, height, {red, 0, 0});
  return image;
}

std::vector<std::string> texts_of(const RecognitionStageResult& result) {
  std::vector<std::string> out;
  // Each slot must hold a string, if only an empty one, because the pointer is dereferenced
  // without a check.
  for (const auto& text : result.texts) out.push_back(*text);
  return out;
}

const std::string& info(const StageMetrics& metrics, std::string_view key) {
  static const std::string missing = "<missing>";
  const std::string* value = metrics.find_info(key);
  return value ? *value : missing;
}

// The recogniser must not be called without crops, but the metrics still name the grouping
// strategy.
TEST(RecognitionStage, NoSlots) {
  FakeRecognizer recognizer;
  const auto result = RecognitionStage{}.process({}, std::nullopt, recognizer, {});
  EXPECT_TRUE(result.data.texts.empty());
  EXPECT_TRUE(result.data.scores.empty());
  EXPECT_EQ(result.metrics.success_count, 0u);
  EXPECT_EQ(result.metrics.failure_count, 0u);
  EXPECT_EQ(info(result.metrics, "text_regions"), "0");
  EXPECT_EQ(info(result.metrics, "stage"), "recognition");
  EXPECT_EQ(info(result.metrics, "grouping_strategy"), "exact_dimensions");
  EXPECT_EQ(recognizer.runs, 0u);
}

// Slots 0 and 3 share one size and slots 1 and 4 another, so five slots take two calls. The empty
// slot 2 counts as a success: nothing failed there.
TEST(RecognitionStage, ResultsGoBackToTheirSlots) {
  FakeRecognizer recognizer;
  const Crops crops{tile(20, 10, 1), tile(30, 10, 2), std::nullopt, tile(20, 10, 4), tile(30, 10, 5)};
  const auto result = RecognitionStage{}.process(crops, std::nullopt, recognizer, {});
  EXPECT_EQ(recognizer.runs, 2u);
  EXPECT_EQ(texts_of(result.data),
            (std::vector<std::string>{"20x10:1", "30x10:2", "", "20x10:4", "30x10:5"}));
  EXPECT_EQ(result.data.scores, (std::vector<float>{0.01f, 0.02f, 0.0f, 0.04f, 0.05f}));
  EXPECT_EQ(result.data.failed_recognitions, 0u);
  EXPECT_EQ(result.metrics.success_count, 5u);
  EXPECT_EQ(info(result.metrics, "text_regions"), "5");
}

// A recogniser with two sessions: each call waits (up to a generous limit) until a second call is
// running too, and records the most calls seen at once. Images 50 pixels wide fail.
class TwoSessionRecognizer final : public TextRecognizer {
 public:
  // Guards both counters, since two predict calls are expected to overlap.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  mutable std::size_t running = 0;
  mutable std::size_t most_running = 0;

  // Tells the stage that it may have two groups in progress at a time.
  std::size_t concurrent_runs() const override { return 2; }

  OcrResult<TextRecResult> predict(std::vector<base::RgbImage> images) const override {
    {
      std::unique_lock lock(mutex);
      most_running = std::max(most_running, ++running);
      changed.notify_all();
      // Waits on the highest count, not the current one. After two calls have met, one may finish
      // before the other wakes, and a test of running would then keep the second waiting. If the
      // stage never overlaps calls, the time limit ends the wait and the test fails instead of
      // hanging.
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return most_running >= 2; });
      --running;
    }
    if (images.front().width() == 50) return std::unexpected(VORNOCRError::invalid_input("fake failure"));
    TextRecResult result;
    for (const base::RgbImage& image : images) {
      result.texts.push_back(std::make_shared<const std::string>(base::format("{}:{}", image.width(), image.pixel(0, 0)[0])));
      result.scores.push_back(1.0f);
    }
    return result;
  }
};

TEST(RecognitionStage, GroupsRunAtOnceWhenTheRecognizerHasSessionsForThem) {
  TwoSessionRecognizer recognizer;
  // The widths 20, 30, 50 and 40 form four groups for two sessions, so the highest count has to be
  // exactly 2. The failing group of width 50 must not disturb the others, and texts return to
  // their slots whichever group finishes first.
  const Crops crops{tile(20, 10, 1), tile(30, 10, 2), std::nullopt, tile(50, 10, 3), tile(20, 10, 4), tile(40, 10, 5)};
  const auto result = RecognitionStage{}.process(crops, std::nullopt, recognizer, {});
  EXPECT_EQ(recognizer.most_running, 2u);
  EXPECT_EQ(texts_of(result.data), (std::vector<std::string>{"20:1", "30:2", "", "", "20:4", "40:5"}));
  EXPECT_EQ(result.data.failed_recognitions, 1u);
  EXPECT_EQ(result.metrics.success_count, 5u);
  EXPECT_EQ(result.metrics.failure_count, 1u);
}

// Width 30 covers slots 1 and 4, so one failed call costs two results. The three successes are the
// two read crops and the empty slot. The warning lists slot numbers, not positions within the
// group.
TEST(RecognitionStage, FailingGroupIsAbsorbedAndCounted) {
  base::log::ScopedCapture capture("warn");
  FakeRecognizer recognizer;
  recognizer.failing_widths = {30};
  const Crops crops{tile(20, 10, 1), tile(30, 10, 2), std::nullopt, tile(20, 10, 4), tile(30, 10, 5)};
  const auto result = RecognitionStage{}.process(crops, std::nullopt, recognizer, {});
  EXPECT_EQ(texts_of(result.data), (std::vector<std::string>{"20x10:1", "", "", "20x10:4", ""}));
  EXPECT_EQ(result.data.scores[1], 0.0f);
  EXPECT_EQ(result.data.failed_recognitions, 2u);
  EXPECT_EQ(result.metrics.success_count, 3u);
  EXPECT_EQ(result.metrics.failure_count, 2u);
  EXPECT_EQ(capture
                .with_message("Text recognition failed for batch 'exact_10x30' of 2 images (indices: [1, 4]): text "
                              "recognition batch 'exact_10x30' failed: invalid input: fake failure (affected "
                              "indices: [1, 4])")
                .size(),
            1u);
}

// The pair of equal tiles gets one text back and the single tile gets none, so slots 1 and 2 are
// lost. Each group logs its own warning, which makes two.
TEST(RecognitionStage, ShortResultsCountAsFailures) {
  FakeRecognizer recognizer;
  recognizer.drop_last = true;
  const Crops crops{tile(20, 10, 1), tile(20, 10, 2), tile(30, 10, 3)};
  base::log::ScopedCapture capture("warn");
  const auto result = RecognitionStage{}.process(crops, std::nullopt, recognizer, {});
  EXPECT_EQ(texts_of(result.data), (std::vector<std::string>{"20x10:1", "", ""}));
  EXPECT_EQ(result.data.failed_recognitions, 2u);
  EXPECT_EQ(result.metrics.failure_count, 2u);
  EXPECT_EQ(capture.count(base::log::Level::Warn, "Text recognition returned"), 2u);
}

TEST(RecognitionStage, BucketingAndCollidingGroupNames) {
  FakeRecognizer recognizer;
  RecognitionStageConfig config;
  config.aspect_ratio_bucketing = AspectRatioBucketingConfig{
      {AspectRatioBucket{2.0f, 100.0f, {48, 320}, "wide"}}, {0, 0, 0}, false, 0};
  const Crops crops{tile(200, 50, 1), tile(60, 50, 2)};  // the second fits no bucket: exact fallback
  // With fallback off, the 60 x 50 crop makes bucketing give up for both crops. The first text
  // therefore shows 200x50 and not the bucket's 320x48, while the metrics still name the
  // configured strategy.
  const auto fallback = RecognitionStage{}.process(crops, std::nullopt, recognizer, config);
  EXPECT_EQ(texts_of(fallback.data), (std::vector<std::string>{"200x50:1", "60x50:2"}));
  EXPECT_EQ(info(fallback.metrics, "grouping_strategy"), "aspect_ratio_bucketing");

  // With fallback on, the second crop gets an exact group named exact_50x60, the same name as the
  // bucket. The exact group replaces the bucket, so slot 0 loses its crop and has to count as a
  // failure.
  config.aspect_ratio_bucketing->fallback_to_exact = true;
  config.aspect_ratio_bucketing->buckets[0].name = "exact_50x60";
  const auto collided = RecognitionStage{}.process(crops, std::nullopt, recognizer, config);
  EXPECT_EQ(texts_of(collided.data), (std::vector<std::string>{"", "60x50:2"}));
  EXPECT_EQ(collided.data.failed_recognitions, 1u);
  EXPECT_EQ(collided.metrics.failure_count, 1u);
}

TEST(RecognitionStage, TextLineCorrectionsBeforeRecognition) {
  FakeRecognizer recognizer;
  // Red 9 in the top-left corner only: a half turn moves it away, so the fake reads 0.
  base::RgbImage marked = tile(20, 10, 0);
  marked.pixel(0, 0)[0] = 9;
  // Two equal crops with angles 180 and 0: any difference between their texts comes from the turn.
  // It also shows that the turn happens before the recogniser sees the image.
  const Crops crops{marked, marked};
  const LineAngles angles{{180.0f, 0.0f}};
  RecognitionStageConfig config;
  config.use_textline_orientation = true;
  EXPECT_EQ(texts_of(RecognitionStage{}.process(crops, angles, recognizer, config).data),
            (std::vector<std::string>{"20x10:0", "20x10:9"}));
  // With the switch off, the angles are still passed in but must have no effect.
  config.use_textline_orientation = false;
  EXPECT_EQ(texts_of(RecognitionStage{}.process(crops, angles, recognizer, config).data),
            (std::vector<std::string>{"20x10:9", "20x10:9"}));
}

// A white line 20 high whose words are four black glyphs of two columns, one column apart; words
// four columns apart: 75 columns, word gaps at 13..16, 28..31, 43..46 and 58..61.
base::RgbImage five_words() {
  base::RgbImage image = utils::solid_canvas(75, 20, {255, 255, 255});
  for (std::uint32_t word = 0; word < 5; ++word) {
    for (std::uint32_t glyph = 0; glyph < 4; ++glyph) {
      // A word's glyphs start 3 columns apart and the words 15. Word 0 has glyphs at 2, 5, 8 and
      // 11, the last ending at column 12, and word 1 starts at 17.
      const std::uint32_t x0 = 2 + word * 15 + glyph * 3;
      for (std::uint32_t x = x0; x < x0 + 2; ++x) {
        // Blackens all three channels on rows 4 to 15. The margins stay white, so the corner pixel
        // that the fake reads is 255.
        for (std::uint32_t y = 4; y < 16; ++y) std::fill_n(image.pixel(x, y), 3, 0);
      }
    }
  }
  return image;
}

// The 75 column line exceeds the limit of 40, so it is cut at columns 30 and 60, inside the gaps
// 28..31 and 58..61. This gives widths of 30, 30 and 15, with whole words in each piece, and the
// texts are joined by one space. The pieces still count as one region in the metrics.
TEST(RecognitionStage, WideLinesAreReadInPiecesAndJoinedAtTheirWordSpaces) {
  FakeRecognizer recognizer;
  recognizer.widest = 40;
  const Crops crops{tile(20, 10, 7), five_words(), std::nullopt};
  const auto result = RecognitionStage{}.process(crops, std::nullopt, recognizer, {});
  EXPECT_EQ(texts_of(result.data),
            (std::vector<std::string>{"20x10:7", "30x20:255 30x20:255 15x20:255", ""}));
  EXPECT_EQ(result.data.scores, (std::vector<float>{0.07f, 2.55f, 0.0f}));  // the lowest of the pieces
  EXPECT_EQ(result.metrics.success_count, 3u);
  EXPECT_EQ(info(result.metrics, "text_regions"), "3");

  // A failing piece leaves its part of the line out.
  recognizer.failing_widths = {15};
  // The two pieces that were read are still joined, but the lowest score now includes the failed
  // piece, so the line's score drops to 0.
  const auto failed = RecognitionStage{}.process(crops, std::nullopt, recognizer, {});
  EXPECT_EQ(texts_of(failed.data), (std::vector<std::string>{"20x10:7", "30x20:255 30x20:255", ""}));
  EXPECT_EQ(failed.data.scores[1], 0.0f);

  // Lines that may be turned are read whole.
  recognizer.failing_widths.clear();
  // The switch alone is enough, even with no angles given: the line is read whole at 75 columns
  // despite the limit of 40. Pieces of an upside-down line, read from left to right, would come
  // out in reverse order.
  const auto turned = RecognitionStage{}.process(crops, std::nullopt, recognizer, {std::nullopt, true});
  EXPECT_EQ(texts_of(turned.data), (std::vector<std::string>{"20x10:7", "75x20:255", ""}));
}

}  // namespace
}  // namespace vorn_ocr::pipeline::stages
