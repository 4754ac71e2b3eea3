#pragma once
// The application's shared state: the one object that ties the settings, the windows and the pipeline
// together. Start-up builds it once and registers it with the shell as managed state, where the
// command handlers and the tray, shortcut and second-launch handlers find it. It keeps its services by
// shared ownership for the life of the process.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/runtime/runtime.hpp"
#include "core_shell/app_manager/pipeline_runner.hpp"
#include "core_shell/app_manager/settings_manager/settings_manager.hpp"
#include "core_shell/app_manager/window_event_binder.hpp"
#include "core_shell/app_manager/window_manager/window_manager.hpp"
#include "platform/app.hpp"

namespace ulmaren_lib::core_shell::app_manager {

class AppManager {
 public:
  // Builds and connects the services in this order: the settings (loaded from the file, else the
  // defaults), the window manager with the app-settings listener, the results emitter, the pipeline
  // with the models in `models_dir`, the pipeline runner with its loop, the window-event handlers;
  // then announces the settings once. `app` outlives the manager: release the manager before the
  // shell (the program itself never releases it).
  AppManager(platform::App& app, std::filesystem::path models_dir);
  AppManager(const AppManager&) = delete;
  AppManager& operator=(const AppManager&) = delete;

  // The Overlay page's selection (its pixels): hides the overlay, places and shows the scanner around
  // it, shows the scanner in the settings (saved and announced), and starts one manual run.
  void create_selection_window(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);

  // Sign-out: resets the settings (the token too), deletes the settings file and announces the
  // settings. Nothing more goes out with the signed-out user's token and the reset starts no run: the
  // scanner and Results are hidden first (the defaults hide them, but only once the app-settings
  // listener has seen the reset), then the run in flight is cancelled.
  void clear_local_settings();

  // Deletes the signed-in user's account at the translation service, with the token of a settings
  // snapshot; changes nothing here. Fails with "not authenticated" when no token is held.
  [[nodiscard]] core::runtime::Task<core::AppResult<void>> delete_account() const;

  [[nodiscard]] platform::App& app() const { return app_; }
  [[nodiscard]] core::runtime::Runtime& runtime() const { return *runtime_; }
  [[nodiscard]] const std::shared_ptr<settings_manager::SettingsManager>& settings_manager() const {
    return settings_manager_;
  }
  [[nodiscard]] const std::shared_ptr<window_manager::WindowManager>& window_manager() const { return window_manager_; }
  [[nodiscard]] const std::shared_ptr<PipelineRunner>& pipeline_runner() const { return pipeline_runner_; }

 private:
  platform::App& app_;
  std::shared_ptr<settings_manager::SettingsManager> settings_manager_;
  std::shared_ptr<window_manager::WindowManager> window_manager_;
  std::shared_ptr<PipelineRunner> pipeline_runner_;
  WindowEventBinding window_events_;
  // The async run time of the core's tasks. Declared last, so that it goes first: its tasks stop
  // before the services they use are released.
  std::unique_ptr<core::runtime::Runtime> runtime_;
};

}  // namespace ulmaren_lib::core_shell::app_manager
