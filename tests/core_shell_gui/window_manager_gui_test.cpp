// The window manager on the real shell under X11 with a window manager (openbox): the overlay toggled
// fullscreen on the monitor under the cursor, the scanner placed over a selection (its own configure
// events cancel nothing, a move by someone else does, the first capture reads the region selected, a
// selection beyond the screen is cut to it), closing Results turns dual_window off, closing
// Login ends the event loop with code 0. Run in a session made by scripts/test (Xvfb, D-Bus, openbox).
#include <atomic>
#include <filesystem>
#include <memory>

#include "core/runtime/runtime.hpp"
#include "core/support/env_guard.hpp"
#include "core_shell/app_manager/settings_manager/settings_manager.hpp"
#include "core_shell/app_manager/window_event_binder.hpp"
#include "core_shell/app_manager/window_manager/window_manager.hpp"
#include "core_shell/support/shell_fixture.hpp"
#include "platform_gui/shell_session.hpp"
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "platform_gui/x11_desktop.hpp"

namespace ulmaren_lib::core_shell::app_manager {
namespace {

using namespace platform::gui_test;
using window_manager::WindowKind;

// Another client moves the window, as the user dragging it through the window manager would.
void move_from_outside(std::uint64_t xid, int x, int y) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XMoveWindow(dpy, static_cast<::Window>(xid), x, y);
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

void warp_pointer(int x, int y) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XWarpPointer(dpy, 0, DefaultRootWindow(dpy), 0, 0, 0, 0, x, y);
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

// Fullscreen and placement are the window manager's: on a loaded machine it may still be starting.
bool window_manager_running() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, AnyPropertyType, &type,
                                        &format, &count, &after, &data) == Success &&
                     count == 1;
  if (data) XFree(data);
  XCloseDisplay(dpy);
  return found;
}

