#include "ocr_engine/predictors/text_rec.hpp"

#include <gtest/gtest.h>


#include "base/log.hpp"
#include "common/test_data.hpp"
#include "ocr_engine/pipeline/vornocr/dictionary.hpp"
#include "ocr_engine/utils/transform.hpp"

namespace vorn_ocr::predictors {
namespace {

std::filesystem::path rec_model() { return test_support::models_dir() / "ch_PP-OCRv4_rec_infer.onnx"; }

// The dictionary as the engine loads it.
std::vector<std::string> dictionary_lines() {
  return vorn_ocr::pipeline::vornocr::load_character_dict(test_support::models_dir() / "ppocr_keys_v1.txt").value();
}

TextRecPredictorConfig config_with_dictionary() {
  TextRecPredictorConfig config;
  config.character_dict = dictionary_lines();
  return config;
}

// One rendered line cut out around its ink with a small margin.
base::RgbImage rendered_line(const std::string& text) {
  const test_support::TextLine line{text, 10, 44, 32};
  const auto rendered = test_support::render_text(40 + 24 * static_cast<std::uint32_t>(text.size()), 64,
                                                  std::span<const test_support::TextLine>(&line, 1));
  const auto& ink = rendered.ink.at(0);
  const auto x0 = static_cast<std::uint32_t>(std::max(ink.x0 - 6, 0));
  const auto y0 = static_cast<std::uint32_t>(std::max(ink.y0 - 6, 0));
  const auto x1 = std::min(static_cast<std::uint32_t>(ink.x1 + 6), rendered.image.width());
  const auto y1 = std::min(static_cast<std::uint32_t>(ink.y1 + 6), rendered.image.height());
  return utils::copy_region(rendered.image, x0, y0, x1, y1);
}

TEST(TextRecPredictorRealModel, RecognisesRenderedLines) {
  base::log::ScopedCapture capture("warn");
  auto predictor = TextRecPredictor::create(config_with_dictionary(), rec_model());
  ASSERT_TRUE(predictor) << predictor.error().message();
  // The real dictionary matches the model: no class-count warning.
  EXPECT_EQ(capture.count(base::log::Level::Warn, "classes"), 0u);

  for (const std::string text : {"HELLO WORLD", "0123456789", "3.14, 42!", "(a+b)=c?"}) {
    const base::RgbImage line = rendered_line(text);
    const auto result = predictor->predict({line});
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(result->texts.size(), 1u);
    EXPECT_EQ(*result->texts[0], text);
    EXPECT_GT(result->scores[0], 0.8f) << text;
    ASSERT_EQ(result->input_images.size(), 1u);
    EXPECT_EQ(*result->input_images[0], line);  // the images as given, not resized
    EXPECT_EQ(*result->input_names.at(0), "in_memory_0");
  }
}

TEST(TextRecPredictorRealModel, BatchesAndTheirFailures) {
  auto predictor = TextRecPredictor::create(config_with_dictionary(), rec_model());
  ASSERT_TRUE(predictor) << predictor.error().message();

  const auto empty = predictor->predict({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->texts.empty());
  EXPECT_EQ(predictor->inference().runs_started(), 0u);

  // 100 x 32 and 100 x 40 resize to 150 x 48 and 120 x 48: the normaliser refuses the batch.
  const auto mixed = predictor->predict({base::RgbImage(100, 32), base::RgbImage(100, 40)});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(),
            "invalid input: All images in batch must have the same dimensions. Image 0: 150x48, Image 1: 120x48");
  EXPECT_EQ(predictor->inference().runs_started(), 0u);

  // 100 x 32 and 150 x 48 both become 150 x 48: one run, one text each.
  const auto same = predictor->predict({base::RgbImage(100, 32), base::RgbImage(150, 48)});
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->texts.size(), 2u);
  EXPECT_EQ(same->indices, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(predictor->inference().runs_started(), 1u);
}

// The recognition stage hands the recogniser lines up to its widest piece whole: such a line, close
// to 1600 columns at the model's height, is read exactly, in one run, at its own scale.
TEST(TextRecPredictorRealModel, ReadsALineAsWideAsItsWidestPieceInOneRun) {
  auto predictor = TextRecPredictor::create(config_with_dictionary(), rec_model());
  ASSERT_TRUE(predictor) << predictor.error().message();
  const std::string text = "The update-passwd tool keeps the entries in these master files in sync on all systems";
  const base::RgbImage line = rendered_line(text);
  ASSERT_LE(line.width(), predictor->widest_piece(line.height()));
  const std::uint32_t model_width = predictor->resize().target_width(line.width(), line.height());
  ASSERT_GT(model_width, 1400u);
  ASSERT_LE(model_width, TextRecPredictor::kWidestPieceInput);

  const auto result = predictor->predict({line});
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->texts.size(), 1u);
  EXPECT_EQ(*result->texts[0], text);
  EXPECT_EQ(predictor->inference().runs_started(), 1u);
}

TEST(TextRecPredictorConstruction, ConfigurationErrorsAndMismatchWarning) {
  TextRecPredictorConfig zero_shape;
  zero_shape.model_input_shape = std::array<std::size_t, 3>{3, 48, 0};
  const auto refused = TextRecPredictor::create(zero_shape, rec_model());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "configuration: invalid configuration: Model input shape dimensions must be greater than 0");

  const auto missing = TextRecPredictor::create({}, rec_model().parent_path() / "no_such_model.onnx");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("configuration: model path does not exist: "));

  // The default 38-entry table does not fit a 6625-class model: one warning at construction.
  base::log::ScopedCapture capture("warn");
  const auto mismatched = TextRecPredictor::create({}, rec_model());
  ASSERT_TRUE(mismatched) << mismatched.error().message();
  EXPECT_EQ(mismatched->decoder().characters().size(), 38u);
  EXPECT_EQ(capture.count(base::log::Level::Warn, "has 6625 classes but the dictionary gives 38"), 1u);
}

}  // namespace
}  // namespace vorn_ocr::predictors
