/*
 * Cuts every box out of the image, one after another or on the TBB pool, and returns the crops in
 * box order with success and failure counts. process first fills one outcome slot per box, then a
 * single-threaded pass turns the slots into crops, warnings and counts, so that bookkeeping needs
 * no lock. crop_one turns standard exceptions into error values, which keeps one bad box from
 * ending the loop for the others.
 */
#include "ocr_engine/pipeline/stages/cropping.hpp"

#include <tbb/parallel_for.h>

#include <chrono>
#include <exception>
#include <expected>
#include <new>
#include <string>

#include "base/format.hpp"
#include "base/log.hpp"
#include "ocr_engine/utils/transform.hpp"

namespace vorn_ocr::pipeline::stages {
namespace {

constexpr const char* kTarget = "vorn_ocr::pipeline::stages::cropping";

using CropOutcome = std::expected<base::RgbImage, VORNOCRError>;

CropOutcome crop_one(const base::RgbImage& image, const BoundingBox& box) {
  try {
    return box.points.size() == 4 ? utils::crop_text_line(image, box) : utils::crop_bounding_box(image, box);
  } catch (const std::exception& e) {
    // Allocation of the crop or a pool failure; the box is lost, not the image.
    return std::unexpected(VORNOCRError::image_processing(base::format("Failed to crop text box: {}", e.what()),
                                                          e.what()));
  }
}

}  // namespace

StageResult<Crops> CroppingStage::process(const base::RgbImage& image, std::span<const BoundingBox> text_boxes,
                                          std::optional<std::size_t> parallel_threshold) const {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t count = text_boxes.size();
  LOG_DEBUG(kTarget, base::format("Processing {} text boxes for cropping", count));

  if (count == 0) {
    StageMetrics metrics(0, 0);
    metrics.processing_time = std::chrono::steady_clock::now() - start;
    metrics.set_info("stage", "cropping");
    metrics.set_info("text_boxes", "0");
    return {Crops{}, std::move(metrics)};
  }

  const std::size_t threshold = parallel_threshold.value_or(kDefaultParallelThreshold);
  // Strictly more: with the default of 10, ten boxes run sequentially and eleven in parallel. A
  // threshold of 0 sends any non-empty list to the pool.
  const bool parallel = count > threshold;
  // The outer optional tells a box not yet tried from one that was tried and failed. The vector
  // has its full size before the tasks start, so each task writes only its own element and nothing
  // reallocates.
  std::vector<std::optional<CropOutcome>> outcomes(count);
  if (parallel) {
    LOG_DEBUG(kTarget, base::format("Using parallel cropping for {} text boxes", count));
    try {
      tbb::parallel_for(std::size_t{0}, count,
                        [&](std::size_t i) { outcomes[i].emplace(crop_one(image, text_boxes[i])); });
    } catch (const std::exception& e) {
      // Slots the pool did not reach are cropped here, so no box is silently dropped.
      LOG_WARN(kTarget, base::format("Parallel cropping failed, finishing sequentially: {}", e.what()));
    }
    // After a complete parallel run this finds nothing to do. A slot holding an error counts as
    // filled, so failed crops are not tried again.
    for (std::size_t i = 0; i < count; ++i) {
      if (!outcomes[i]) outcomes[i].emplace(crop_one(image, text_boxes[i]));
    }
  } else {
    LOG_DEBUG(kTarget, base::format("Using sequential cropping for {} text boxes", count));
    for (std::size_t i = 0; i < count; ++i) outcomes[i].emplace(crop_one(image, text_boxes[i]));
  }

  Crops crops(count);
  std::size_t failures = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Both branches above leave every slot filled, so there is always an outcome to dereference.
    CropOutcome& outcome = *outcomes[i];
    if (outcome) {
      crops[i] = std::move(*outcome);
    } else {
      ++failures;
      LOG_WARN(kTarget, base::format("Failed to crop text box {} with {} points: {}", i, text_boxes[i].points.size(),
                                     outcome.error().message()));
    }
  }

  StageMetrics metrics(count - failures, failures);
  metrics.processing_time = std::chrono::steady_clock::now() - start;
  metrics.set_info("stage", "cropping");
  metrics.set_info("text_boxes", base::format("{}", count));
  metrics.set_info("parallel_processing", parallel ? "true" : "false");
  return {std::move(crops), std::move(metrics)};
}

}  // namespace vorn_ocr::pipeline::stages
