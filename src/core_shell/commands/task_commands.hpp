#pragma once
// The two commands that run as tasks on the core's async run time: the whole call moves into the task,
// which reads its arguments, runs the flow and answers the page.
#include "platform/app.hpp"

namespace ulmaren_lib::core_shell::commands {

// The Google sign-in flow; answers its result object or the error's outermost message.
void spawn_google_sign_in(platform::App& app, platform::CommandCall call);
// The deletion of the user's account at the translation service; answers null or the error's message.
void spawn_delete_account(platform::App& app, platform::CommandCall call);

}  // namespace ulmaren_lib::core_shell::commands
