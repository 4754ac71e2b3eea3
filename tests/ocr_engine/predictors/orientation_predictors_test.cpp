// The orientation classifiers and the document rectifier over tiny generated models, and the
// text-line classifier over the real one.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/test_data.hpp"
#include "ocr_engine/predictors/doc_orientation.hpp"
#include "ocr_engine/predictors/doctr_rectifier.hpp"
#include "ocr_engine/predictors/textline_orientation.hpp"
#include "ocr_engine/utils/image_ops.hpp"
#include "common/test_images.hpp"

namespace {

using vorn_ocr::core::DocOrientationClassifierConfig;
using vorn_ocr::core::DoctrRectifierPredictorConfig;
using vorn_ocr::core::TextLineClasPredictorConfig;
using vorn_ocr::predictors::ClassificationResult;
using vorn_ocr::predictors::DocOrientationClassifier;
using vorn_ocr::predictors::DoctrRectifierPredictor;
using vorn_ocr::predictors::TextLineClasPredictor;
using vorn_ocr::predictors::validate_rectifier_config;

std::filesystem::path fixture(const char* name) { return test_support::fixtures_dir() / name; }

// Compares label and name text by value, since the results hold shared strings.
std::vector<std::string> texts(const std::vector<vorn_ocr::SharedString>& shared) {
  std::vector<std::string> out;
  for (const auto& s : shared) out.push_back(*s);
  return out;
}

// The first channel varies along both axes, the second with y and the third with x, so a
// transposed image or swapped channels would show when bytes are compared.
base::RgbImage gradient(std::uint32_t width, std::uint32_t height) {
  return test_support::image_from(width, height,
                                  [](std::uint32_t x, std::uint32_t y) { return std::array<std::uint32_t, 3>{x * 7 + y, y * 5, 255 - x}; });
}

TEST(DocOrientationClassifier, ConstantScores) {
  // An empty configuration leaves topk and the input size to the classifier's own defaults, which
  // the next checks pin at 4 and 224 x 224.
  auto classifier = DocOrientationClassifier::create({}, fixture("ocr4_cls_doc_180.onnx"));
  ASSERT_TRUE(classifier.has_value()) << classifier.error().message();
  EXPECT_EQ(classifier->topk(), 4u);
  EXPECT_EQ(classifier->input_size(), (std::array<std::uint32_t, 2>{224, 224}));

  // Three different sizes can share one batch because the classifier brings them to its input size
  // first; the rectifier, in contrast, refuses mixed sizes.
  const std::vector<base::RgbImage> images{gradient(30, 20), gradient(7, 90), gradient(1, 1)};
  const auto result = classifier->predict(images);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(texts(result->input_names), (std::vector<std::string>{"in_memory_0", "in_memory_1", "in_memory_2"}));
  EXPECT_EQ(result->indices, (std::vector<std::size_t>{0, 1, 2}));
  ASSERT_EQ(result->input_images.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(*result->input_images[i], images[i]);  // unchanged, at their own size
    // Class 2 leads with 0.6, class 1 follows with 0.2, and classes 0 and 3 tie at 0.1, where the
    // lower id goes first. The same order has to hold in scores and label_names, which are
    // parallel to class_ids.
    EXPECT_EQ(result->class_ids[i], (std::vector<std::size_t>{2, 1, 0, 3}));
    EXPECT_EQ(result->scores[i], (std::vector<float>{0.6f, 0.2f, 0.1f, 0.1f}));
    EXPECT_EQ(texts(result->label_names[i]), (std::vector<std::string>{"180", "90", "0", "270"}));
  }
}

TEST(DocOrientationClassifier, TopkAndUnknownLabels) {
  DocOrientationClassifierConfig config;
  // With topk 1 each image gets a single entry. The best class of this model is 4, while the known
  // labels cover classes 0 to 3, so the name falls back to "Unknown(4)".
  config.topk = 1;
  auto classifier = DocOrientationClassifier::create(config, fixture("ocr4_cls_doc_five.onnx"));
  ASSERT_TRUE(classifier.has_value()) << classifier.error().message();
  const auto result = classifier->predict({gradient(4, 4)});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->class_ids, (std::vector<std::vector<std::size_t>>{{4}}));
  EXPECT_EQ(texts(result->label_names[0]), (std::vector<std::string>{"Unknown(4)"}));
}

TEST(DocOrientationClassifier, EmptyBatchAndEmptyRows) {
  // Creation succeeds with this model; that its rows hold no scores shows only once it has run.
  auto classifier = DocOrientationClassifier::create({}, fixture("ocr4_cls_empty.onnx"));
  ASSERT_TRUE(classifier.has_value()) << classifier.error().message();
  // No images: no model run, so the broken model does not matter.
  const auto none = classifier->predict({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->input_names.empty() && none->indices.empty() && none->input_images.empty() &&
              none->class_ids.empty() && none->scores.empty() && none->label_names.empty());
  // One image is enough to run the model, and the postprocessing error for an empty row reaches
  // the caller of predict unchanged.
  const auto failed = classifier->predict({gradient(3, 3)});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "configuration: Empty prediction vector");
}

