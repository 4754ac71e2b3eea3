#include "logging.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/expected.hpp"
#include "core/env.hpp"
#include "platform/folders.hpp"

namespace ulmaren_lib::logging {
namespace {

// One subscriber per process: set while a guard lives.
std::atomic<bool> g_installed{false};

core::AppError os_error(const std::error_code& error) { return core::AppError(error.message()); }
core::AppError errno_error() { return os_error(std::error_code(errno, std::system_category())); }

constexpr int kMaxLogFiles = 16;

std::string log_file_name(int number) {
  return number == 1 ? std::string("app.log") : "app-" + std::to_string(number) + ".log";
}

// The open file as a stream, emptied first when `empty` (and kept the user's alone even if an older
// run made it readable for others). Closes the descriptor on failure.
core::AppResult<LogFile> stream_of(int fd, std::filesystem::path path, bool empty) {
  std::FILE* file = nullptr;
  if ((!empty || (::ftruncate(fd, 0) == 0 && ::fchmod(fd, 0600) == 0)) && (file = ::fdopen(fd, "a")) != nullptr)
    return LogFile{file, std::move(path)};
  const auto failure = errno_error();
  ::close(fd);
  return std::unexpected(failure);
}

}  // namespace

core::AppResult<LogFile> open_log_file(const std::filesystem::path& folder) {
  for (int number = 1;; ++number) {
    auto path = folder / log_file_name(number);
    // Appending: should two processes ever share a file, neither overwrites the other's lines.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(errno_error());
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return stream_of(fd, std::move(path), true);
    // A file system without locks: this instance empties and takes the file, as a lone one would.
    if (errno != EWOULDBLOCK) return stream_of(fd, std::move(path), true);
    // Held by a running instance. When every file is, the last one is shared, emptying nothing.
    if (number == kMaxLogFiles) return stream_of(fd, std::move(path), false);
    ::close(fd);
  }
}

LogGuard::LogGuard(std::shared_ptr<base::log::ConsoleSink> console, std::shared_ptr<base::log::FileSink> file)
    : console_(std::move(console)), file_(std::move(file)) {}

LogGuard::~LogGuard() {
  base::log::remove_sink(console_.get());
  base::log::remove_sink(file_.get());
  base::log::set_filter(base::log::Filter{});
  // The file sink's destructor writes out the queue and stops its worker.
  file_.reset();
  g_installed.store(false);
}

std::filesystem::path default_base_dir() {
  if (auto dir = platform::executable_dir(); dir && !dir->empty()) return *dir;
  std::error_code ignored;
  return std::filesystem::temp_directory_path(ignored);
}

bool console_colour() {
  const auto value = core::env::var("NO_COLOR");
  return !value || value->empty();
}

core::AppResult<std::shared_ptr<LogGuard>> init_logging() {
  return init_logging(LoggingSetup{.base_dir = default_base_dir()});
}

core::AppResult<std::shared_ptr<LogGuard>> init_logging(const LoggingSetup& setup) {
  const auto folder = setup.base_dir / "ulmaren-logs";
  if (const auto error = platform::create_private_directories(folder)) return std::unexpected(os_error(error));

  // Emptied: the log holds the current run only.
  auto log_file = TRY(open_log_file(folder));
  auto file_sink = std::make_shared<base::log::FileSink>(log_file.file, setup.queue_capacity);

  auto filter = base::log::Filter::from_env();
  auto console_sink = std::make_shared<base::log::ConsoleSink>(setup.console, console_colour());

  if (g_installed.exchange(true)) {
    std::fputs("failed to set global default subscriber\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  base::log::set_filter(std::move(filter));
  base::log::add_sink(console_sink);
  base::log::add_sink(file_sink);
  auto guard = std::make_shared<LogGuard>(std::move(console_sink), std::move(file_sink));

  LOG_INFO(kLogTarget, base::format("Logging initialized; writing logs to {}", folder.string()));
  return guard;
}

}  // namespace ulmaren_lib::logging
