#include "core_shell/commands/task_commands.hpp"

#include "core_shell/app_manager/app_manager.hpp"
#include "core_shell/commands/invoke_handler.hpp"

namespace ulmaren_lib::core_shell::commands {

// FIXME: the sign-in and account flows are merged from their own branch; until then both tasks
// answer that they are unavailable.
void spawn_google_sign_in(platform::App& app, platform::CommandCall call) {
  const auto manager = app.state<app_manager::AppManager>();
  if (!manager) return call.responder.reject(unmanaged_state("app", "google_sign_in"));
  manager->runtime().spawn([](platform::Responder responder) -> core::runtime::Task<void> {
    responder.reject("Google sign-in is not available in this build");
    co_return;
  }(std::move(call.responder)));
}

void spawn_delete_account(platform::App& app, platform::CommandCall call) {
  const auto manager = app.state<app_manager::AppManager>();
  if (!manager) return call.responder.reject(unmanaged_state("appManager", "delete_account"));
  manager->runtime().spawn([](platform::Responder responder) -> core::runtime::Task<void> {
    responder.reject("account deletion is not available in this build");
    co_return;
  }(std::move(call.responder)));
}

}  // namespace ulmaren_lib::core_shell::commands
