#include "core_shell/app_manager/window_event_binder.hpp"

#include "base/log.hpp"

namespace ulmaren_lib::core_shell::app_manager {
namespace {

constexpr std::string_view kTarget = "ulmaren_lib::core_shell::app_manager::window_event_binder";

using window_manager::WindowKind;

}  // namespace

void on_login_window_event(platform::App& app, platform::WindowEvent& event) {
  if (event.kind() == platform::WindowEventKind::CloseRequested) app.exit(0);
}

void on_window_event(const std::weak_ptr<platform::Window>& window, WindowKind kind,
                     const window_manager::WindowManager& windows, settings_manager::SettingsManager& settings,
                     const CancelAndReset& cancel_and_reset, platform::WindowEvent& event) {
  switch (event.kind()) {
    case platform::WindowEventKind::CloseRequested: {
      event.prevent_close();
      if (const auto self = window.lock()) {
        if (auto hidden = self->hide(); !hidden)
          LOG_ERROR(kTarget, "failed to hide window on close", {base::log::debug_field("e", hidden.error().message)});
      }
      windows.hide_window(kind);
      // Without a tray nothing could bring the program back or end it: closing Options ends it.
      if (kind == WindowKind::Options && !windows.app().tray_host_present()) {
        LOG_INFO(kTarget, "Options closed while no tray shows the program's icon; ending the program");
        windows.app().exit(0);
        return;
      }
      if (kind == WindowKind::Results) settings.set_dual_window(false);
      if (kind == WindowKind::Scanner) {
        windows.state_store().mark_scanner_not_ready();
        settings.set_scanner_hidden(true);
      }
      return;
    }
    case platform::WindowEventKind::Moved:
    case platform::WindowEventKind::Resized:
      if (kind != WindowKind::Scanner) return;
      // Our own placement of the scanner is not the user's move: cancelling the run it starts would
      // leave a fresh selection without a result when continuous mode is off.
      if (windows.is_own_scanner_placement(event)) {
        // A shell that applies sizes later (X11) still reported the old size when draw_scanner gave
        // Results the scanner's size: Results follows now that the new size is in place.
        if (event.kind() == platform::WindowEventKind::Resized) {
          if (auto resized = windows.resize_results_window(); !resized)
            LOG_ERROR(kTarget, "Failed to resize results window: " + resized.error().message());
        }
        return;
      }
      if (cancel_and_reset) cancel_and_reset();
      return;
    default: return;
  }
}

WindowEventBinding bind_window_events(platform::App& app, std::shared_ptr<window_manager::WindowManager> windows,
                                      std::shared_ptr<settings_manager::SettingsManager> settings,
                                      CancelAndReset cancel_and_reset) {
  for (const auto& window : app.windows()) {
    const std::string& label = window->label();
    if (label == "Login") {
      window->on_event([&app](platform::WindowEvent& event) { on_login_window_event(app, event); });
      continue;
    }
    const auto kind = window_manager::window_kind_of(label);
    if (!kind) continue;
    window->on_event([weak = std::weak_ptr<platform::Window>(window), kind = *kind, windows, settings,
                      cancel_and_reset](platform::WindowEvent& event) {
      on_window_event(weak, kind, *windows, *settings, cancel_and_reset, event);
    });
  }
  return WindowEventBinding{&app, std::move(windows), std::move(settings), std::move(cancel_and_reset)};
}

}  // namespace ulmaren_lib::core_shell::app_manager
