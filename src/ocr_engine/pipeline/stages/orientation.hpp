#pragma once
// Turns a page image upright before detection, as the document orientation classifier says.
#include <optional>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/config.hpp"
#include "ocr_engine/core/errors.hpp"
#include "ocr_engine/pipeline/stages/stage_metrics.hpp"
#include "ocr_engine/predictors/classification.hpp"
#include "ocr_engine/predictors/doc_orientation.hpp"

namespace vorn_ocr::pipeline::stages {

struct OrientationStageOutput {
  // Always a new image: the input or its rotation.
  base::RgbImage image;
  // Absent when no classifier was given; 0 when the classification was not used.
  std::optional<float> angle;
};

class OrientationStage {
 public:
  // Without a classifier the image passes through. Only a classifier failure fails the stage.
  // Metrics: "stage" "orientation", "angle_detected" the angle ("90") or "none".
  [[nodiscard]] static OcrResult<StageResult<OrientationStageOutput>> process(
      const base::SharedRgbImage& image, const predictors::DocOrientationClassifier* classifier,
      const std::optional<core::OrientationConfig>& config);

  // The decision for a finished classification of `image`: the best label of the first image,
  // parsed; rotated when confident and not 0. Empty or malformed results keep the image (angle 0).
  [[nodiscard]] static OrientationStageOutput apply_classification(
      const base::RgbImage& image, const predictors::ClassificationResult& result,
      const std::optional<core::OrientationConfig>& config);
};

}  // namespace vorn_ocr::pipeline::stages
