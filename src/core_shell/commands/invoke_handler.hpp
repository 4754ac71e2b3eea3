#pragma once
// The command dispatcher: the pages reach the core only through these named commands, each with a JSON
// object of named arguments. Every command but two runs on the shell's main thread and answers before
// it returns; google_sign_in and delete_account run as tasks on the async run time.
#include <span>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace ulmaren_lib::core_shell::commands {

inline constexpr std::string_view kLogTarget = "ulmaren_lib::core_shell::commands";

// True when the name is a command of the table (compared byte for byte); the call has then been
// answered or handed to a task that will answer it. False leaves the call to the shell, which answers
// "Command <name> not found".
[[nodiscard]] bool invoke_handler(platform::App& app, platform::CommandCall call);

// The reply of a command that reaches the dispatcher before the AppManager is registered.
[[nodiscard]] std::string unmanaged_state(std::string_view state_arg, std::string_view command);

// The names of the table, in table order.
[[nodiscard]] std::span<const std::string_view> command_names();

}  // namespace ulmaren_lib::core_shell::commands
