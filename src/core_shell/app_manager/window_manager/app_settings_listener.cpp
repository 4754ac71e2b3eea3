#include "core_shell/app_manager/window_manager/app_settings_listener.hpp"

#include <atomic>
#include <memory>

namespace ulmaren_lib::core_shell::app_manager::window_manager {

void apply_settings_to_windows(const WindowController& windows, const settings_manager::AppSettings& settings) {
  if (settings.scanner_hidden) windows.hide_window(WindowKind::Scanner);
  else windows.show_window(WindowKind::Scanner);
  if (settings.dual_window) windows.show_results_window();
  else windows.hide_window(WindowKind::Results);
  // A locked scanner's region stays as it is: its page offers no move, and its edges no resize.
  if (const auto scanner = windows.app().get_window(window_label(WindowKind::Scanner)))
    (void)scanner->set_edges_resizable(!settings.scanner_locked);
}

void start_app_settings_listener(WindowController windows, settings_manager::SettingsReceiver settings,
                                 core::runtime::Runtime& runtime) {
  apply_settings_to_windows(windows, settings.borrow());
  runtime.spawn(app_settings_listener_loop(std::move(windows), std::move(settings)));
}

core::runtime::Task<void> app_settings_listener_loop(WindowController windows,
                                                     settings_manager::SettingsReceiver settings) {
  // At most one application waits for the main thread. Changes made until it runs count as one: it
  // copies the newest settings when it runs, so a burst of changes costs the main thread a few
  // applications, not one per change queued among the pages' calls.
  const auto queued = std::make_shared<std::atomic<bool>>(false);
  while (co_await settings.changed()) {
    if (queued->exchange(true)) continue;
    windows.app().run_on_main_thread([windows, settings, queued] {
      // Cleared before the copy: a change made after it queues the next application.
      queued->store(false);
      apply_settings_to_windows(windows, settings.borrow());
    });
  }
}

}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
