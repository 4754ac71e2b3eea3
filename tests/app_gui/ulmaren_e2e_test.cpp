// The real program under Xvfb with a window manager (openbox) and an XEmbed system tray (trayer): it
// starts with the Login window and a tray icon, Ctrl+N shows the overlay fullscreen and hides it again,
// a second launch ends while the first runs on, and "Quit" in the tray menu ends it with code 0. Without
// any tray host it runs on all the same.
// Run in a session made by scripts/test (Xvfb, D-Bus, openbox).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gdk/gdk.h>

#include "platform/folders.hpp"
#include "e2e_session.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

using e2e::Child;
using e2e::ClientWindow;
using e2e::command_output;
using e2e::read_file;
using e2e::system_tray_running;
using e2e::viewable_where;
using e2e::wait_until;
using e2e::kLoginTitle;
using e2e::kTrayClass;

// A screenshot of the whole screen, saved for humans; the number of distinct colours in `area`.
std::size_t screenshot(const std::string& path, const ClientWindow& area) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return 0;
  gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  std::set<std::uint32_t> colours;
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  for (int y = std::max(area.rect.y, 0); y < std::min(area.rect.y + area.rect.height, gdk_pixbuf_get_height(shot)); ++y) {
    for (int x = std::max(area.rect.x, 0); x < std::min(area.rect.x + area.rect.width, gdk_pixbuf_get_width(shot)); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    }
  }
  g_object_unref(shot);
  return colours.size();
}

