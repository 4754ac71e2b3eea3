/*
 * Connects the shell's update operations to the Updater. Each method passes a coroutine to the
 * runtime, which awaits the updater's operation and then answers the responder once, with a value
 * or an error message. The coroutines share ownership of the updater, so it lives until they end,
 * even if the ShellUpdater goes first.
 */
#include "core_shell/updater/shell_updater.hpp"

#include <system_error>

namespace ulmaren_lib::core_shell::updater {
namespace {

using core::runtime::Task;

// Serves the operations that have no value to report, chosen by member pointer. The parameters are
// taken by value because the coroutine can outlive the call that made it.
Task<void> answer_void(std::shared_ptr<Updater> updater, Task<core::AppResult<void>> (Updater::*operation)(),
                       platform::Responder responder) {
  auto result = co_await ((*updater).*operation)();
  if (result) responder.resolve(nullptr);
  else responder.reject(result.error().message());
}

// The result has two layers: an error rejects, while success with an empty optional means no newer
// version and answers null.
Task<void> answer_check(std::shared_ptr<Updater> updater, platform::Responder responder) {
  auto found = co_await updater->check();
  if (!found) responder.reject(found.error().message());
  else if (!*found) responder.resolve(nullptr);
  else responder.resolve(nlohmann::json{{"version", (*found)->version}});
}

}  // namespace

ShellUpdater::ShellUpdater(core::runtime::Runtime& runtime, UpdaterConfig config)
    : runtime_(runtime), updater_(std::make_shared<updater::Updater>(std::move(config))) {}

void ShellUpdater::check(platform::Responder responder) {
  runtime_.spawn(answer_check(updater_, std::move(responder)));
}

void ShellUpdater::download(platform::Responder responder) {
  runtime_.spawn(answer_void(updater_, &updater::Updater::download, std::move(responder)));
}

void ShellUpdater::install(platform::Responder responder) {
  runtime_.spawn(answer_void(updater_, &updater::Updater::install, std::move(responder)));
}

void ShellUpdater::download_and_install(platform::Responder responder) {
  runtime_.spawn(answer_void(updater_, &updater::Updater::download_and_install, std::move(responder)));
}

UpdaterConfig updater_config(const platform::AppContext& context) {
  UpdaterConfig config;
  // Only the first endpoint is used. Without one the updater's own configuration check decides the
  // answer.
  if (!context.updater.endpoints.empty()) config.endpoint = context.updater.endpoints.front();
  config.pubkey = context.updater.pubkey;
  config.current_version = context.identity.version;
  std::error_code ec;
  // On Linux this link names the running executable: "/opt/app/prog" gives the folder "/opt/app"
  // and the name "prog". If it cannot be read, both fields keep their defaults and no exception is
  // thrown.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    config.program_dir = executable.parent_path();
    config.executable_name = executable.filename().string();
  }
  return config;
}

void register_updater(platform::App& app, core::runtime::Runtime& runtime) {
  app.manage<platform::Updater>(std::make_shared<ShellUpdater>(runtime, updater_config(app.context())));
}

}  // namespace ulmaren_lib::core_shell::updater
