#include "core_shell/app_manager/app_manager.hpp"

#include <utility>

namespace ulmaren_lib::core_shell::app_manager {

using settings_manager::SettingsManager;
using window_manager::WindowManager;

AppManager::AppManager(platform::App& app, std::filesystem::path models_dir)
    : app_(app), runtime_(std::make_unique<core::runtime::Runtime>()) {
  // 1. The settings; their receivers below are copies made before any change.
  settings_manager_ = std::make_shared<SettingsManager>(app);
  // 2. The windows, with the app-settings listener applying the settings once before it returns.
  window_manager_ = std::make_shared<WindowManager>(app, settings_manager_->settings_receiver(), *runtime_);
  // 3.-5. FIXME: the results emitter, the pipeline over `models_dir` and the runner's loop come with
  // the pipeline runner.
  (void)models_dir;
  pipeline_runner_ = std::make_shared<PipelineRunner>();
  // 6. The window events.
  window_events_ = bind_window_events(app, window_manager_, settings_manager_,
                                      [runner = pipeline_runner_] { runner->cancel_and_reset(); });
  // 8. The settings as loaded, once.
  settings_manager::emit_settings_updated(*settings_manager_);
}

void AppManager::create_selection_window(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  window_manager_->draw_scanner(x, y, w, h);
  settings_manager_->set_scanner_hidden(false);
  pipeline_runner_->trigger_manual_run();
}

}  // namespace ulmaren_lib::core_shell::app_manager
