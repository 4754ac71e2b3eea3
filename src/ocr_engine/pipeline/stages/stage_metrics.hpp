#pragma once
// What a stage reports about one run, and what it returns.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn_ocr::pipeline::stages {

struct StageMetrics {
  std::size_t success_count = 0;
  std::size_t failure_count = 0;
  std::optional<std::chrono::nanoseconds> processing_time;
  // Insertion-ordered text map; a key appears at most once.
  std::vector<std::pair<std::string, std::string>> info;

  StageMetrics() = default;
  StageMetrics(std::size_t successes, std::size_t failures) : success_count(successes), failure_count(failures) {}

  // Adds the pair, or replaces the value of an existing key.
  StageMetrics with_info(std::string key, std::string value) &&;
  void set_info(std::string key, std::string value);
  // The value for `key`, or nullptr.
  [[nodiscard]] const std::string* find_info(std::string_view key) const;

  // Counts 1/0 on success, 0/1 on failure; the time since `start`; "stage" = `stage_name`, then the
  // extra pairs in their order.
  [[nodiscard]] static StageMetrics finish(std::string_view stage_name, std::chrono::steady_clock::time_point start,
                                           bool success,
                                           std::vector<std::pair<std::string, std::string>> extra = {});
};

template <class T>
struct StageResult {
  T data;
  StageMetrics metrics;
};

}  // namespace vorn_ocr::pipeline::stages

namespace vorn_ocr {
using pipeline::stages::StageMetrics;
using pipeline::stages::StageResult;
}  // namespace vorn_ocr
