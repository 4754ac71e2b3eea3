#pragma once
// Keeps the Scanner and Results windows in line with the settings scanner_hidden and dual_window:
// applied once at start and again after every settings change, whatever field changed.
#include "core/runtime/runtime.hpp"
#include "core_shell/app_manager/settings_manager/settings_manager.hpp"
#include "core_shell/app_manager/window_manager/window_controller.hpp"

namespace ulmaren_lib::core_shell::app_manager::window_manager {

// scanner_hidden hides or shows (and focuses) Scanner; dual_window shows Results at the scanner's size
// or hides it.
void apply_settings_to_windows(const WindowController& windows, const settings_manager::AppSettings& settings);

// Applies the current settings on the calling thread (without marking them seen), then watches for
// changes in a task on `runtime`. Each later application is handed to the shell's main thread, which
// carries out every window operation anyway, so the task never blocks on the main thread; changes
// made while an application waits there are applied by it, with the newest settings.
void start_app_settings_listener(WindowController windows, settings_manager::SettingsReceiver settings,
                                 core::runtime::Runtime& runtime);

// The task: ends when the settings channel closes.
core::runtime::Task<void> app_settings_listener_loop(WindowController windows,
                                                     settings_manager::SettingsReceiver settings);

}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
