#pragma once
// Arguments that become settings: read like any argument, and refused, with the usual argument error,
// when a text is longer than a setting may hold, so that no change can make the settings file
// unreadable at the next start.
#include <string>
#include <string_view>

#include "core_shell/app_manager/settings_manager/settings_state.hpp"
#include "core_shell/commands/args.hpp"

namespace ulmaren_lib::core_shell::commands {

// A text argument that becomes a setting (a language, the provider, the context).
[[nodiscard]] ArgResult<std::string> setting_text(const CommandArgs& args, std::string_view key);

// The `UserSettings` argument of apply_settings, in either of its JSON forms.
[[nodiscard]] ArgResult<app_manager::settings_manager::UserSettings> user_settings(const CommandArgs& args,
                                                                                   std::string_view key);

}  // namespace ulmaren_lib::core_shell::commands