struct TempHome {
  std::filesystem::path path;
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ulmaren-app-gui-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

std::vector<std::string> program_env(const TempHome& home) { return e2e::program_environment(home.path); }

TEST(ProgramEndToEnd, LoginTrayOverlaySecondLaunchAndQuit) {
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr)) << "no display";
  std::unique_ptr<Display, decltype(&XCloseDisplay)> dpy(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(dpy, nullptr);
  ASSERT_FALSE(system_tray_running(dpy.get())) << "another system tray is running";
  const std::vector<std::string> session_env = e2e::session_environment();
  Child tray({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32",
              "--SetDockType", "true", "--transparent", "false"},
             session_env, std::filesystem::path("/dev/null"));  // a tray outliving a crash must not hold ctest's pipe
  ASSERT_GT(tray.pid, 0) << "trayer could not be started";
  ASSERT_TRUE(wait_until([&] { return system_tray_running(dpy.get()); }, 10s));

  const auto exe = *platform::executable_dir() / "ulmaren";
  ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
  TempHome home;
  const auto env = program_env(home);

  const auto output = home.path / "ulmaren.out";
  Child first({exe.string()}, env, output);
  ASSERT_GT(first.pid, 0);

  // Login is the one window shown at start (once its page knows nobody is signed in), with its page drawn.
  std::optional<ClientWindow> login;
  ASSERT_TRUE(wait_until(
      [&] {
        login = viewable_where([](const ClientWindow& w) { return w.title == kLoginTitle; });
        return login.has_value() || !first.running();
      },
      60s))
      << "the Login window never appeared";
  ASSERT_TRUE(login) << "the program ended at start with status " << first.status.value_or(-1);
  // The page loads and draws its texts: many colours where there was one.
  const auto login_shot = (std::filesystem::temp_directory_path() / "ulmaren-app-login.png").string();
  EXPECT_TRUE(wait_until([&] { return screenshot(login_shot, *login) > 16; }, 60s))
      << "the Login window stays blank; see " << login_shot;
  std::printf("screenshot: %s\n", login_shot.c_str());
  EXPECT_FALSE(viewable_where([](const ClientWindow& w) { return w.fullscreen; })) << "a window is fullscreen at start";

  // The tray icon sits in the system tray.
  const std::string find_icon = std::string("xdotool search --onlyvisible --classname '^") + kTrayClass + "$' | sort -u";
  std::string icon;
  ASSERT_TRUE(wait_until([&] { return !(icon = command_output(find_icon)).empty(); }, 10s)) << "no tray icon";

  // Ctrl+N shows the overlay over the whole screen; Ctrl+N again hides it.
  ASSERT_EQ(std::system("xdotool key ctrl+n"), 0);
  std::optional<ClientWindow> overlay;
  ASSERT_TRUE(wait_until([&] {
    overlay = viewable_where([](const ClientWindow& w) { return w.fullscreen; });
    return overlay.has_value();
  })) << "Ctrl+N did not show the overlay fullscreen";
  EXPECT_EQ(overlay->rect.x, 0);
  EXPECT_EQ(overlay->rect.y, 0);
  EXPECT_EQ(overlay->rect.width, 1920);
  EXPECT_EQ(overlay->rect.height, 1080);
  // Its page has rendered once its hint shows in the top left corner (no window of ours lies there).
  const auto overlay_shot = (std::filesystem::temp_directory_path() / "ulmaren-app-overlay.png").string();
  ClientWindow hint = *overlay;
  hint.rect = {0, 0, 320, 48};
  EXPECT_TRUE(wait_until([&] { return screenshot(overlay_shot, hint) > 8; }, 60s)) << "the overlay page never drew";
  std::printf("screenshot: %s\n", overlay_shot.c_str());
  ASSERT_EQ(std::system("xdotool key ctrl+n"), 0);
  EXPECT_TRUE(wait_until([&] { return !viewable_where([](const ClientWindow& w) { return w.fullscreen; }); }))
      << "a second Ctrl+N did not hide the overlay";

  // A second launch hands over to the first and ends; the first runs on.
  {
    Child second({exe.string()}, env, output);
    ASSERT_GT(second.pid, 0);
    ASSERT_TRUE(wait_until([&] { return !second.running(); }, 20s)) << "the second launch kept running";
    EXPECT_EQ(second.exit_code(), 0);
  }
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(first.running()) << "the first instance ended after a second launch";

  // "Quit" in the tray menu ends the program with code 0.
  ASSERT_EQ(icon.find('\n'), std::string::npos) << "more than one tray icon: " << icon;
  ASSERT_EQ(std::system(("xdotool mousemove --window " + icon + " 8 8 click 3").c_str()), 0);
  ASSERT_TRUE(wait_until(test_support::popup_menu_shown)) << "the tray menu never opened";
  ASSERT_EQ(std::system("xdotool key Down Return"), 0);
  ASSERT_TRUE(wait_until([&] { return !first.running(); }, 15s)) << "Quit did not end the program";
  EXPECT_EQ(first.exit_code(), 0) << "status " << first.status.value_or(-1) << "\n" << read_file(output);

  // The log beside the executable starts with the line naming its folder.
  const std::string log = read_file(exe.parent_path() / "ulmaren-logs" / "app.log");
  EXPECT_NE(log.find("INFO ulmaren_lib::logging:"), std::string::npos) << log.substr(0, 400);
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

// On a desktop with no tray host at all (no XEmbed tray, no status-notifier watcher) the tray icon's
// stand-in must not take the program down: it runs on with its Login window until it is stopped.
TEST(ProgramEndToEnd, WithoutAnyTrayHostTheProgramRunsOn) {
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr)) << "no display";
  std::unique_ptr<Display, decltype(&XCloseDisplay)> dpy(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(dpy, nullptr);
  ASSERT_FALSE(system_tray_running(dpy.get())) << "a system tray is running";
  ASSERT_EQ(command_output("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                           "--method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher"),
            "(false,)")
      << "a status-notifier watcher is running";
  const auto exe = *platform::executable_dir() / "ulmaren";
  TempHome home;
  const auto output = home.path / "ulmaren.out";
  Child program({exe.string()}, program_env(home), output);
  ASSERT_GT(program.pid, 0);
  ASSERT_TRUE(wait_until(
      [&] {
        return viewable_where([](const ClientWindow& w) { return w.title == kLoginTitle; }).has_value() ||
               !program.running();
      },
      60s))
      << "the Login window never appeared";
  // The indicator gives up on a host and stands in with an icon of its own within about a second.
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(program.running()) << "the program ended without a tray host, status " << program.status.value_or(-1)
                                 << "\n" << read_file(output);
  ::kill(program.pid, SIGTERM);
  ASSERT_TRUE(wait_until([&] { return !program.running(); }, 15s));
  // A termination request ends the loop as "Quit" does, with 128 + the signal's number.
  EXPECT_TRUE(WIFEXITED(*program.status) && WEXITSTATUS(*program.status) == 128 + SIGTERM)
      << "status " << *program.status << "\n" << read_file(output);
}

}  // namespace
