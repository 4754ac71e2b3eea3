/*
 * Reads arguments that become settings in two steps, first the type and then the size, and reports
 * a failure of either as the usual argument error.
 */
#include "core_shell/commands/setting_args.hpp"

#include <utility>

#include "base/expected.hpp"

namespace ulmaren_lib::core_shell::commands {

using app_manager::settings_manager::setting_text_refusal;
using app_manager::settings_manager::UserSettings;

ArgResult<std::string> setting_text(const CommandArgs& args, std::string_view key) {
  auto text = TRY(args.text(key));
  if (auto refusal = setting_text_refusal(text)) return std::unexpected(invalid_args(args.command(), key, *refusal));
  return text;
}

ArgResult<UserSettings> user_settings(const CommandArgs& args, std::string_view key) {
  // The lambda returns only the bare reason; `value` wraps it with the command and key. The size
  // check needs the deserialized settings, so it comes second.
  return args.value<UserSettings>(key, [](const nlohmann::json& v) -> std::expected<UserSettings, std::string> {
    auto read = UserSettings::deserialize_value(v);
    if (!read) return std::unexpected(read.error().message());
    if (auto refusal = read->size_refusal()) return std::unexpected(std::move(*refusal));
    return std::move(*read);
  });
}

}  // namespace ulmaren_lib::core_shell::commands
