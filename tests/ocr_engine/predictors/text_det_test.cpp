/*
 * Tests the text detector from its settings to the boxes it finds. Validation and limit resolution
 * are checked on the configuration and on freshly created detectors, while preprocessing,
 * postprocessing and prediction share one detector that is built on first use. Postprocessing gets
 * a synthetic score map, so thresholds and box coordinates can be worked out by hand. A last test
 * runs the real model on rendered text and compares the boxes with the ink of each line.
 */
#include "ocr_engine/predictors/text_det.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_data.hpp"

namespace vorn_ocr::predictors {
namespace {

std::filesystem::path det_model() { return test_support::models_dir() / "ch_PP-OCRv4_det_infer.onnx"; }

// One detector for every test that only needs some detector.
const TextDetPredictor& shared_detector() {
  // The static is initialised once, on the first call, so the model is loaded a single time. There
  // is no detector to return a reference to if creation fails, so the message is recorded and the
  // program aborts.
  static const TextDetPredictor detector = [] {
    auto created = TextDetPredictor::create({}, det_model());
    if (!created) {
      ADD_FAILURE() << created.error().message();
      std::abort();
    }
    return std::move(*created);
  }();
  return detector;
}

TEST(TextDetPredictorConfig, ValidationOrderAndMessages) {
  struct Case {
    std::string label;
    TextDetPredictorConfig config;
    std::string expected;  // empty: valid
  };
  // Sets an existing model path first, so that the common check passes and the detector's own
  // rules are reached.
  const auto with = [](auto set) {
    TextDetPredictorConfig config;
    config.common.model_path = test_support::models_dir() / "ch_PP-OCRv4_det_infer.onnx";
    set(config);
    return config;
  };
  // The thresholds accept both 0 and 1. NaN needs its own case: it is neither below 0 nor above 1,
  // so a check written as those two comparisons would let it through.
  const Case cases[] = {
      {"defaults", with([](auto&) {}), ""},
      {"bounds included", with([](auto& c) {
         c.thresh = 0.0f;
         c.box_thresh = 1.0f;
       }),
       ""},
      {"thresh", with([](auto& c) { c.thresh = 1.01f; }), "threshold must be between 0 and 1, got 1.01"},
      {"thresh NaN", with([](auto& c) { c.thresh = std::numeric_limits<float>::quiet_NaN(); }),
       "threshold must be between 0 and 1, got NaN"},
      {"box thresh", with([](auto& c) { c.box_thresh = -0.2f; }), "box threshold must be between 0 and 1, got -0.2"},
      {"unclip", with([](auto& c) { c.unclip_ratio = 0.0f; }), "unclip ratio must be greater than 0, got 0"},
      {"max side", with([](auto& c) { c.max_side_limit = 0u; }), "max side limit must be greater than 0, got 0"},
      {"side len", with([](auto& c) { c.limit_side_len = 0u; }), "limit side length must be greater than 0, got 0"},
      {"input shape", with([](auto& c) {
         c.input_shape = std::array<std::uint32_t, 3>{3, 0, 640};
       }),
       "Input shape dimensions must be greater than 0, got (3, 0, 640)"},
      {"first failure wins", with([](auto& c) {
         // Both fields are invalid; the threshold is checked before the shape, so its message is
         // the one returned.
         c.thresh = 1.5f;
         c.input_shape = std::array<std::uint32_t, 3>{0, 0, 0};
       }),
       "threshold must be between 0 and 1, got 1.5"},
  };
  for (const auto& c : cases) {
    const auto result = validate(c.config);
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << c.label;
      continue;
    }
    ASSERT_FALSE(result) << c.label;
    const auto* invalid = result.error().get_if<ConfigValidationError::InvalidConfig>();
    ASSERT_NE(invalid, nullptr) << c.label;
    EXPECT_EQ(invalid->message, c.expected) << c.label;
  }

