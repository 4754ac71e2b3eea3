#include "ocr_engine/pipeline/stages/recognition.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "base/format.hpp"
#include "base/log.hpp"
#include "ocr_engine/pipeline/stages/recognition_grouping.hpp"
#include "ocr_engine/pipeline/stages/recognition_orientation.hpp"

namespace vorn_ocr::pipeline::stages {
namespace {

constexpr const char* kTarget = "vorn_ocr::pipeline::stages::recognition";

const predictors::SharedString& empty_text() {
  static const predictors::SharedString empty = std::make_shared<const std::string>();
  return empty;
}

OcrResult<TextRecResult> run_recognizer(const TextRecognizer& recognizer, std::vector<base::RgbImage> images) {
  try {
    return recognizer.predict(std::move(images));
  } catch (const std::exception& e) {
    // A recogniser must not throw; should one do so, only its group fails.
    return std::unexpected(VORNOCRError::inference("crnn", "text recognition", e.what()));
  }
}

}  // namespace

StageResult<RecognitionStageResult> RecognitionStage::process(const Crops& crops, const LineAngles& line_angles,
                                                              const TextRecognizer& recognizer,
                                                              const RecognitionStageConfig& config) const {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t n = crops.size();
  RecognitionStageResult result;

  if (n > 0) {
    std::vector<RegionRecognition> records;
    const auto strategy = recognition_grouping_strategy(config.aspect_ratio_bucketing);
    GroupedCrops grouped = strategy->group(collect_indexed_crops(crops));

    if (!grouped.dropped_regions.empty()) {
      // Crops whose group was replaced by a group of the same name would silently get no text.
      LOG_WARN(kTarget, base::format("{} crops lost to a colliding group name are not recognised (indices: {:?})",
                                     grouped.dropped_regions.size(), grouped.dropped_regions));
      result.failed_recognitions += grouped.dropped_regions.size();
    }

    for (auto& [name, members] : grouped.groups) {
      std::vector<std::size_t> indices;
      std::vector<base::RgbImage> images;
      indices.reserve(members.size());
      images.reserve(members.size());
      for (auto& [index, image] : members) {
        indices.push_back(index);
        images.push_back(std::move(image));
      }

      const std::size_t turned =
          apply_text_line_orientation_corrections(config.use_textline_orientation, images, indices, line_angles);
      if (turned > 0) {
        LOG_DEBUG(kTarget, base::format("Applied {} orientation corrections in group '{}'", turned, name));
      }

      const std::size_t count = images.size();
      LOG_DEBUG(kTarget, base::format("Processing recognition group '{}' with {} images", name, count));
      auto recognized = run_recognizer(recognizer, std::move(images));
      if (recognized) {
        const std::size_t usable = std::min({indices.size(), recognized->texts.size(), recognized->scores.size()});
        for (std::size_t i = 0; i < usable; ++i) {
          records.push_back(RegionRecognition{recognized->texts[i], indices[i], recognized->scores[i]});
        }
        if (usable < count) {
          // A short result would otherwise leave regions empty while the stage reports success.
          const std::vector<std::size_t> missing(indices.begin() + static_cast<std::ptrdiff_t>(usable), indices.end());
          LOG_WARN(kTarget, base::format("Text recognition returned {} results for batch '{}' of {} images "
                                         "(unrecognised indices: {:?})",
                                         usable, name, count, missing));
          result.failed_recognitions += count - usable;
        }
      } else {
        const std::string message = base::format("{} batch '{}' failed: {} (affected indices: {:?})",
                                                 "text recognition", name, recognized.error().message(), indices);
        LOG_WARN(kTarget, base::format("Text recognition failed for batch '{}' of {} images (indices: {:?}): {}", name,
                                       count, indices, message));
        for (const std::size_t index : indices) records.push_back(RegionRecognition{empty_text(), index, 0.0f});
        result.failed_recognitions += count;
      }
    }

    std::ranges::stable_sort(records, {}, &RegionRecognition::region_index);
    result.texts.assign(n, empty_text());
    result.scores.assign(n, 0.0f);
    for (RegionRecognition& record : records) {
      if (record.region_index >= n) continue;
      result.texts[record.region_index] = record.text ? std::move(record.text) : empty_text();
      result.scores[record.region_index] = record.score;
    }
  }

  StageMetrics metrics(n - std::min(n, result.failed_recognitions), result.failed_recognitions);
  metrics.processing_time = std::chrono::steady_clock::now() - start;
  metrics.set_info("stage", "recognition");
  metrics.set_info("text_regions", base::format("{}", n));
  metrics.set_info("grouping_strategy",
                   config.aspect_ratio_bucketing ? "aspect_ratio_bucketing" : "exact_dimensions");
  return {std::move(result), std::move(metrics)};
}

}  // namespace vorn_ocr::pipeline::stages
