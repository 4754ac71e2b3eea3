#include "ocr_engine/pipeline/vornocr/thread_pool.hpp"

#include <exception>
#include <mutex>
#include <optional>

#include <oneapi/tbb/global_control.h>

#include "base/format.hpp"
#include "base/log.hpp"

namespace vorn_ocr::pipeline::vornocr {
namespace {

constexpr std::string_view kLogTarget = "vorn_ocr::pipeline::vornocr";

// Deliberately never destroyed: the limit holds for as long as the object lives, and it must outlive
// every engine and every static that might still use the pool at exit.
oneapi::tbb::global_control* process_pool_limit = nullptr;
std::mutex process_pool_mutex;

VORNOCRError pool_error(std::string_view reason) {
  return VORNOCRError::config_error(base::format("Failed to configure global thread pool: {}", reason));
}

}  // namespace

OcrResult<void> configure_global_thread_pool(std::size_t max_threads) {
  LOG_DEBUG(kLogTarget, base::format("Configuring global thread pool with {} threads", max_threads));
  // oneTBB aborts the process on a limit of 0 instead of reporting it.
  if (max_threads == 0) return std::unexpected(pool_error("the number of threads must be at least 1"));
  const std::scoped_lock lock(process_pool_mutex);
  // The first successful configuration fixes the size for the rest of the process.
  if (process_pool_limit != nullptr) return std::unexpected(pool_error("the global thread pool has already been initialized"));
  try {
    process_pool_limit =
        new oneapi::tbb::global_control(oneapi::tbb::global_control::max_allowed_parallelism, max_threads);
  } catch (const std::exception& error) {
    return std::unexpected(pool_error(error.what()));
  }
  return {};
}

OcrResult<void> configure_global_thread_pool_once(std::size_t max_threads) {
  static std::once_flag guard;
  std::optional<OcrResult<void>> outcome;
  std::call_once(guard, [&] { outcome = configure_global_thread_pool(max_threads); });
  if (outcome) return *outcome;
  return {};
}

}  // namespace vorn_ocr::pipeline::vornocr
