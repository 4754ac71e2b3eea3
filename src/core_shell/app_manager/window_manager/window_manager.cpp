/*
 * Feeds the scanner capture with its inputs, read anew at each call: the ready flag, the title-bar
 * height and the pending placement. Capturing and checking for change share one watched region, so
 * frame_unchanged answers about the last capture taken through this manager.
 */
#include "core_shell/app_manager/window_manager/window_manager.hpp"

#include "core_shell/app_manager/window_manager/app_settings_listener.hpp"

namespace ulmaren_lib::core_shell::app_manager::window_manager {

// The receiver is taken from the controller's store, so controller_ must stay declared before
// window_states_.
WindowManager::WindowManager(platform::App& app, settings_manager::SettingsReceiver settings,
                             core::runtime::Runtime& runtime)
    : controller_(app, WindowStateStore(), std::make_shared<OwnGeometry>()),
      window_states_(controller_.store().receiver()) {
  start_app_settings_listener(controller_, std::move(settings), runtime);
}

core::runtime::Task<core::AppResult<core::CapturedFrame>> WindowManager::capture_frame() {
  co_return capture_scanner_region();
}

core::AppResult<core::CapturedFrame> WindowManager::capture_scanner_region() const {
  return watched_.capture(app(), window_states_.borrow().scanner_ready, toolbar_height_,
                          controller_.scanner_geometry().pending_placement());
}

core::runtime::Task<bool> WindowManager::frame_unchanged() {
  co_return watched_.unchanged(app(), window_states_.borrow().scanner_ready, toolbar_height_,
                               controller_.scanner_geometry().pending_placement());
}

}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
