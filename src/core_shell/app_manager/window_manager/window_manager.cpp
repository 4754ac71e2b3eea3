#include "core_shell/app_manager/window_manager/window_manager.hpp"

#include "core_shell/app_manager/window_manager/app_settings_listener.hpp"

namespace ulmaren_lib::core_shell::app_manager::window_manager {

WindowManager::WindowManager(platform::App& app, settings_manager::SettingsReceiver settings,
                             core::runtime::Runtime& runtime)
    : controller_(app, WindowStateStore(), std::make_shared<OwnGeometry>()),
      window_states_(controller_.store().receiver()) {
  start_app_settings_listener(controller_, std::move(settings), runtime);
}

}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
