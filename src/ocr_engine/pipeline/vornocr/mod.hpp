#pragma once
// `VORNOCR`: the engine. Built once from a configuration (loading every model and the dictionary),
// then used for any number of `predict` calls, also from several threads at once: the components
// never change after construction and serialise their model sessions themselves.
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/config.hpp"
#include "ocr_engine/core/errors.hpp"
#include "ocr_engine/pipeline/stats.hpp"
#include "ocr_engine/pipeline/vornocr/components.hpp"
#include "ocr_engine/pipeline/vornocr/orchestration.hpp"
#include "ocr_engine/pipeline/vornocr/results.hpp"

namespace vorn_ocr::pipeline::vornocr {

class VORNOCR {
 public:
  // Logs the configuration, sizes the process-wide pool once when `max_threads` is set, then builds
  // the enabled optional components, the detector and the recogniser, in that order. The first
  // failure is returned; whatever was built is released.
  [[nodiscard]] static OcrResult<VORNOCR> create(VORNOCRConfig config);

  VORNOCR(VORNOCR&&) noexcept = default;
  VORNOCR& operator=(VORNOCR&&) noexcept = default;
  VORNOCR(const VORNOCR&) = delete;
  VORNOCR& operator=(const VORNOCR&) = delete;
  ~VORNOCR() = default;

  // One result per image, in input order, or the error of a failing image (then no results at all).
  [[nodiscard]] OcrResult<std::vector<VORNOCRResult>> predict(std::span<const base::RgbImage> images) const;

  // Gives the memory the model runs drew from the shared arena back to the system. For when the
  // engine falls idle after a reading; a reading running meanwhile keeps what it holds.
  [[nodiscard]] OcrResult<void> release_working_memory() const;

  [[nodiscard]] const VORNOCRConfig& config() const noexcept { return config_; }
  [[nodiscard]] const TextDetPredictor& text_detector() const noexcept { return *components_->text_detector; }
  [[nodiscard]] const TextRecPredictor& text_recognizer() const noexcept { return *components_->text_recognizer; }
  // Null when not enabled.
  [[nodiscard]] const DocOrientationClassifier* doc_orientation_classifier() const noexcept {
    return components_->doc_orientation_classifier ? &*components_->doc_orientation_classifier : nullptr;
  }
  [[nodiscard]] const DoctrRectifierPredictor* doc_rectifier() const noexcept {
    return components_->doc_rectifier ? &*components_->doc_rectifier : nullptr;
  }
  [[nodiscard]] const TextLineClasPredictor* text_line_classifier() const noexcept {
    return components_->text_line_classifier ? &*components_->text_line_classifier : nullptr;
  }

  // A copy taken under the statistics lock.
  [[nodiscard]] PipelineStats stats() const { return stats_->snapshot(); }

 private:
  VORNOCR(VORNOCRConfig config, std::unique_ptr<const Components> components)
      : config_(std::move(config)), components_(std::move(components)),
        stats_(std::make_unique<SharedPipelineStats>()) {}

  VORNOCRConfig config_;
  std::unique_ptr<const Components> components_;
  std::unique_ptr<SharedPipelineStats> stats_;
};

}  // namespace vorn_ocr::pipeline::vornocr

namespace vorn_ocr {
using pipeline::vornocr::VORNOCR;
}  // namespace vorn_ocr
