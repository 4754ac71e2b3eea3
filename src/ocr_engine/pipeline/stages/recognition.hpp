#pragma once
// Reading the text of every crop of one image: grouped by size, one recogniser run per group, results
// put back into the slot of the box each crop came from.
#include <cstddef>
#include <optional>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/config.hpp"
#include "ocr_engine/pipeline/stages/cropping.hpp"
#include "ocr_engine/pipeline/stages/stage_metrics.hpp"
#include "ocr_engine/predictors/text_rec.hpp"

namespace vorn_ocr::pipeline::stages {

struct RecognitionStageConfig {
  // Absent: exact-dimension grouping.
  std::optional<AspectRatioBucketingConfig> aspect_ratio_bucketing;
  bool use_textline_orientation = false;
};

struct RecognitionStageResult {
  // One per crop slot, in slot order; empty text and 0.0 where nothing was recognised.
  std::vector<predictors::SharedString> texts;
  std::vector<float> scores;
  // Regions whose recognition failed.
  std::size_t failed_recognitions = 0;
};

struct RegionRecognition {
  predictors::SharedString text;
  std::size_t region_index = 0;
  float score = 0.0f;
};

using LineAngles = std::optional<std::vector<std::optional<float>>>;

class RecognitionStage {
 public:
  // Never fails: a failing group leaves its regions empty and is counted.
  [[nodiscard]] StageResult<RecognitionStageResult> process(const Crops& crops, const LineAngles& line_angles,
                                                            const TextRecognizer& recognizer,
                                                            const RecognitionStageConfig& config) const;
};

}  // namespace vorn_ocr::pipeline::stages
