/*
 * Builds the engine and runs batches of images through it. Creation gathers the components in an
 * object of their own and makes the engine only when all of them are ready. A prediction wraps the
 * caller's images as work items, leaves the choice between sequential and parallel running to the
 * orchestrator, and records counts and time for the run whether it succeeds or fails.
 */
#include "ocr_engine/pipeline/vornocr/mod.hpp"

#include <chrono>
#include <utility>

#include "base/expected.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "ocr_engine/pipeline/vornocr/thread_pool.hpp"
#include "ocr_engine/predictors/doc_orientation.hpp"
#include "ocr_engine/predictors/doctr_rectifier.hpp"
#include "ocr_engine/predictors/text_det.hpp"
#include "ocr_engine/predictors/textline_orientation.hpp"
#include "ocr_engine/predictors/text_rec.hpp"

namespace vorn_ocr::pipeline::vornocr {
namespace {

constexpr std::string_view kLogTarget = "vorn_ocr::pipeline::vornocr";

}  // namespace

OcrResult<VORNOCR> VORNOCR::create(VORNOCRConfig config) {
  LOG_INFO(kLogTarget, "Initializing VORNOCR pipeline with config: " + core::debug_string(config));

  // Done before any component is built, so a failure here costs no model loading.
  if (config.parallel_policy.max_threads) TRY(configure_global_thread_pool_once(*config.parallel_policy.max_threads));

  auto components = std::make_unique<Components>();
  if (config.use_doc_orientation_classify) {
    LOG_INFO(kLogTarget, "Initializing document orientation classifier");
    components->doc_orientation_classifier = TRY(build_doc_orientation_classifier(config));
  }
  if (config.use_doc_unwarping) {
    LOG_INFO(kLogTarget, "Initializing document rectifier");
    components->doc_rectifier = TRY(build_doc_rectifier(config));
  }
  if (config.use_textline_orientation) {
    LOG_INFO(kLogTarget, "Initializing text line classifier");
    components->text_line_classifier = TRY(build_text_line_classifier(config));
  }
  LOG_INFO(kLogTarget, "Initializing text detector");
  components->text_detector = TRY(build_text_detector(config));
  LOG_INFO(kLogTarget, "Initializing text recognizer");
  components->text_recognizer = TRY(build_text_recognizer(config));

  // The configuration is moved only now, because the builders above read from it.
  VORNOCR engine(std::move(config), std::move(components));
  LOG_INFO(kLogTarget, "VORNOCR pipeline initialized successfully");
  return engine;
}

OcrResult<std::vector<VORNOCRResult>> VORNOCR::predict(std::span<const base::RgbImage> images) const {
  const auto start = std::chrono::steady_clock::now();
  LOG_INFO(kLogTarget, base::format("Starting OCR pipeline for {} in-memory image(s)", images.size()));

  std::vector<WorkItem> items;
  items.reserve(images.size());
  // Each item points into the caller's span, so no pixels are copied here and the images must stay
  // alive during the call. The index is the image's position and later restores the order.
  for (std::size_t i = 0; i < images.size(); ++i) items.push_back(WorkItem{i, &images[i]});

  // The default context skips no stage and carries no earlier detection, so each image starts at
  // the first stage.
  OcrResult<std::vector<VORNOCRResult>> results =
      process_images_with_orchestrator(*this, items, ProcessingMode::Auto, config_.parallel_policy.image_threshold,
                                       ImageRunContext{});

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const auto n = static_cast<std::uint64_t>(images.size());
  if (results) {
    stats_->record_run(n, results->size(), 0, static_cast<double>(elapsed.count()));
  } else {
    // One failing image fails the whole batch: with 10 images and one error, the run is recorded
    // with 0 results and 10 failures.
    stats_->record_run(n, 0, n, static_cast<double>(elapsed.count()));
  }
  return results;
}

OcrResult<void> VORNOCR::release_working_memory() const {
  // The smallest input the detector takes (sides are multiples of 32); every session shares the one
  // arena, so a run of any model gives it back.
  static const core::Array4 probe = *core::Array4::zeros({1, 3, 32, 32});
  return components_->text_detector->inference().give_back_shared_arena(probe.view());
}

}  // namespace vorn_ocr::pipeline::vornocr
