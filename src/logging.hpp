#pragma once
// Sets the process-wide logging up once, at the start of the setup hook: console lines on standard
// output and a file `ulmaren-logs/app.log` beside the executable, emptied at every start, written by a
// bounded non-blocking queue. The level filter comes from ULMAREN_LOG with no default directive.
// An instance that starts while another one runs (on another display) logs to `app-2.log` (or the
// next free number) instead, and never touches the running one's log.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/log.hpp"
#include "core/app_error.hpp"

namespace ulmaren_lib::logging {

inline constexpr std::string_view kLogTarget = "ulmaren_lib::logging";

// The file writer's guard. While it lives the worker thread writes the file; releasing it writes out
// the queued lines and takes the subscriber down (start-up keeps it for the life of the process).
class LogGuard {
 public:
  LogGuard(std::shared_ptr<base::log::ConsoleSink> console, std::shared_ptr<base::log::FileSink> file);
  ~LogGuard();
  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;

  // Lines dropped because the file queue was full.
  [[nodiscard]] std::uint64_t dropped() const { return file_->dropped(); }
  // Blocks until the queued lines are in the file (tests).
  void flush() { file_->flush(); }

 private:
  std::shared_ptr<base::log::ConsoleSink> console_;
  std::shared_ptr<base::log::FileSink> file_;
};

struct LoggingSetup {
  std::filesystem::path base_dir;  // the log folder `ulmaren-logs` goes in here
  std::FILE* console = stdout;
  std::size_t queue_capacity = base::log::FileSink::kDefaultCapacity;
};

// The log file of this instance in `folder`, open for appending and emptied: `app.log`, or, while
// another process holds that one, the first of `app-2.log` ... `app-16.log` that no process holds.
// A process holds its file (an exclusive lock) until it ends, so a start never empties the log of a
// running instance. Created for the user alone. Fails with the operating system's message.
struct LogFile {
  std::FILE* file = nullptr;
  std::filesystem::path path;
};
[[nodiscard]] core::AppResult<LogFile> open_log_file(const std::filesystem::path& folder);

// The executable's folder, or the system temp folder when it cannot be found.
[[nodiscard]] std::filesystem::path default_base_dir();
// Colours on the console unless NO_COLOR is set to a non-empty value.
[[nodiscard]] bool console_colour();

// Logging beside the executable. Fails with the operating system's message when the folder or the
// file cannot be made. A second installation while one lives stops the program.
[[nodiscard]] core::AppResult<std::shared_ptr<LogGuard>> init_logging();
[[nodiscard]] core::AppResult<std::shared_ptr<LogGuard>> init_logging(const LoggingSetup& setup);

}  // namespace ulmaren_lib::logging