// Both classifiers are created from the same values and must fail in the same way. Prefixes are
// compared because the message about a missing model goes on after the colon.
TEST(ClassifierConstruction, Errors) {
  struct Case {
    const char* name;
    std::optional<std::size_t> topk;
    std::optional<std::array<std::uint32_t, 2>> input_shape;
    std::filesystem::path model;
    std::string want_prefix;
  };
  // The first two cases name a model that can be loaded, so the refusal comes from the settings.
  // In the third the settings stay at their defaults and the path is what fails.
  const Case cases[] = {
      {"topk 0", 0, std::nullopt, fixture("ocr4_cls_doc_180.onnx"),
       "configuration: invalid configuration: topk must be greater than 0, got 0"},
      {"zero size", std::nullopt, std::array<std::uint32_t, 2>{0, 48}, fixture("ocr4_cls_doc_180.onnx"),
       "configuration: invalid configuration: Image dimensions must be positive"},
      {"missing model", std::nullopt, std::nullopt, fixture("no_such_model.onnx"),
       "configuration: model path does not exist: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = DocOrientationClassifier::create({{}, c.topk, c.input_shape}, c.model);
    ASSERT_FALSE(doc.has_value());
    EXPECT_TRUE(doc.error().message().starts_with(c.want_prefix)) << doc.error().message();
    const auto line = TextLineClasPredictor::create({{}, c.topk, c.input_shape}, c.model);
    ASSERT_FALSE(line.has_value());
    EXPECT_TRUE(line.error().message().starts_with(c.want_prefix)) << line.error().message();
  }
  // A configured path is the one validated, even when the model given to the constructor exists.
  DocOrientationClassifierConfig configured;
  configured.common.model_path = fixture("elsewhere.onnx");
  const auto doc = DocOrientationClassifier::create(configured, fixture("ocr4_cls_doc_180.onnx"));
  ASSERT_FALSE(doc.has_value());
  EXPECT_TRUE(doc.error().message().starts_with("configuration: model path does not exist: "));
}

TEST(TextLineClasPredictor, ResizesToTheInputShape) {
  // The model only accepts [N, 3, 48, 192].
  TextLineClasPredictorConfig config;
  // The configuration takes width before height, whereas the model's tensor has height before
  // width: {192, 48} here becomes [N, 3, 48, 192]. Swapping the two numbers would make the run
  // fail.
  config.input_shape = std::array<std::uint32_t, 2>{192, 48};
  auto classifier = TextLineClasPredictor::create(config, fixture("ocr4_cls_line_48x192.onnx"));
  ASSERT_TRUE(classifier.has_value()) << classifier.error().message();
  // The text-line classifier returns two classes by default, the document classifier four.
  EXPECT_EQ(classifier->topk(), 2u);
  // One image is much wider than the target ratio and the other taller than wide; both must still
  // end up at 192 x 48.
  const auto result = classifier->predict({gradient(300, 20), gradient(12, 60)});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->class_ids, (std::vector<std::vector<std::size_t>>{{1, 0}, {1, 0}}));
  EXPECT_EQ(texts(result->label_names[1]), (std::vector<std::string>{"180", "0"}));

  // The default 224 x 224 input does not fit this model: the run fails and says so.
  auto wrong = TextLineClasPredictor::create({}, fixture("ocr4_cls_line_48x192.onnx"));
  // Creation does not compare the configured size with the model, so a mismatch surfaces in
  // predict.
  ASSERT_TRUE(wrong.has_value());
  const auto failed = wrong->predict({gradient(10, 10)});
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message().find("with input shape [1, 3, 224, 224]"), std::string::npos)
      << failed.error().message();
}

// The real classifier: a rendered word is read as upright, and upside down once turned.
TEST(TextLineClasPredictor, RealModelSeesUpsideDownWord) {
  TextLineClasPredictorConfig config;
  // Width, then height, as the model's 48 x 192 input needs.
  config.input_shape = std::array<std::uint32_t, 2>{192, 48};
  auto classifier =
      TextLineClasPredictor::create(config, test_support::models_dir() / "ch_ppocr_mobile_v2.0_cls_infer.onnx");
  ASSERT_TRUE(classifier.has_value()) << classifier.error().message();
  const test_support::TextLine line{"Orientation", 8, 38, 32};
  // The renderer takes a range of lines, so the single line is passed as a span of length one.
  const auto rendered = test_support::render_text(200, 50, std::span(&line, 1));
  const base::RgbImage upright = rendered.image;
  const base::RgbImage upside_down = vorn_ocr::utils::rotate180(upright);
  // Both orientations go through in one batch; the labels must differ between the two rows, so a
  // model that gives one constant answer cannot pass.
  const auto result = classifier->predict({upright, upside_down});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_EQ(result->label_names.size(), 2u);
  // Entry [i][0] is the best class of image i. The score is printed on failure to show how close
  // the decision was.
  EXPECT_EQ(*result->label_names[0][0], "0") << "score " << result->scores[0][0];
  EXPECT_EQ(*result->label_names[1][0], "180") << "score " << result->scores[1][0];
}

