#pragma once
// The settings record and its JSON forms: the settings file (pretty), the compact form the pages
// receive, the strict form read back from the file, and UserSettings, the nine user choices a page
// hands over as one value.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"

namespace ulmaren_lib::core_shell::app_manager::settings_manager {

struct UserSettings;

// The longest text a setting may hold, in bytes: far above real use (a translation context of a few
// pages), and small enough that a file of four such texts, every byte escaped, stays far below what
// the settings file's reader accepts, so a saved file always loads again.
inline constexpr std::size_t kMaxSettingTextBytes = 64 * 1024;
// Nothing when `text` fits a setting, else why not: "text of <n> bytes is longer than the 65536
// bytes a setting may hold".
[[nodiscard]] std::optional<std::string> setting_text_refusal(std::string_view text);

struct AppSettings {
  std::string target_language = "en";
  std::string source_language = "general";
  bool continuous_mode = true;
  bool dual_window = false;
  bool scanner_locked = false;
  bool scanner_hidden = true;
  bool emit_image = true;
  std::string translation_provider = "openai";
  std::string translation_context;
  bool subtitle_mode = false;
  // The signed-in user's ID token: never written to the file, the compact form or the log.
  std::optional<std::string> auth_token;

  [[nodiscard]] AppSettings clone() const { return *this; }

  enum class Layout : std::uint8_t { Compact, Pretty };
  // Appends the ten members (never the token). Fails only for a text that is not valid UTF-8, which
  // would make the output unreadable JSON.
  [[nodiscard]] std::expected<void, core::AppError> write_json(std::string& out, Layout layout) const;
  // The compact form: the reply of request_settings and the payload of settings:updated.
  [[nodiscard]] std::expected<std::string, core::AppError> to_json_string() const;
  // The file form: two-space indentation, no final line break.
  [[nodiscard]] std::expected<std::string, core::AppError> to_pretty_json_string() const;

  // The strict read form of the settings file. The result always has scanner_hidden true and no token.
  [[nodiscard]] static std::expected<AppSettings, core::AppError> from_json_str(std::string_view text);

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

struct UserSettings {
  std::string target_language;
  std::string source_language;
  bool continuous_mode = false;
  bool dual_window = false;
  bool scanner_locked = false;
  bool emit_image = false;
  std::string translation_provider;
  std::string translation_context;
  bool subtitle_mode = false;

  // An object or an array; the error texts are the ones the pages see in the command's reply.
  [[nodiscard]] static std::expected<UserSettings, core::AppError> deserialize_value(const nlohmann::json& value);
  [[nodiscard]] static std::expected<UserSettings, core::AppError> from_json_object(const nlohmann::json& object);
  [[nodiscard]] static std::expected<UserSettings, core::AppError> from_json_array(const nlohmann::json& array);

  // Nothing when every text fits a setting, else why not, naming the first text that does not:
  // "`translationContext`: text of <n> bytes is longer than ...".
  [[nodiscard]] std::optional<std::string> size_refusal() const;

  friend bool operator==(const UserSettings&, const UserSettings&) = default;
};

}  // namespace ulmaren_lib::core_shell::app_manager::settings_manager
