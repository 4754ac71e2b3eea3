// The real program under Xvfb with a window manager (openbox) and an XEmbed system tray (trayer): it
// starts with the Login window and a tray icon, Ctrl+N shows the overlay fullscreen and hides it again,
// a second launch ends while the first runs on, and "Quit" in the tray menu ends it with code 0. Without
// any tray host it runs on all the same.
// Run in a session made by scripts/test (Xvfb, D-Bus, openbox).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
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

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kLoginTitle = "Quessa Oculet";
constexpr const char* kTrayClass = "com.dalvet.ulmaren";

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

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

// A child process started with an argument list (never through a shell), ended by its id.
struct Child {
  pid_t pid = -1;
  std::optional<int> status;

  Child(const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::optional<std::filesystem::path>& output = std::nullopt) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
      posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid > 0 && !status) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool running() {
    if (status) return false;
    int s = 0;
    if (::waitpid(pid, &s, WNOHANG) == pid) status = s;
    return !status;
  }
  std::optional<int> exit_code() const {
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
  }
};

bool system_tray_running(Display* dpy) {
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
  return XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False)) != 0;
}

struct ClientWindow {
  ::Window id = 0;
  std::string title;
  bool viewable = false;
  bool fullscreen = false;
  int x = 0, y = 0, width = 0, height = 0;
};

std::vector<::Window> window_list_property(Display* dpy, ::Window window, const char* name) {
  std::vector<::Window> out;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, name, False), 0, 4096, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    if (format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      out.assign(items, items + count);
    }
    XFree(data);
  }
  return out;
}

std::string window_title(Display* dpy, ::Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return title;
}

// The window manager's client windows with their title, state and place on the screen.
std::vector<ClientWindow> client_windows() {
  std::vector<ClientWindow> out;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return out;
  const Atom fullscreen = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
  for (const ::Window id : window_list_property(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST")) {
    ClientWindow w;
    w.id = id;
    w.title = window_title(dpy, id);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, id, &attributes)) continue;
    w.viewable = attributes.map_state == IsViewable;
    w.width = attributes.width;
    w.height = attributes.height;
    ::Window child;
    XTranslateCoordinates(dpy, id, DefaultRootWindow(dpy), 0, 0, &w.x, &w.y, &child);
    for (const ::Window atom : window_list_property(dpy, id, "_NET_WM_STATE")) w.fullscreen |= atom == fullscreen;
    out.push_back(w);
  }
  XCloseDisplay(dpy);
  return out;
}

std::optional<ClientWindow> viewable_where(const std::function<bool(const ClientWindow&)>& match) {
  for (const auto& w : client_windows())
    if (w.viewable && match(w)) return w;
  return std::nullopt;
}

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
  for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, gdk_pixbuf_get_height(shot)); ++y) {
    for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, gdk_pixbuf_get_width(shot)); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    }
  }
  g_object_unref(shot);
  return colours.size();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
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

// The session's environment with a private home, so that settings, web storage and temp files of the
// run stay in the test's folder.
std::vector<std::string> program_env(const TempHome& home) {
  std::vector<std::string> env = {
      "HOME=" + home.path.string(),
      "XDG_CONFIG_HOME=" + (home.path / "config").string(),
      "XDG_DATA_HOME=" + (home.path / "data").string(),
      "ULMAREN_LOG=info",
      "NO_COLOR=1",
  };
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto name = entry.substr(0, entry.find('=') + 1);
    if (std::ranges::none_of(env, [&](const std::string& own) { return own.starts_with(name); }))
      env.push_back(entry);
  }
  return env;
}

TEST(ProgramEndToEnd, LoginTrayOverlaySecondLaunchAndQuit) {
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr)) << "no display";
  std::unique_ptr<Display, decltype(&XCloseDisplay)> dpy(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(dpy, nullptr);
  ASSERT_FALSE(system_tray_running(dpy.get())) << "another system tray is running";
  std::vector<std::string> session_env;
  for (char** e = environ; *e; ++e) session_env.emplace_back(*e);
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

  // Login is the one window shown at start, with its page drawn.
  std::optional<ClientWindow> login;
  ASSERT_TRUE(wait_until([&] {
    login = viewable_where([](const ClientWindow& w) { return w.title == kLoginTitle; });
    return login.has_value() || !first.running();
  })) << "the Login window never appeared";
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
  EXPECT_EQ(overlay->x, 0);
  EXPECT_EQ(overlay->y, 0);
  EXPECT_EQ(overlay->width, 1920);
  EXPECT_EQ(overlay->height, 1080);
  std::this_thread::sleep_for(500ms);
  const auto overlay_shot = (std::filesystem::temp_directory_path() / "ulmaren-app-overlay.png").string();
  (void)screenshot(overlay_shot, *overlay);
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
  std::this_thread::sleep_for(700ms);  // the menu maps and takes the keyboard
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
  ASSERT_TRUE(wait_until([&] {
    return viewable_where([](const ClientWindow& w) { return w.title == kLoginTitle; }).has_value() ||
           !program.running();
  })) << "the Login window never appeared";
  // The indicator gives up on a host and stands in with an icon of its own within about a second.
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(program.running()) << "the program ended without a tray host, status " << program.status.value_or(-1)
                                 << "\n" << read_file(output);
  ::kill(program.pid, SIGTERM);
  ASSERT_TRUE(wait_until([&] { return !program.running(); }, 15s));
  EXPECT_TRUE(WIFSIGNALED(*program.status) && WTERMSIG(*program.status) == SIGTERM)
      << "status " << *program.status << "\n" << read_file(output);
}

}  // namespace
