#pragma once
// How one engine spreads the work of a frame over the cores it may use.
//
// Detection is one model run: its own operators run on a few threads (beyond four the run gets slower
// again on a 1280 x 736 frame). Recognition is one run per line size: each line is read on a single
// thread, and as many lines at once as the recogniser has sessions. The lines run as tasks of the
// process's one data-parallel pool, so overlapping frames share its threads instead of each adding
// their own.
#include <cstddef>

namespace vorn_ocr::core {

struct ThreadPlan {
  // Intra-op threads of the detection session.
  std::size_t detection_threads = 1;
  // Sessions of the recogniser, each single-threaded: the lines read at once.
  std::size_t recognition_sessions = 1;

  friend bool operator==(const ThreadPlan&, const ThreadPlan&) = default;
};

// The plan for `cores` cores (0 counts as 1).
[[nodiscard]] ThreadPlan thread_plan(std::size_t cores) noexcept;

// The cores this process may use: its CPU affinity, within the data-parallel pool's limit.
[[nodiscard]] std::size_t available_cores() noexcept;

}  // namespace vorn_ocr::core

namespace vorn_ocr {
using core::available_cores;
using core::thread_plan;
using core::ThreadPlan;
}  // namespace vorn_ocr
