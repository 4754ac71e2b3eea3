#pragma once
// The one current AppSettings of the running program, kept in a watch channel: every change bumps its
// version and wakes every receiver (the window listener, the pipeline runner), whether or not a value
// really changed. Changes run on the shell's main thread; readers anywhere take copies.
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/watch.hpp"
#include "core_shell/app_manager/settings_manager/settings_state.hpp"
#include "core_shell/app_manager/settings_manager/settings_store.hpp"
#include "core_shell/app_manager/settings_manager/settings_writer.hpp"
#include "platform/app.hpp"

namespace ulmaren_lib::core_shell::app_manager::settings_manager {

using SettingsReceiver = core::runtime::WatchReceiver<AppSettings>;

class SettingsManager {
 public:
  // Loads the settings file (the defaults when it is missing or damaged). The application outlives
  // the manager: the manager lives in the application's managed state.
  explicit SettingsManager(platform::App& app);
  SettingsManager(const SettingsManager&) = delete;
  SettingsManager& operator=(const SettingsManager&) = delete;

  [[nodiscard]] platform::App& app() const { return app_; }
  // A copy of the current settings, token included.
  [[nodiscard]] AppSettings get_settings() const { return receiver_.borrow(); }
  // A copy of the manager's own receiver: it has seen what the manager has seen, so a copy taken
  // before any change starts with nothing pending.
  [[nodiscard]] SettingsReceiver settings_receiver() const { return receiver_; }

  // Change one flag, save the file and announce the settings.
  void set_continuous_mode(bool value);
  void set_dual_window(bool value);
  void set_scanner_locked(bool value);
  void set_scanner_hidden(bool value);
  void set_emit_image(bool value);
  void set_subtitle_mode(bool value);

  // Change fields only; the caller then calls save_settings and emit_settings_updated, in that order.
  void write_auth_token(std::optional<std::string> token);
  void write_translation_provider(std::string provider);
  void write_translation_context(std::string context);
  void write_target_language(std::string language);
  void write_source_language(std::string language);
  // The nine user fields; never scanner_hidden or the token.
  void write_user_settings(const UserSettings& settings);
  // Every field back to its default, with the given token.
  void write_default_settings(std::optional<std::string> token);

  // The pages' complete set of choices: written, saved and announced as one change.
  void apply_settings(UserSettings settings);
  // Sign-out: the defaults (without a token), the settings file deleted, the settings announced.
  void clear_local_settings();

  // Writes the settings file in the background, in the order of the changes (save_settings).
  [[nodiscard]] SettingsFileWriter& file_writer() const { return writer_; }
  // Blocks until the file holds the last change made before the call (at exit, and in tests).
  void flush_saves() const { writer_.flush(); }
  // The announcement waiting to be sent (emit_settings_updated).
  [[nodiscard]] const std::shared_ptr<PendingAnnouncement>& pending_announcement() const { return announcement_; }

 private:
  template <class F>
  void modify(F&& write) {
    channel_.send_modify(std::forward<F>(write));
  }
  void save_and_announce() const;

  platform::App& app_;
  core::runtime::WatchChannel<AppSettings> channel_;
  SettingsReceiver receiver_;
  mutable SettingsFileWriter writer_;
  std::shared_ptr<PendingAnnouncement> announcement_ = std::make_shared<PendingAnnouncement>();
};

}  // namespace ulmaren_lib::core_shell::app_manager::settings_manager
