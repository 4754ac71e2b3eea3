#include "ocr_engine/core/thread_plan.hpp"

#include <oneapi/tbb/task_arena.h>

#include <algorithm>

namespace vorn_ocr::core {
namespace {

constexpr std::size_t kMaxDetectionThreads = 4;
// The recogniser's single-threaded sessions are slots over one ONNX Runtime session, which holds the
// weights once; their working memory comes from the environment's one arena, so a slot costs only
// the buffers of the run it makes.
constexpr std::size_t kMaxRecognitionSessions = 8;

}  // namespace

ThreadPlan thread_plan(std::size_t cores) noexcept {
  const std::size_t usable = std::max<std::size_t>(cores, 1);
  return {std::min(usable, kMaxDetectionThreads), std::min(usable, kMaxRecognitionSessions)};
}

std::size_t available_cores() noexcept {
  // Counts the affinity mask (taskset) and a configured limit of the pool, unlike the processor count.
  const int cores = oneapi::tbb::this_task_arena::max_concurrency();
  return cores > 0 ? static_cast<std::size_t>(cores) : 1;
}

}  // namespace vorn_ocr::core
