/*
 * Checks how the stage turns a classifier's answer into an upright page image, using small model
 * fixtures with known answers. The stage borrows a shared image and an optional classifier, and
 * returns an image, an angle and metrics. An unsure or malformed answer keeps the image and
 * reports angle 0, a missing classifier reports no angle, and an error from the classifier itself
 * fails the stage.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "common/test_data.hpp"
#include "ocr_engine/pipeline/stages/orientation.hpp"
#include "ocr_engine/utils/image_ops.hpp"

namespace {

using base::log::Level;
using base::log::ScopedCapture;
using vorn_ocr::core::OrientationConfig;
using vorn_ocr::pipeline::stages::OrientationStage;
using vorn_ocr::predictors::ClassificationResult;
using vorn_ocr::predictors::DocOrientationClassifier;

// Red values run 0 to 3 in the first row and 10 to 13 in the second, so all eight pixels differ
// and each turn gives a distinct image.
base::RgbImage sample_image() {
  base::RgbImage image(4, 2);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) image.pixel(x, y)[0] = static_cast<std::uint8_t>(10 * y + x);
  return image;
}

DocOrientationClassifier classifier(const char* model) {
  auto built = DocOrientationClassifier::create({}, test_support::fixtures_dir() / model);
  // ADD_FAILURE records the load error here because the ASSERT macros work only in functions that
  // return void.
  if (!built) ADD_FAILURE() << built.error().message();
  return std::move(built).value();
}

// A missing config and a config without a threshold both accept any confidence, so the 0.4 answer
// turns the page by 90. With a threshold of 0.5 the same answer leaves the image alone and reports
// 0, not the 90 that was detected.
TEST(OrientationStage, Decisions) {
  const auto doc_180 = classifier("ocr4_cls_doc_180.onnx");
  const auto doc_90_low = classifier("ocr4_cls_doc_90_low.onnx");
  const auto doc_0 = classifier("ocr4_cls_doc_0.onnx");
  const base::RgbImage input = sample_image();
  struct Case {
    const char* name;
    // Null stands for no classifier. The pointers refer to the locals above, which have to outlive
    // the table.
    const DocOrientationClassifier* classifier;
    std::optional<OrientationConfig> config;
    base::RgbImage want_image;
    // No value means orientation was not examined; 0 means it was examined and no turn was made.
    std::optional<float> want_angle;
    const char* want_detected;
    const char* want_debug;  // one debug message the stage must log
  };
  const Case cases[] = {
      {"no classifier", nullptr, std::nullopt, input, std::nullopt, "none",
       "No orientation classifier available, skipping orientation correction"},
      {"confident 180", &doc_180, std::nullopt, vorn_ocr::utils::rotate180(input), 180.0f, "180",
       "Applying document orientation correction: 180 degrees"},
      {"confident 180 with threshold", &doc_180, OrientationConfig{0.5f}, vorn_ocr::utils::rotate180(input), 180.0f,
       "180", "Detected orientation: 180 degrees (confidence: 0.600)"},
      {"low-confidence 90", &doc_90_low, OrientationConfig{0.5f}, input, 0.0f, "0",
       "Low confidence orientation detection: 90 degrees (confidence: 0.400, threshold: Some(0.5))"},
      {"90 without threshold", &doc_90_low, OrientationConfig{}, vorn_ocr::utils::rotate90(input), 90.0f, "90",
       "Applying document orientation correction: 90 degrees"},
      {"upright", &doc_0, std::nullopt, input, 0.0f, "0", "Detected orientation: 0 degrees (confidence: 0.700)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedCapture capture;
    // The stage receives a shared image, so a turn has to produce a new one; the comparison of
    // *shared with the input below would catch a turn in place.
    const auto shared = base::share(input);
    const auto result = OrientationStage::process(shared, c.classifier, c.config);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->data.image, c.want_image);
    EXPECT_EQ(result->data.angle, c.want_angle);
    EXPECT_EQ(*shared, input);  // never modified
    // Skipping or rejecting a correction still counts as one success, since the page went through
    // the stage.
    EXPECT_EQ(result->metrics.success_count, 1u);
    EXPECT_EQ(result->metrics.failure_count, 0u);
    EXPECT_TRUE(result->metrics.processing_time.has_value());
    // Asserted first because the next line dereferences the pointer.
    ASSERT_NE(result->metrics.find_info("stage"), nullptr);
    EXPECT_EQ(*result->metrics.find_info("stage"), "orientation");
    ASSERT_NE(result->metrics.find_info("angle_detected"), nullptr);
    EXPECT_EQ(*result->metrics.find_info("angle_detected"), c.want_detected);
    const auto debug = capture.with_message(c.want_debug);
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0].level, Level::Debug);
    EXPECT_EQ(debug[0].target, "vorn_ocr::pipeline::stages::orientation");
  }
}

// Unlike a malformed result, an error from the classifier is not absorbed: its message comes out
// of the stage unchanged.
TEST(OrientationStage, ClassifierFailureFailsTheStage) {
  const auto broken = classifier("ocr4_cls_empty.onnx");
  const auto result = OrientationStage::process(base::share(sample_image()), &broken, std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "configuration: Empty prediction vector");
}

TEST(OrientationStage, MalformedClassificationKeepsImage) {
  const base::RgbImage input = sample_image();
  // No rows at all and one row without entries are separate cases with separate warnings. The
  // second one guards against reading the first label of an empty row.
  ClassificationResult no_rows;
  ClassificationResult empty_first_row;
  empty_first_row.scores = {{}};
  empty_first_row.label_names = {{}};
  struct Case {
    const ClassificationResult* result;
    const char* want_warning;
  };
  const Case cases[] = {{&no_rows, "Empty orientation classification result"},
                        {&empty_first_row, "Invalid orientation classification result format"}};
  for (const Case& c : cases) {
    ScopedCapture capture;
    // Calling this step directly allows hand-made results that need no model.
    const auto output = OrientationStage::apply_classification(input, *c.result, std::nullopt);
    EXPECT_EQ(output.image, input);
    // The angle is 0 here, not absent as it is when there is no classifier.
    EXPECT_EQ(output.angle, 0.0f);
    EXPECT_EQ(capture.count(Level::Warn, c.want_warning), 1u);
  }
}

}  // namespace
