#include "core_shell/app_manager/settings_manager/settings_manager.hpp"

#include <utility>

namespace ulmaren_lib::core_shell::app_manager::settings_manager {

SettingsManager::SettingsManager(platform::App& app)
    : app_(app), channel_(load_settings(app)), receiver_(channel_.subscribe()) {
  // What saves killed before their rename left behind goes, off the start's way.
  if (auto path = settings_file_path(app_)) writer_.remove_stale(std::move(*path));
}

void SettingsManager::save_and_announce() const {
  save_settings(*this);
  emit_settings_updated(*this);
}

void SettingsManager::set_continuous_mode(bool value) {
  modify([&](AppSettings& s) { s.continuous_mode = value; });
  save_and_announce();
}
void SettingsManager::set_dual_window(bool value) {
  modify([&](AppSettings& s) { s.dual_window = value; });
  save_and_announce();
}
void SettingsManager::set_scanner_locked(bool value) {
  modify([&](AppSettings& s) { s.scanner_locked = value; });
  save_and_announce();
}
void SettingsManager::set_scanner_hidden(bool value) {
  modify([&](AppSettings& s) { s.scanner_hidden = value; });
  save_and_announce();
}
void SettingsManager::set_emit_image(bool value) {
  modify([&](AppSettings& s) { s.emit_image = value; });
  save_and_announce();
}
void SettingsManager::set_subtitle_mode(bool value) {
  modify([&](AppSettings& s) { s.subtitle_mode = value; });
  save_and_announce();
}

void SettingsManager::write_auth_token(std::optional<std::string> token) {
  modify([&](AppSettings& s) { s.auth_token = std::move(token); });
}
void SettingsManager::write_translation_provider(std::string provider) {
  modify([&](AppSettings& s) { s.translation_provider = std::move(provider); });
}
void SettingsManager::write_translation_context(std::string context) {
  modify([&](AppSettings& s) { s.translation_context = std::move(context); });
}
void SettingsManager::write_target_language(std::string language) {
  modify([&](AppSettings& s) { s.target_language = std::move(language); });
}
void SettingsManager::write_source_language(std::string language) {
  modify([&](AppSettings& s) { s.source_language = std::move(language); });
}

void SettingsManager::write_user_settings(const UserSettings& u) {
  modify([&](AppSettings& s) {
    s.target_language = u.target_language;
    s.source_language = u.source_language;
    s.continuous_mode = u.continuous_mode;
    s.dual_window = u.dual_window;
    s.scanner_locked = u.scanner_locked;
    s.emit_image = u.emit_image;
    s.translation_provider = u.translation_provider;
    s.translation_context = u.translation_context;
    s.subtitle_mode = u.subtitle_mode;
  });
}

void SettingsManager::write_default_settings(std::optional<std::string> token) {
  modify([&](AppSettings& s) {
    s = AppSettings{};
    s.auth_token = std::move(token);
  });
}

void SettingsManager::apply_settings(UserSettings settings) {
  write_user_settings(settings);
  save_and_announce();
}

void SettingsManager::clear_local_settings() {
  // The signed-out user's token goes with the rest: nothing read after this may send it.
  write_default_settings(std::nullopt);
  // Behind the saves still pending, so none of them brings the file back.
  if (auto path = settings_file_path(app_)) writer_.remove(std::move(*path));
  emit_settings_updated(*this);
}

}  // namespace ulmaren_lib::core_shell::app_manager::settings_manager