  // The common check comes first; construction reports failures as ConfigError.
  TextDetPredictorConfig missing;
  // The threshold is wrong as well, yet the missing path must be what is reported.
  missing.thresh = 2.0f;
  missing.common.model_path = "/nonexistent/det.onnx";
  EXPECT_TRUE(validate(missing).error().get_if<ConfigValidationError::ModelPathNotFound>());
  TextDetPredictorConfig bad;
  bad.thresh = 1.01f;
  const auto created = TextDetPredictor::create(bad, det_model());
  ASSERT_FALSE(created);
  // Creation wraps the validation error: the type becomes ConfigError and the text gains the
  // prefix "invalid configuration: ".
  const auto* config_error = created.error().get_if<VORNOCRError::ConfigError>();
  ASSERT_NE(config_error, nullptr);
  EXPECT_EQ(config_error->message, "invalid configuration: threshold must be between 0 and 1, got 1.01");
}

TEST(TextDetPredictor, ResolvesLimitsFromTheModelName) {
  struct Case {
    std::optional<std::string> name;
    std::uint32_t side;
    LimitType type;
  };
  // The name is matched with its exact case: the lower-case spelling gets the same limits as no
  // name at all, a minimum side of 736.
  const Case cases[] = {{"PP-OCRv4_mobile_det", 960, LimitType::Max},
                        {"pp-ocrv4_mobile_det", 736, LimitType::Min},
                        {std::nullopt, 736, LimitType::Min}};
  for (const auto& c : cases) {
    TextDetPredictorConfig config;
    config.common.model_name = c.name;
    auto detector = TextDetPredictor::create(config, det_model());
    ASSERT_TRUE(detector) << detector.error().message();
    EXPECT_EQ(detector->options().limit_side_len, c.side);
    EXPECT_EQ(detector->options().limit_type, c.type);
    EXPECT_EQ(detector->options().max_side_limit, 4000u);
    // The threshold stays unset in the options, which leaves the default to be filled in during
    // postprocessing.
    EXPECT_FALSE(detector->options().thresh);
    const auto& db = detector->db_postprocess();
    EXPECT_EQ(db.max_candidates, 1000u);
    // These stored values are not the ones used when postprocess gets no options: a region scoring
    // 0.65 passes there, which 0.7 would reject.
    EXPECT_EQ(db.box_thresh, 0.7f);
    EXPECT_EQ(db.unclip_ratio, 2.0f);
  }
  TextDetPredictorConfig configured;
  configured.limit_side_len = 320;
  configured.limit_type = LimitType::ResizeLong;
  configured.max_side_limit = 1000;
  configured.input_shape = std::array<std::uint32_t, 3>{3, 48, 320};
  auto detector = TextDetPredictor::create(configured, det_model());
  ASSERT_TRUE(detector);
  EXPECT_EQ(detector->options().limit_type, LimitType::ResizeLong);
  // From {3, 48, 320} the last two values become the resize target, in the same order; the leading
  // 3 is not part of it.
  const auto target = detector->preprocessor().resize().target_size;
  ASSERT_TRUE(target);
  EXPECT_EQ(target->first, 48u);
  EXPECT_EQ(target->second, 320u);

  EXPECT_TRUE(TextDetPredictor::create({}, "/nonexistent/det.onnx").error().is<VORNOCRError::ConfigError>());
}

TEST(TextDetPredictor, PreprocessingLimitsAndNormalisationFailure) {
  const TextDetPredictor& detector = shared_detector();
  const auto same = detector.preprocess({base::RgbImage(100, 60), base::RgbImage(100, 60)}, std::nullopt);
  ASSERT_TRUE(same);
  // Min 736: the shorter side becomes 736.
  EXPECT_EQ(same->tensor.shape(), (Shape<4>{2, 3, 736, 1216}));
  ASSERT_EQ(same->shapes.size(), 2u);

  TextDetOptions smaller;
  smaller.limit_side_len = 64;
  const auto overridden = detector.preprocess({base::RgbImage(100, 60)}, smaller);
  ASSERT_TRUE(overridden);
  // The passed options replace the detector's limit for this call: 100 * 64 / 60 is about 106.7,
  // which becomes 96 = 3 * 32.
  EXPECT_EQ(overridden->tensor.shape(), (Shape<4>{1, 3, 64, 96}));

  // With equal heights, the 200-pixel image still ends up wider than the 96 of the first, so the
  // two cannot be stacked into one tensor. The reported input shape {2} is the number of images.
  const auto mixed = detector.preprocess({base::RgbImage(100, 60), base::RgbImage(200, 60)}, smaller);
  ASSERT_FALSE(mixed);
  const auto* error = mixed.error().get_if<VORNOCRError::ModelInference>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->model_name, "TextDetection");
  EXPECT_EQ(error->operation, "preprocessing_normalization");
  EXPECT_EQ(error->batch_index, 0u);
  EXPECT_EQ(error->input_shape, (std::vector<std::size_t>{2}));
  EXPECT_EQ(error->context, "Normalization failed in TDPreprocessor");
  EXPECT_NE(mixed.error().source(), nullptr);
}

// [1, 1, 32, 32] output holding one block of `value` at columns 10..19, rows 10..14.
core::Array4 block_map(float value) {
  std::vector<float> data(32 * 32, 0.0f);
  // Both bounds are included, so the block is 10 columns by 5 rows in a row-major map; the
  // remaining cells stay 0.
  for (std::size_t y = 10; y <= 14; ++y)
    for (std::size_t x = 10; x <= 19; ++x) data[y * 32 + x] = value;
  return core::Array4::from_vec({1, 1, 32, 32}, std::move(data)).value();
}

