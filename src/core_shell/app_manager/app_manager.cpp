#include "core_shell/app_manager/app_manager.hpp"

#include <utility>

#include "core/pipeline/pipeline.hpp"
#include "core_shell/account.hpp"
#include "core_shell/app_manager/results_emitter.hpp"

namespace ulmaren_lib::core_shell::app_manager {

using settings_manager::SettingsManager;
using window_manager::WindowManager;

namespace {

// The loop then waits its minimum between passes.
constexpr std::uint64_t kInitialIntervalMs = 0;

// Holds the settings manager, not the AppManager: the task must never be the one to release the run
// time it runs on.
core::runtime::Task<core::AppResult<void>> delete_account_with(std::shared_ptr<SettingsManager> settings) {
  auto token = settings->get_settings().auth_token;
  co_return co_await core_shell::delete_account(std::move(token));
}

}  // namespace

AppManager::AppManager(platform::App& app, std::filesystem::path models_dir)
    : app_(app), runtime_(std::make_unique<core::runtime::Runtime>()) {
  // The receivers handed out below are copies made before any change: none starts with one pending.
  settings_manager_ = std::make_shared<SettingsManager>(app);
  // The app-settings listener applies the current settings to the windows before this returns.
  window_manager_ = std::make_shared<WindowManager>(app, settings_manager_->settings_receiver(), *runtime_);
  auto emitter = std::make_shared<ResultsEmitter>(app, "Results");
  auto pipeline = std::make_shared<const core::pipeline::Pipeline>(std::move(models_dir));
  // The window manager itself is the runner's frame source; the runner is the only holder of the
  // emitter and the pipeline.
  pipeline_runner_ = std::make_shared<PipelineRunner>(std::move(emitter), frame_pipeline(std::move(pipeline)),
                                                      window_manager_, settings_manager_->settings_receiver(),
                                                      window_manager_->window_states(), kInitialIntervalMs, *runtime_);
  window_events_ = bind_window_events(app, window_manager_, settings_manager_,
                                      [runner = pipeline_runner_] { runner->cancel_and_reset(); });
  settings_manager::emit_settings_updated(*settings_manager_);
}

void AppManager::create_selection_window(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  window_manager_->draw_scanner(x, y, w, h);
  // A run in flight reads the old region: it must neither draw its text at the new place nor keep
  // the new region's run from starting. Its end starts the manual run asked for below.
  pipeline_runner_->cancel_and_reset();
  settings_manager_->set_scanner_hidden(false);
  pipeline_runner_->trigger_manual_run();
}

void AppManager::clear_local_settings() {
  window_manager_->hide_window(window_manager::WindowKind::Scanner);
  window_manager_->hide_window(window_manager::WindowKind::Results);
  pipeline_runner_->cancel_and_reset();
  settings_manager_->clear_local_settings();
}

core::runtime::Task<core::AppResult<void>> AppManager::delete_account() const {
  return delete_account_with(settings_manager_);
}

}  // namespace ulmaren_lib::core_shell::app_manager