TEST(WindowManagerGui, OverlayScannerResultsAndLogin) {
  ASSERT_TRUE(wait_until(window_manager_running, 30s)) << "no window manager on the display";
  core_shell_test::TempDir config;
  core_test::EnvGuard env;
  env.set("XDG_CONFIG_HOME", config.path().string());
  // Outlives the shell: the windows' handlers keep the managers until the shell goes.
  core::runtime::Runtime runtime;

  auto shell = create_shell(test_options("core_shell_gui_tests"));
  ASSERT_NE(shell, nullptr);
  platform::App& app = *shell;
  const PageLoads pages(app);

  // As the application core starts: on the main thread, before the event loop runs.
  auto settings = std::make_shared<settings_manager::SettingsManager>(app);
  auto windows = std::make_shared<window_manager::WindowManager>(app, settings->settings_receiver(), runtime);
  std::atomic<int> cancels{0};
  auto binding = bind_window_events(app, windows, settings, [&] { cancels.fetch_add(1); });

  const auto drive = [&] {
    ASSERT_TRUE(pages.wait_for_all()) << "pages did not load";
    auto overlay = app.get_window("Overlay");
    auto scanner = app.get_window("Scanner");
    auto results = app.get_window("Results");
    EXPECT_FALSE(scanner->is_visible().value_or(true));  // scanner_hidden is on after every start

    // Ctrl+N: the overlay covers the monitor under the cursor.
    warp_pointer(700, 500);
    on_main(app, [&] { windows->toggle_overlay(); });
    EXPECT_TRUE(wait_until([&] {
      return overlay->is_visible().value_or(false) && overlay->is_fullscreen().value_or(false) &&
             overlay->outer_size().value_or(platform::PhysicalSize{}) == platform::PhysicalSize{1920, 1080};
    })) << "overlay: visible " << overlay->is_visible().value_or(false) << " fullscreen "
        << overlay->is_fullscreen().value_or(false) << " size " << overlay->outer_size().value_or(platform::PhysicalSize{}).width
        << "x" << overlay->outer_size().value_or(platform::PhysicalSize{}).height;
    EXPECT_EQ(overlay->outer_position().value_or(platform::PhysicalPosition{-1, -1}), (platform::PhysicalPosition{0, 0}));
    EXPECT_TRUE(windows->state_store().current().is_visible(WindowKind::Overlay));
    screenshot(app, "ulmaren-window-manager-overlay");

    // The user drags (100, 200, 300, 150) on the overlay: the scanner's inner area starts 10 pixels
    // left of it and its title bar (34 pixels) above it.
    on_main(app, [&] {
      windows->draw_scanner(100, 200, 300, 150);
      settings->set_scanner_hidden(false);
    });
    EXPECT_TRUE(wait_until([&] {
      return scanner->is_visible().value_or(false) &&
             scanner->inner_position().value_or(platform::PhysicalPosition{}) == platform::PhysicalPosition{90, 166} &&
             scanner->inner_size().value_or(platform::PhysicalSize{}) == platform::PhysicalSize{305, 184};
    })) << "scanner at " << scanner->inner_position().value_or(platform::PhysicalPosition{}).x << "," << scanner->inner_position().value_or(platform::PhysicalPosition{}).y
        << " size " << scanner->inner_size().value_or(platform::PhysicalSize{}).width << "x" << scanner->inner_size().value_or(platform::PhysicalSize{}).height;
    EXPECT_TRUE(wait_until([&] { return !overlay->is_visible().value_or(true); }));
    EXPECT_TRUE(windows->state_store().current().scanner_ready);
    screenshot(app, "ulmaren-window-manager-scanner");

    // Results takes the scanner's size and shows while dual_window is on.
    on_main(app, [&] { settings->set_dual_window(true); });
    EXPECT_TRUE(wait_until([&] {
      return results->is_visible().value_or(false) &&
             results->outer_size().value_or(platform::PhysicalSize{}) == platform::PhysicalSize{305, 184};
    })) << "results not shown at the scanner's size";

    // Placed a second time while shown: the window manager's configure events of our own placement
    // cancel nothing (a manual run started with it would otherwise be lost), and Results follows the
    // new size once the window manager has applied it.
    on_main(app, [&] { windows->draw_scanner(400, 300, 500, 200); });
    // Captured at once, before the window manager has applied the placement: the region selected, not
    // the one the scanner covered before.
    const auto first = windows->capture_scanner_region();
    ASSERT_TRUE(first) << first.error().chain_text();
    EXPECT_EQ(first->width, 505u);
    EXPECT_EQ(first->height, 200u);
    EXPECT_TRUE(wait_until([&] {
      return scanner->inner_position().value_or(platform::PhysicalPosition{}) == platform::PhysicalPosition{390, 266} &&
             scanner->inner_size().value_or(platform::PhysicalSize{}) == platform::PhysicalSize{505, 234};
    }));
    EXPECT_TRUE(wait_until([&] {
      return results->outer_size().value_or(platform::PhysicalSize{}) == platform::PhysicalSize{505, 234};
    })) << "results at " << results->outer_size().value_or(platform::PhysicalSize{}).width << "x"
        << results->outer_size().value_or(platform::PhysicalSize{}).height;
    std::this_thread::sleep_for(500ms);  // time for late configure events to arrive; none may cancel
    EXPECT_EQ(cancels.load(), 0);
    screenshot(app, "ulmaren-window-manager-results");

    // Someone else moves it: that cancels the run.
    const auto xid = platform::gtk::native_window_id(app, "Scanner");
    ASSERT_TRUE(xid);
    move_from_outside(*xid, 600, 500);
    EXPECT_TRUE(wait_until([&] { return cancels.load() > 0; })) << "a move by the user cancelled nothing";

    // A page asking for a scanner far beyond the screen: it is cut to the screen, and the program (here
    // the test) goes on.
    on_main(app, [&] { windows->draw_scanner(0, 0, 32000, 32000); });
    EXPECT_TRUE(wait_until([&] {
      return scanner->inner_size().value_or(platform::PhysicalSize{}) == platform::PhysicalSize{1920, 1080} &&
             results->outer_size().value_or(platform::PhysicalSize{}) == platform::PhysicalSize{1920, 1080};
    })) << "scanner " << scanner->inner_size().value_or(platform::PhysicalSize{}).width << "x"
        << scanner->inner_size().value_or(platform::PhysicalSize{}).height;
    screenshot(app, "ulmaren-window-manager-huge-selection");

    // Closing Results turns dual_window off.
    const auto results_xid = platform::gtk::native_window_id(app, "Results");
    ASSERT_TRUE(results_xid);
    send_close_request(*results_xid);
    EXPECT_TRUE(wait_until([&] { return !settings->get_settings().dual_window; }));
    EXPECT_TRUE(wait_until([&] { return !results->is_visible().value_or(true); }));
    EXPECT_NE(app.get_window("Results"), nullptr);
    settings->flush_saves();
    EXPECT_TRUE(std::filesystem::exists(config.path() / "com.dalvet.ulmaren" / "settings.json"));

    // Closing Login ends the event loop; nothing else stops it in this test.
    const auto login_xid = platform::gtk::native_window_id(app, "Login");
    ASSERT_TRUE(login_xid);
    send_close_request(*login_xid);
  };
  EXPECT_EQ(run_loop(app, drive, LoopEnd::ByTheShell), 0);
  shell.reset();
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::app_manager