TEST(TextDetPredictor, PostprocessThresholdDefaultsAndOverrides) {
  const TextDetPredictor& detector = shared_detector();
  // There is one shape entry per image. The tensor stays empty because postprocess receives the
  // map as its own argument.
  TDPreprocessor::Output pre{{{32, 32, 1, 1}}, {}};
  core::traits::BatchData batch{core::traits::in_memory_image_names(0, 1), {0}};
  const auto run = [&](float value, const TextDetPredictor::Options& options) {
    auto result = detector.postprocess(block_map(value), pre, batch, {base::RgbImage(32, 32)}, options);
    EXPECT_TRUE(result);
    // On failure it returns 99, which matches none of the expected counts.
    return result ? result->boxes.at(0).size() : 99u;
  };
  // Defaults 0.3 / 0.6 / 1.5: the worked example's box, and a 0.65 region passes 0.6 (not 0.7).
  const auto example = detector.postprocess(block_map(0.9f), pre, batch, {base::RgbImage(32, 32)}, std::nullopt);
  ASSERT_TRUE(example);
  ASSERT_EQ(example->boxes.size(), 1u);
  ASSERT_EQ(example->boxes[0].size(), 1u);
  // The outline runs from 10 to 19 and from 10 to 14, so it measures 9 x 4 with area 36 and
  // perimeter 26. It grows by 36 * 1.5 / 26 = 2.0769 on each side, which gives 10 - 2.0769 =
  // 7.9231 on the left and 14 + 2.0769 = 16.0769 at the bottom.
  EXPECT_NEAR(example->boxes[0][0].points[0].x, 7.9230766f, 1e-4f);
  EXPECT_NEAR(example->boxes[0][0].points[2].y, 16.076923f, 1e-4f);
  EXPECT_EQ(*example->input_names[0], "in_memory_0");
  EXPECT_EQ(example->input_images[0]->width(), 32u);
  EXPECT_EQ(run(0.65f, std::nullopt), 1u);
  EXPECT_EQ(run(0.45f, std::nullopt), 0u);  // foreground at 0.3, but scores below 0.6

  TextDetOptions only_thresh;
  only_thresh.thresh = 0.5f;
  // At 0.5 the block is not even foreground, so there is no region left to score.
  EXPECT_EQ(run(0.45f, only_thresh), 0u);
  EXPECT_EQ(run(0.65f, only_thresh), 1u);  // box_thresh stays 0.6
  TextDetOptions low_box;
  low_box.box_thresh = 0.4f;
  // Foreground at the default 0.3, and its score of 0.45 now exceeds the lowered box threshold.
  EXPECT_EQ(run(0.45f, low_box), 1u);

  // An output with fewer maps than images is an error, not a read past the end.
  TDPreprocessor::Output two{{{32, 32, 1, 1}, {32, 32, 1, 1}}, {}};
  EXPECT_FALSE(detector.postprocess(block_map(0.9f), two, batch, {}, std::nullopt));
}

TEST(TextDetPredictorRealModel, OneBoxPerRenderedLine) {
  const std::vector<test_support::TextLine> lines = {
      {"Ulmaren translates the screen", 40, 120, 32},
      {"second line of text 12345", 40, 330, 32},
      {"THE THIRD LINE", 40, 540, 32},
  };
  // 736 pixels high: the detector's default Min limit leaves the size as it is.
  const auto rendered = test_support::render_text(800, 736, lines);
  const auto result = shared_detector().predict({rendered.image});
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->boxes.size(), 1u);
  const auto& boxes = result->boxes[0];
  ASSERT_EQ(boxes.size(), lines.size());
  ASSERT_EQ(result->scores[0].size(), lines.size());
  // Boxes come in scan order: top line first. Each box covers its line's ink.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& ink = rendered.ink[i];
    const auto& p = boxes[i].points;
    ASSERT_EQ(p.size(), 4u);
    // Point 0 is the top-left corner and point 2 the bottom-right. A box may fall short of the ink
    // by up to 4 pixels per side; a box that is too large is not caught here.
    EXPECT_LE(p[0].x, static_cast<float>(ink.x0) + 4.0f) << i;
    EXPECT_GE(p[2].x, static_cast<float>(ink.x1) - 4.0f) << i;
    EXPECT_LE(p[0].y, static_cast<float>(ink.y0) + 4.0f) << i;
    EXPECT_GE(p[2].y, static_cast<float>(ink.y1) - 4.0f) << i;
    EXPECT_GE(result->scores[0][i], 0.6f) << i;
  }
  EXPECT_EQ(result->input_images[0]->width(), 800u);

  // No images: no model run, an empty result.
  const auto empty = shared_detector().predict({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->boxes.empty());
}

}  // namespace
}  // namespace vorn_ocr::predictors
