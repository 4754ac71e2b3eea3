/*
 * Adds the figures of one call to the running counts and the mean time, with counts that stop at
 * the maximum instead of wrapping.
 */
#include "ocr_engine/pipeline/stats.hpp"

#include <limits>

namespace vorn_ocr::pipeline {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  // Comparing with the room left above `a` avoids computing a sum that would wrap.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

void PipelineStats::record_run(std::uint64_t images, std::uint64_t successful_results, std::uint64_t failed_images,
                               double time_ms) noexcept {
  successful = saturating_add(successful, successful_results);
  failed = saturating_add(failed, failed_images);
  const std::uint64_t old_total = total_processed;
  const std::uint64_t new_total = saturating_add(old_total, images);
  total_processed = new_total;
  // The old mean times the old total restores the time so far: 2 images at 10 ms plus a 40 ms call
  // with 2 images give (40 + 20) / 4 = 15 ms.
  average_time_ms = new_total == 0
                        ? 0.0
                        : (time_ms + average_time_ms * static_cast<double>(old_total)) / static_cast<double>(new_total);
}

}  // namespace vorn_ocr::pipeline
