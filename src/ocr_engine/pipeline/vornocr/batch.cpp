/*
 * Turns image inputs into shared images, runs a job per image and assembles the outputs. Both
 * runners call the job through one wrapper that turns a thrown standard exception into an error
 * value, and both return either the results in item order or a single error for the whole batch.
 * The sequential runner stops at the first failing item; the parallel one uses a stop flag shared
 * by its tasks, so items already running still finish. Each result carries its item's index until
 * the last helper strips it.
 */
#include "ocr_engine/pipeline/vornocr/orchestration.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "base/expected.hpp"
#include "base/format.hpp"
#include "ocr_engine/pipeline/vornocr/image_file.hpp"

// The parts of the orchestration that do not need an engine: input resolution, the two runners and
// result assembly.
namespace vorn_ocr::pipeline::vornocr {
namespace {

// Allocation failures and other exceptions of one image end that image like any stage error.
VORNOCRError exception_error(std::uint64_t index, const char* what) {
  return VORNOCRError(VORNOCRError::Processing{ProcessingKind::PipelineExecution, base::format("image {}", index),
                                               core::ErrorBox(SimpleError(what))});
}

OcrResult<VORNOCRResult> run_job(const ImageJob& job, const WorkItem& item) {
  try {
    return job(item);
  } catch (const std::exception& error) {
    return std::unexpected(exception_error(item.index, error.what()));
  }
}

}  // namespace

bool ImageRunContext::runs(PipelineStage stage) const noexcept {
  // The numeric order of the enum values decides here: a stage below `start_stage` does not run,
  // while `start_stage` itself runs unless it is listed in `skip_stages`.
  if (static_cast<std::uint8_t>(stage) < static_cast<std::uint8_t>(start_stage)) return false;
  return std::ranges::find(skip_stages, stage) == skip_stages.end();
}

OcrResult<base::SharedRgbImage> resolve_image_input(const ImageInput& input) {
  if (const auto* path = std::get_if<ImageInput::Path>(&input.value)) {
    return base::share(TRY(load_image_file(path->path)));
  }
  if (const auto* image = std::get_if<ImageInput::Image>(&input.value)) {
    if (image->image == nullptr) return std::unexpected(VORNOCRError::invalid_input("no image given"));
    return base::share(*image->image);
  }
  // The two earlier branches return, so the variant must hold the shared alternative here;
  // `std::get` throws otherwise.
  const auto& shared = std::get<ImageInput::Shared>(input.value);
  if (!shared.image) return std::unexpected(VORNOCRError::invalid_input("no image given"));
  // Hands back the caller's own handle, without going through `base::share` as the other two kinds
  // do.
  return shared.image;
}

std::vector<TextRegion> build_text_regions(std::span<const BoundingBox> boxes,
                                           const std::optional<std::vector<SharedText>>& texts,
                                           const std::optional<std::vector<float>>& scores,
                                           const std::optional<std::vector<std::optional<float>>>& angles) {
  std::vector<TextRegion> regions;
  regions.reserve(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    TextRegion region;
    region.bounding_box = boxes[i];
    // The box list sets the number of regions. With 3 boxes and 2 texts the third region keeps its
    // default text, and texts beyond the boxes are ignored; scores and angles work the same way.
    if (texts && i < texts->size()) region.text = (*texts)[i];
    if (scores && i < scores->size()) region.confidence = (*scores)[i];
    if (angles && i < angles->size()) region.orientation_angle = (*angles)[i];
    regions.push_back(std::move(region));
  }
  return regions;
}

OcrResult<std::vector<IndexedResult>> run_items_sequentially(std::span<const WorkItem> items, const ImageJob& job) {
  std::vector<IndexedResult> results;
  results.reserve(items.size());
  for (const WorkItem& item : items) {
    OcrResult<VORNOCRResult> result = run_job(job, item);
    // Results gathered so far are discarded and the remaining items are not started.
    if (!result) return std::unexpected(std::move(result).error());
    results.emplace_back(item.index, std::move(*result));
  }
  return results;
}

OcrResult<std::vector<IndexedResult>> run_items_in_parallel(std::span<const WorkItem> items, const ImageJob& job) {
  // Every item writes only its own slot.
  std::vector<std::optional<VORNOCRResult>> slots(items.size());
  std::atomic<bool> stop{false};
  std::mutex error_lock;
  std::optional<VORNOCRError> first_error;

  const auto run_one = [&](std::size_t i) {
    if (stop.load(std::memory_order_acquire)) return;
    OcrResult<VORNOCRResult> result = run_job(job, items[i]);
    if (result) {
      slots[i] = std::move(*result);
      return;
    }
    // Never wait for the slot: a failing image that finds it busy has lost to another error.
    if (error_lock.try_lock()) {
      if (!first_error) first_error = std::move(result).error();
      error_lock.unlock();
    }
    // Set after the attempt to store the error; the release pairs with the acquire load at the
    // start of `run_one`, which skips items not yet begun.
    stop.store(true, std::memory_order_release);
  };

  try {
    // The grain size of 1 lets the range be divided down to single images.
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, items.size(), 1),
                              [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                                for (std::size_t i = range.begin(); i != range.end(); ++i) run_one(i);
                              });
  } catch (const std::exception& error) {
    // `run_job` already turns a job's standard exceptions into errors, so this is mainly for what
    // the parallel run itself throws. No single image is known to be the cause, so the first
    // item's index is reported, or 0 for an empty batch.
    return std::unexpected(exception_error(items.empty() ? 0 : items.front().index, error.what()));
  }

  // `parallel_for` has returned, so no task can still write `first_error` or the slots, and both
  // are read without the lock.
  if (first_error) return std::unexpected(std::move(*first_error));
  std::vector<IndexedResult> results;
  results.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Without an error every item ran; an empty slot would be a lost image, so it is not skipped silently.
    if (!slots[i]) {
      return std::unexpected(VORNOCRError(VORNOCRError::Processing{
          ProcessingKind::PipelineExecution, base::format("image {}", items[i].index),
          core::ErrorBox(SimpleError("image was not processed"))}));
    }
    results.emplace_back(items[i].index, std::move(*slots[i]));
  }
  return results;
}

std::vector<VORNOCRResult> strip_image_indices(std::vector<IndexedResult> pairs) {
  std::vector<VORNOCRResult> results;
  results.reserve(pairs.size());
  // Moves only: the regions, texts and images inside are never copied.
  for (IndexedResult& pair : pairs) results.push_back(std::move(pair.second));
  return results;
}

}  // namespace vorn_ocr::pipeline::vornocr
