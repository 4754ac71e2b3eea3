/*
 * Takes a batch from work items to results in input order. The orchestrator picks a mode, and the
 * chosen path wraps the per-image function in a job for the matching runner. Each job resolves its
 * input and runs the pipeline with its own clone of the shared context. Results travel paired with
 * their index, which is used for sorting and then stripped.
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
#include "base/log.hpp"
#include "ocr_engine/pipeline/vornocr/image_file.hpp"

namespace vorn_ocr::pipeline::vornocr {
namespace {

constexpr std::string_view kLogTarget = "vorn_ocr::pipeline::vornocr::orchestration";

}  // namespace

OcrResult<VORNOCRResult> process_single_image(const VORNOCR& engine, const ImageInput& input, std::uint64_t index,
                                              ImageRunContext context) {
  // Comes before any look at the context, so the input has to resolve even when the context
  // carries a finished detection.
  base::SharedRgbImage image = TRY(resolve_image_input(input));
  std::optional<std::string> name;
  // A borrowed image has no name, so it stays absent and the pipeline reports "memory". A path is
  // passed on as its native bytes and made valid UTF-8 later.
  if (const auto* path = std::get_if<ImageInput::Path>(&input.value)) {
    name = path->path.native();
  } else if (const auto* shared = std::get_if<ImageInput::Shared>(&input.value)) {
    name = shared->name;
  }
  return run_pipeline_on_image(engine, std::move(image), name, index, std::move(context));
}

OcrResult<IndexedResult> process_image_sequential(const WorkItem& item, const VORNOCR& engine,
                                                  const ImageRunContext& context) {
  LOG_DEBUG(kLogTarget, base::format("Processing image {} sequentially: {}", item.index + 1, "memory"));
  // The callee consumes its context, while `context` here serves the whole batch, hence a clone
  // for each item. The log counts from 1, so index 0 appears as image 1.
  VORNOCRResult result = TRY(process_single_image(engine, ImageInput{ImageInput::Image{item.image}}, item.index,
                                                  context.clone()));
  return IndexedResult{item.index, std::move(result)};
}

// Takes the same steps as the sequential version. It may run for several items at once, so
// `engine` and `context` are only read here.
OcrResult<IndexedResult> process_image_parallel(const WorkItem& item, const VORNOCR& engine,
                                                const ImageRunContext& context) {
  LOG_DEBUG(kLogTarget, base::format("Processing image {} in parallel: {}", item.index + 1, "memory"));
  VORNOCRResult result = TRY(process_single_image(engine, ImageInput{ImageInput::Image{item.image}}, item.index,
                                                  context.clone()));
  return IndexedResult{item.index, std::move(result)};
}

OcrResult<std::vector<IndexedResult>> process_images_sequentially(std::span<const WorkItem> items,
                                                                  const VORNOCR& engine,
                                                                  const ImageRunContext& context) {
  // The job hands back the bare result and drops the index, which the runner pairs with it again.
  // The lambda holds references, so `engine` and `context` must outlive the run.
  return run_items_sequentially(items, [&](const WorkItem& item) -> OcrResult<VORNOCRResult> {
    return TRY(process_image_sequential(item, engine, context)).second;
  });
}

OcrResult<std::vector<IndexedResult>> process_images_in_parallel(std::span<const WorkItem> items,
                                                                 const VORNOCR& engine,
                                                                 const ImageRunContext& context) {
  return run_items_in_parallel(items, [&](const WorkItem& item) -> OcrResult<VORNOCRResult> {
    return TRY(process_image_parallel(item, engine, context)).second;
  });
}

OcrResult<std::vector<VORNOCRResult>> process_images_with_orchestrator(const VORNOCR& engine,
                                                                       std::span<const WorkItem> items,
                                                                       ProcessingMode mode,
                                                                       std::size_t image_threshold,
                                                                       ImageRunContext context) {
  LOG_DEBUG(kLogTarget, base::format("Processing {} images with orchestrator", items.size()));
  // An explicit mode ignores the threshold. In Auto with a threshold of 4, 4 items run
  // sequentially and 5 in parallel; an empty batch is sequential too.
  const bool sequential = mode == ProcessingMode::Sequential ||
                          (mode != ProcessingMode::Parallel && items.size() <= image_threshold);
  OcrResult<std::vector<IndexedResult>> pairs;
  if (sequential) {
    LOG_DEBUG(kLogTarget, base::format("Using sequential processing for {} images", items.size()));
    pairs = process_images_sequentially(items, engine, context);
  } else {
    LOG_DEBUG(kLogTarget, base::format("Using parallel processing for {} images", items.size()));
    pairs = process_images_in_parallel(items, engine, context);
  }
  // One error discards the results of the whole batch, including images that were already
  // finished.
  if (!pairs) return std::unexpected(std::move(pairs).error());
  // Orders by index whatever order the items were given in: pairs 2, 0, 1 become 0, 1, 2. This has
  // to come before the indices are stripped, as nothing else ties a result to its place.
  std::ranges::stable_sort(*pairs, {}, &IndexedResult::first);
  std::vector<VORNOCRResult> results = strip_image_indices(std::move(*pairs));
  LOG_INFO(kLogTarget, base::format("OCR pipeline completed for {} images using orchestrator", results.size()));
  return results;
}

}  // namespace vorn_ocr::pipeline::vornocr
