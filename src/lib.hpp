#pragma once
// Start-up: prepares the process environment, builds the application configuration on its own thread,
// creates the desktop shell, runs the setup hook and then the shell's event loop until the process
// exits. Also the handlers of the tray icon, the global shortcut Ctrl+N and a second launch.
#include <memory>

#include "core/app_error.hpp"
#include "platform/app.hpp"

namespace ulmaren_lib {

inline constexpr std::string_view kLogTarget = "ulmaren_lib";

// Runs the program; returns its exit code (0 after "Quit" or closing Login, 101 when the configuration
// cannot be built, 1 after any other start-up failure, which is reported on standard error).
[[nodiscard]] int run(int argc, char** argv);

// What the shell gets before the setup hook runs: the second-launch handler, the command dispatcher
// and the work for the end (write_out_before_ending).
void install_handlers(platform::App& app);
// Writes out what is still pending when the process ends or restarts: the last settings change and
// the queued log lines.
void write_out_before_ending(const platform::App& app);

// The setup hook, in order: logging, the private temp folder, the resources folder, the AppManager
// (registered as managed state), the tray and Ctrl+N. The first failure ends start-up.
[[nodiscard]] core::AppResult<void> setup(platform::App& app);

// A tray icon with the one item "Quit"; clicks on the icon go to on_tray_icon_event.
[[nodiscard]] core::AppResult<void> build_tray(platform::App& app);
// Ctrl+N toggles the overlay; a failure to register it is only logged.
void register_global_shortcut(platform::App& app);

// While the core holds an auth token: announce the settings and show Options. Every left-button click
// event counts (press and release alike); other events are ignored.
void on_tray_icon_event(platform::App& app, const platform::TrayEvent& event);
// The same for a later launch of the program; its arguments and working folder are not used.
void on_second_instance(platform::App& app, const platform::SecondLaunch& launch);
// A press toggles the overlay; a release does nothing.
void on_shortcut(platform::App& app, platform::ShortcutState state);

}  // namespace ulmaren_lib
