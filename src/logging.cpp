#include "logging.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/env.hpp"
#include "platform/folders.hpp"

namespace ulmaren_lib::logging {
namespace {

// One subscriber per process: set while a guard lives.
std::atomic<bool> g_installed{false};

core::AppError os_error(const std::error_code& error) { return core::AppError(error.message()); }

}  // namespace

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
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(os_error(error));

  // "w" creates the file or cuts it to length 0: the log holds the current run only.
  std::FILE* file = std::fopen((folder / "app.log").c_str(), "w");
  if (file == nullptr) return std::unexpected(os_error(std::error_code(errno, std::system_category())));
  auto file_sink = std::make_shared<base::log::FileSink>(file, setup.queue_capacity);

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