TEST(DoctrRectifier, ConfigValidation) {
  struct Case {
    std::optional<std::array<std::size_t, 3>> shape;
    std::optional<std::string> want;
  };
  // Zero dimensions are looked for across the whole shape before the upper limit is applied: {0,
  // 5000, 1} is reported for its 0, not for 5000. The limit is inclusive, so 2048 passes and 2049
  // does not. When several dimensions are too large, the first is named, index 0 for {4096, 4096,
  // 1}.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {std::array<std::size_t, 3>{3, 2048, 2048}, std::nullopt},
      {std::array<std::size_t, 3>{3, 0, 0},
       "invalid configuration: Recognition image shape dimensions must be greater than 0, got [3, 0, 0]"},
      {std::array<std::size_t, 3>{0, 5000, 1},
       "invalid configuration: Recognition image shape dimensions must be greater than 0, got [0, 5000, 1]"},
      {std::array<std::size_t, 3>{3, 48, 2049},
       "resource limit exceeded: Recognition image shape dimension 2 (2049) exceeds maximum allowed size 2048"},
      {std::array<std::size_t, 3>{4096, 4096, 1},
       "resource limit exceeded: Recognition image shape dimension 0 (4096) exceeds maximum allowed size 2048"},
  };
  for (const Case& c : cases) {
    DoctrRectifierPredictorConfig config;
    config.rec_image_shape = c.shape;
    const auto result = validate_rectifier_config(config);
    if (c.want) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), *c.want);
      // The constructor reports it as a configuration error.
      const auto built = DoctrRectifierPredictor::create(config, fixture("ocr4_rect_identity.onnx"));
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error().message(), "configuration: " + *c.want);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}

TEST(DoctrRectifier, IdentityModel) {
  auto rectifier = DoctrRectifierPredictor::create({}, fixture("ocr4_rect_identity.onnx"));
  ASSERT_TRUE(rectifier.has_value()) << rectifier.error().message();
  // The model's only input is "image", found among the candidate names.
  const base::RgbImage input = gradient(100, 70);
  const auto result = rectifier->predict({input});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(texts(result->input_names), (std::vector<std::string>{"in_memory_0"}));
  ASSERT_EQ(result->rectified_images.size(), 1u);
  EXPECT_EQ(*result->input_images[0], input);
  const base::RgbImage& out = *result->rectified_images[0];
  // The result has the input's own 100 x 70 size; with the default configuration nothing is
  // resized to a fixed shape.
  ASSERT_EQ(out.width(), 100u);
  ASSERT_EQ(out.height(), 70u);
  // Bytes go through p / 255 and back with truncation.
  for (std::size_t i = 0; i < input.bytes().size(); ++i) {
    // Repeats the float steps of the conversion instead of expecting the input byte. Scaling by 1
    // / 255 and back can land just under a whole number, and the cast drops the fraction, so a
    // byte may come back one lower.
    const float value = static_cast<float>(input.bytes()[i]) * (1.0f / 255.0f) + 0.0f;
    ASSERT_EQ(out.bytes()[i], static_cast<std::uint8_t>(value * 255.0f)) << i;
  }

  // An empty batch gives an empty result and not an error, as with the classifiers.
  const auto none = rectifier->predict({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->rectified_images.empty() && none->input_images.empty());

  // Sizes are compared with the first image. Image 1 matches it and image 2 is the first to
  // differ, so the message names images 0 and 2.
  const auto mixed = rectifier->predict({gradient(100, 32), gradient(100, 32), gradient(120, 32)});
  ASSERT_FALSE(mixed.has_value());
  EXPECT_EQ(mixed.error().message(),
            "invalid input: All images in batch must have the same dimensions. Image 0: 100x32, Image 2: 120x32");
}

TEST(DoctrRectifier, WrongChannelCount) {
  // The model loads without complaint; its channel count is checked on the output, after the run,
  // which is why the error speaks of post-processing.
  auto rectifier = DoctrRectifierPredictor::create({}, fixture("ocr4_rect_one_channel.onnx"));
  ASSERT_TRUE(rectifier.has_value()) << rectifier.error().message();
  const auto result = rectifier->predict({gradient(5, 4)});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "configuration: DocTr post-processing failed: Expected 3 channels (RGB)");
}

}  // namespace
