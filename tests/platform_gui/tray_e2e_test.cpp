// The real shell's tray icon under X11: with an XEmbed system tray (trayer) the icon reports left-button
// presses and releases and its menu's one item ends the event loop; without one the shell falls back to
// a status-notifier item and says once that left clicks are not available, and without any tray host it
// runs on.
// Run in a session made by scripts/test (Xvfb, D-Bus, openbox).
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "platform_gui/shell_session.hpp"
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "platform_gui/x11_desktop.hpp"
#include "common/x11_popup_menu.hpp"

namespace platform {
namespace {

using namespace gui_test;

constexpr std::string_view kNoLeftClicks = "left clicks on the tray icon are not available without an XEmbed system tray";

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool xembed_tray_running() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
  const bool owned = XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False)) != 0;
  XCloseDisplay(dpy);
  return owned;
}

// A small XEmbed system tray docked at the bottom of the screen.
struct XEmbedTray : ChildProcess {
  XEmbedTray()
      : ChildProcess({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32",
                      "--SetDockType", "true", "--transparent", "false"},
                     Output::Discard) {}
};

struct RecordedEvents {
  std::mutex mutex;
  std::vector<TrayEvent> events;
  void add(const TrayEvent& e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
  }
  std::vector<TrayEvent> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

bool same(const TrayEvent& a, const TrayEvent& b) {
  return a.kind == b.kind && a.button == b.button && a.state == b.state;
}

std::string describe(const std::vector<TrayEvent>& events) {
  std::string text;
  for (const auto& e : events)
    text += "(kind " + std::to_string(static_cast<int>(e.kind)) + " button " + std::to_string(static_cast<int>(e.button)) +
            " state " + std::to_string(static_cast<int>(e.state)) + ") ";
  return text;
}

// Starts the shell with the application configuration and runs `driver` on its own thread while the
// main thread runs the event loop. The loop ends when the driver calls exit, or with code 3 when it
// is still running 15 s after the driver returned.
int run_shell_until_it_ends(const std::function<void(App&)>& driver) {
  auto shell = create_shell();
  if (!shell) return -1;
  return run_loop(*shell, [&] { driver(*shell); }, LoopEnd::ByTheShell);
}

TrayConfig tray_config() {
  const auto context = ulmaren_lib::app_config::build_app_context();
  return TrayConfig{context.default_window_icon, "Quit"};
}

enum class TrayStarts : std::uint8_t { BeforeTheIcon, AfterTheIcon };

// One left click on the icon gives a press and a release; a right click opens the menu, whose one item
// ends the event loop with code 0.
void check_clicks_and_quit(TrayStarts order) {
  ASSERT_FALSE(xembed_tray_running()) << "another system tray is running";
  std::optional<XEmbedTray> tray;
  const auto start_tray = [&] {
    tray.emplace();
    ASSERT_GT(tray->pid(), 0) << "trayer could not be started";
    ASSERT_TRUE(wait_until(xembed_tray_running, 10s)) << "trayer did not take the system-tray selection";
  };
  if (order == TrayStarts::BeforeTheIcon) {
    start_tray();
    if (testing::Test::HasFatalFailure()) return;
  }

  base::log::ScopedCapture log("platform=info");
  RecordedEvents recorded;
  const int code = run_shell_until_it_ends([&](App& app) {
    auto built = app.build_tray(tray_config(), [&](const TrayEvent& e) { recorded.add(e); });
    ASSERT_TRUE(built) << built.error().message;
    if (order == TrayStarts::AfterTheIcon) {
      start_tray();
      if (testing::Test::HasFatalFailure()) return app.exit(2);
    }

    // The icon's own window, embedded in the tray.
    // (xdotool may list a window twice while it is being reparented.)
    const std::string find = "xdotool search --onlyvisible --classname '^" + app.context().identity.identifier + "$' | sort -u";
    std::string icon;
    ASSERT_TRUE(wait_until([&] { return !(icon = command_output(find)).empty(); }, 10s))
        << "the tray icon window never appeared";
    ASSERT_EQ(icon.find('\n'), std::string::npos) << "more than one tray icon: " << icon;
    std::this_thread::sleep_for(200ms);  // the tray maps the icon where it places it

    // One left click: a press and a release, both reported, in that order.
    EXPECT_TRUE(xdotool("mousemove --window " + icon + " 8 8 click 1"));
    ASSERT_TRUE(wait_until([&] { return recorded.size() >= 2; })) << describe(recorded.snapshot());
    std::this_thread::sleep_for(300ms);  // nothing more may follow
    const auto left = recorded.snapshot();
    ASSERT_EQ(left.size(), 2u) << describe(left);
    EXPECT_TRUE(same(left[0], {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down})) << describe(left);
    EXPECT_TRUE(same(left[1], {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up})) << describe(left);

    // A right click is reported as such (the core ignores it) and opens the menu, whose one item quits.
    std::this_thread::sleep_for(500ms);  // not a double click
    EXPECT_TRUE(xdotool("mousemove --window " + icon + " 8 8 click 3"));
    ASSERT_TRUE(wait_until([&] { return recorded.size() >= 3; })) << describe(recorded.snapshot());
    EXPECT_TRUE(same(recorded.snapshot()[2], {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Down}));
    ASSERT_TRUE(wait_until(test_support::popup_menu_shown, 10s)) << "the tray menu never opened";
    EXPECT_TRUE(xdotool("key Down Return"));
  });
  EXPECT_EQ(code, 0) << "choosing Quit in the tray menu did not end the event loop";
  const std::size_t said_unavailable = order == TrayStarts::AfterTheIcon ? 1 : 0;
  EXPECT_EQ(log.count(base::log::Level::Info, kNoLeftClicks), said_unavailable);
  EXPECT_EQ(log.count(base::log::Level::Info, "moved to the XEmbed system tray"), said_unavailable);
}

TEST(TrayEndToEnd, XEmbedIconReportsLeftPressAndReleaseAndQuitEndsTheLoop) {
  check_clicks_and_quit(TrayStarts::BeforeTheIcon);
}

TEST(TrayEndToEnd, IconMovesToAnXEmbedTrayThatStartsLater) {
  check_clicks_and_quit(TrayStarts::AfterTheIcon);
}

TEST(TrayEndToEnd, WithoutXEmbedTrayTheIndicatorStandsInAndSaysSoOnce) {
  ASSERT_FALSE(xembed_tray_running()) << "a system tray is running";
  base::log::ScopedCapture log("platform=info");
  const int code = run_shell_until_it_ends([&](App& app) {
    ASSERT_TRUE(app.build_tray(tray_config(), [](const TrayEvent&) {}));
    const auto again = app.build_tray(tray_config(), [](const TrayEvent&) {});
    EXPECT_FALSE(again);
    app.exit(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log.count(base::log::Level::Info, kNoLeftClicks), 1u);
}

// With no tray host at all (no XEmbed tray, no status-notifier watcher on the bus) the indicator puts
// up an icon of its own shortly after start, and from then on on every icon change: the shell lives
// through that and its loop ends as asked.
TEST(TrayEndToEnd, WithoutAnyTrayHostTheShellRunsOnAndEndsCleanly) {
  ASSERT_FALSE(xembed_tray_running()) << "a system tray is running";
  ASSERT_EQ(command_output("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                           "--method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher"),
            "(false,)")
      << "a status-notifier watcher is running";
  const int code = run_shell_until_it_ends([&](App& app) {
    ASSERT_TRUE(app.build_tray(tray_config(), [](const TrayEvent&) {}));
    // Long enough for the indicator to give up on a host and stand in with its own icon.
    std::this_thread::sleep_for(4s);
    app.exit(0);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace platform
