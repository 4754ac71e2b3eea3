#pragma once
// What the user does to the windows themselves: closing Login ends the program; closing another
// managed window only hides it (closing Results turns dual_window off, closing Scanner marks it not
// ready and turns scanner_hidden on); moving or resizing the scanner cancels the pipeline run.
#include <functional>
#include <memory>

#include "core_shell/app_manager/settings_manager/settings_manager.hpp"
#include "core_shell/app_manager/window_manager/window_manager.hpp"
#include "platform/app.hpp"

namespace ulmaren_lib::core_shell::app_manager {

// Cancels the pipeline run in flight and forgets the last result (the runner's cancel_and_reset).
using CancelAndReset = std::function<void()>;

// Keeps the handlers' shared services alive.
struct WindowEventBinding {
  platform::App* app = nullptr;
  std::shared_ptr<window_manager::WindowManager> window_manager;
  std::shared_ptr<settings_manager::SettingsManager> settings_manager;
  CancelAndReset cancel_and_reset;
};

// Registers a handler on every window that exists now: Login, Scanner, Overlay, Results, Options by
// their exact labels; other windows get none.
WindowEventBinding bind_window_events(platform::App& app, std::shared_ptr<window_manager::WindowManager> windows,
                                      std::shared_ptr<settings_manager::SettingsManager> settings,
                                      CancelAndReset cancel_and_reset);

// A close request of Login ends the event loop with exit code 0; everything else is ignored.
void on_login_window_event(platform::App& app, platform::WindowEvent& event);

// The handler of one managed window. `window` is weak: the window owns its handlers.
void on_window_event(const std::weak_ptr<platform::Window>& window, window_manager::WindowKind kind,
                     const window_manager::WindowManager& windows, settings_manager::SettingsManager& settings,
                     const CancelAndReset& cancel_and_reset, platform::WindowEvent& event);

}  // namespace ulmaren_lib::core_shell::app_manager
