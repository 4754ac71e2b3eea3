#pragma once
// Running statistics of the `predict` calls of one engine.
#include <cstdint>
#include <mutex>

namespace vorn_ocr::pipeline {

struct PipelineStats {
  // Images handed to `predict`, over all calls.
  std::uint64_t total_processed = 0;
  // Results returned by successful calls.
  std::uint64_t successful = 0;
  // Images of failed calls.
  std::uint64_t failed = 0;
  // Mean call time per image over all calls, in milliseconds.
  double average_time_ms = 0.0;

  // Adds one call. Its whole duration is spread over every image processed so far, so a call with no
  // images still moves the average (unless nothing has been processed at all). Counts saturate.
  void record_run(std::uint64_t images, std::uint64_t successful_results, std::uint64_t failed_images,
                  double time_ms) noexcept;

  friend bool operator==(const PipelineStats&, const PipelineStats&) = default;
};

// The statistics behind their lock; `predict` may run on several threads at once.
class SharedPipelineStats {
 public:
  void record_run(std::uint64_t images, std::uint64_t successful_results, std::uint64_t failed_images,
                  double time_ms) {
    const std::scoped_lock lock(mutex_);
    stats_.record_run(images, successful_results, failed_images, time_ms);
  }

  // A copy taken under the lock.
  [[nodiscard]] PipelineStats snapshot() const {
    const std::scoped_lock lock(mutex_);
    return stats_;
  }

 private:
  mutable std::mutex mutex_;
  PipelineStats stats_;
};

}  // namespace vorn_ocr::pipeline

namespace vorn_ocr {
using pipeline::PipelineStats;
}  // namespace vorn_ocr
