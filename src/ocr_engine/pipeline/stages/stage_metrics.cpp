/*
 * Builds the outcome record of a stage run and keeps its text entries unique by key. Writes here
 * go through `set_info`, whose linear search makes a repeated key overwrite in place rather than
 * append.
 */
#include "ocr_engine/pipeline/stages/stage_metrics.hpp"

#include <algorithm>

namespace vorn_ocr::pipeline::stages {

void StageMetrics::set_info(std::string key, std::string value) {
  const auto it = std::ranges::find(info, key, &std::pair<std::string, std::string>::first);
  if (it != info.end()) {
    it->second = std::move(value);
  } else {
    info.emplace_back(std::move(key), std::move(value));
  }
}

StageMetrics StageMetrics::with_info(std::string key, std::string value) && {
  // Callable only on an rvalue, so calls can be chained on a temporary and the record is moved out
  // at the end.
  set_info(std::move(key), std::move(value));
  return std::move(*this);
}

const std::string* StageMetrics::find_info(std::string_view key) const {
  const auto it = std::ranges::find(info, key, &std::pair<std::string, std::string>::first);
  return it == info.end() ? nullptr : &it->second;
}

StageMetrics StageMetrics::finish(std::string_view stage_name, std::chrono::steady_clock::time_point start,
                                  bool success, std::vector<std::pair<std::string, std::string>> extra) {
  StageMetrics metrics(success ? 1 : 0, success ? 0 : 1);
  metrics.processing_time = std::chrono::steady_clock::now() - start;
  metrics.set_info("stage", std::string(stage_name));
  // An extra pair keyed "stage" replaces the stage name set just above but keeps its first
  // position.
  for (auto& [key, value] : extra) metrics.set_info(std::move(key), std::move(value));
  return metrics;
}

}  // namespace vorn_ocr::pipeline::stages
