/*
 * Asks the orientation classifier about one page and returns the page turned accordingly, together
 * with the angle used. process sends a batch of one image to the classifier and passes the answer
 * to apply_classification, which can also be called alone with a finished result. That function
 * reads the first label and score of the first image, lets domain::parse_orientation_angle judge
 * them, and rotates only for a confident angle other than 0.
 */
#include "ocr_engine/pipeline/stages/orientation.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/log.hpp"
#include "ocr_engine/domain/orientation.hpp"

namespace vorn_ocr::pipeline::stages {
namespace {

constexpr std::string_view kTarget = "vorn_ocr::pipeline::stages::orientation";
constexpr std::string_view kStageName = "orientation";

}  // namespace

OrientationStageOutput OrientationStage::apply_classification(const base::RgbImage& image,
                                                              const predictors::ClassificationResult& result,
                                                              const std::optional<core::OrientationConfig>& config) {
  if (result.label_names.empty() || result.scores.empty()) {
    LOG_WARN(kTarget, "Empty orientation classification result");
    return OrientationStageOutput{image, 0.0f};
  }
  const auto& labels = result.label_names.front();
  const auto& scores = result.scores.front();
  // Emptiness is tested before front(), which is undefined on an empty vector, and the label must
  // be present before it is dereferenced below.
  if (labels.empty() || scores.empty() || !labels.front()) {
    LOG_WARN(kTarget, "Invalid orientation classification result format");
    return OrientationStageOutput{image, 0.0f};
  }
  const std::string& label = *labels.front();
  const float score = scores.front();
  const std::optional<float> threshold = config ? config->confidence_threshold : std::nullopt;
  const auto parsed = domain::parse_orientation_angle(label, score, threshold, domain::DOC_ORIENTATION_ANGLES);

  // Unknown labels also end here, since the parser returns them as not confident even when no
  // threshold is set. With a threshold of 0.5, a "90" scored 0.3 keeps the image; without a
  // threshold it is rotated.
  if (!parsed.is_confident) {
    LOG_DEBUG(kTarget,
              base::format("Low confidence orientation detection: {} degrees (confidence: {:.3}, threshold: {:?})",
                           parsed.angle, score, threshold));
    return OrientationStageOutput{image, 0.0f};
  }
  LOG_DEBUG(kTarget, base::format("Detected orientation: {} degrees (confidence: {:.3})", parsed.angle, score));
  if (parsed.angle == 0.0f) return OrientationStageOutput{image, parsed.angle};
  LOG_DEBUG(kTarget, base::format("Applying document orientation correction: {} degrees", parsed.angle));
  return OrientationStageOutput{domain::rotate_document_image(image, parsed.angle), parsed.angle};
}

OcrResult<StageResult<OrientationStageOutput>> OrientationStage::process(
    const base::SharedRgbImage& image, const predictors::DocOrientationClassifier* classifier,
    const std::optional<core::OrientationConfig>& config) {
  const auto start = std::chrono::steady_clock::now();
  const base::RgbImage& input = *image;
  OrientationStageOutput output;
  if (classifier == nullptr) {
    LOG_DEBUG(kTarget, "No orientation classifier available, skipping orientation correction");
    output = OrientationStageOutput{input, std::nullopt};
  } else {
    LOG_DEBUG(kTarget, "Processing document orientation classification");
    std::vector<base::RgbImage> batch;
    // The batch gets a copy because it is moved into predict, while the input is still needed
    // afterwards for the rotation.
    batch.push_back(input);
    auto classified = classifier->predict(std::move(batch));
    // A classifier error leaves the stage at once, so no metrics are produced for it.
    if (!classified) return std::unexpected(std::move(classified).error());
    output = apply_classification(input, *classified, config);
  }
  // The angle is read for the metrics here, before output is moved into the result.
  std::string detected = output.angle ? base::format("{}", *output.angle) : std::string("none");
  auto metrics = StageMetrics::finish(kStageName, start, true, {{"angle_detected", std::move(detected)}});
  return StageResult<OrientationStageOutput>{std::move(output), std::move(metrics)};
}

}  // namespace vorn_ocr::pipeline::stages
