#pragma once
// The process-wide data-parallel pool (oneTBB): its size can be fixed once per process.
#include <cstddef>

#include "ocr_engine/core/errors.hpp"

namespace vorn_ocr::pipeline::vornocr {

// Limits the process to `max_threads` concurrently working threads (the calling thread included)
// for the rest of the process. Refuses 0, and any call after a successful one, with "configuration:
// Failed to configure global thread pool: {reason}".
[[nodiscard]] OcrResult<void> configure_global_thread_pool(std::size_t max_threads);

// Runs `configure_global_thread_pool` at most once per process: only the first caller runs it and
// gets its outcome; every later caller (also after a failed first run) skips it and succeeds. A caller
// arriving while the first run is under way waits for it.
[[nodiscard]] OcrResult<void> configure_global_thread_pool_once(std::size_t max_threads);

}  // namespace vorn_ocr::pipeline::vornocr
