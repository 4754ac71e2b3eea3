#include "core_shell/commands/task_commands.hpp"

#include <memory>

#include "core_shell/app_manager/app_manager.hpp"
#include "core_shell/commands/invoke_handler.hpp"
#include "core_shell/google_auth/sign_in.hpp"

namespace ulmaren_lib::core_shell::commands {
namespace {

core::runtime::Task<void> answer_delete_account(core::runtime::Task<core::AppResult<void>> deletion,
                                                platform::Responder responder) {
  auto deleted = co_await std::move(deletion);
  if (deleted) {
    responder.resolve(nullptr);
  } else {
    responder.reject(deleted.error().message());
  }
}

}  // namespace

// Both tasks run on the core's run time, which the AppManager owns: a call that comes before it is
// registered is answered with the state error.
void spawn_google_sign_in(platform::App& app, platform::CommandCall call) {
  const auto manager = app.state<app_manager::AppManager>();
  if (!manager) return call.responder.reject(unmanaged_state("app", "google_sign_in"));
  manager->runtime().spawn(google_auth::run_google_sign_in_command(app, std::move(call.responder)));
}

void spawn_delete_account(platform::App& app, platform::CommandCall call) {
  const auto manager = app.state<app_manager::AppManager>();
  if (!manager) return call.responder.reject(unmanaged_state("appManager", "delete_account"));
  manager->runtime().spawn(answer_delete_account(manager->delete_account(), std::move(call.responder)));
}

}  // namespace ulmaren_lib::core_shell::commands
