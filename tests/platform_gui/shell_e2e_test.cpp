// The real shell under X11 with a window manager: windows from the application configuration with the
// placeholder pages, the bridge, events, the global shortcut, close handling and protected capture.
// Run in a session made by scripts/test (Xvfb, D-Bus, openbox).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "app-config/app_context.hpp"
#include "platform/gtk/gtk_app.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

extern char** environ;

namespace platform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const char* const kLabels[] = {"Results", "Login", "Options", "Scanner", "Overlay"};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Starts the shell with the application configuration, counts loaded pages, runs `driver` on its own
// thread while the main thread runs the event loop, and ends the loop when the driver returns.
void run_shell(const std::function<void(App&, std::atomic<int>& pages_loaded)>& driver) {
  const auto started = std::chrono::steady_clock::now();
  auto created = gtk::create_app(ulmaren_lib::app_config::build_app_context(), gtk::Options{{"platform_gui_tests"}, {}, {}});
  ASSERT_TRUE(created) << created.error().message;
  ASSERT_NE(*created, nullptr);
  App& app = **created;
  std::atomic<int> pages_loaded{0};
  for (auto& window : app.windows())
    window->on_event([&](WindowEvent& e) {
      if (e.kind() == WindowEventKind::PageLoaded) pages_loaded.fetch_add(1);
    });
  std::thread driver_thread([&] {
    if (wait_until([&] { return pages_loaded.load() >= 5; }, 30s)) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      std::printf("start to five pages loaded: %lld ms\n", static_cast<long long>(ms.count()));
    }
    driver(app, pages_loaded);
    app.exit(0);
  });
  EXPECT_EQ(app.run(), 0);
  driver_thread.join();
  created->reset();
}

json eval(App& app, const char* label, const std::string& body) {
  auto result = gtk::evaluate_in_page(app, label, body);
  if (!result) return json{{"error", result.error().message}};
  return *result;
}

void send_close_request(std::uint64_t xid) {
  // What a window manager sends when the user clicks the close button.
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<::Window>(xid);
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, static_cast<::Window>(xid), False, NoEventMask, &event);
  XCloseDisplay(dpy);
}

void save_png(const RgbaImage& image, const std::string& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(image.width), static_cast<int>(image.height),
                                               static_cast<int>(image.width * 4), nullptr, nullptr);
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

TEST(ShellEndToEnd, WindowsBridgeEventsShortcutAndClose) {
  run_shell([](App& app, std::atomic<int>& pages) {
    ASSERT_GE(pages.load(), 5) << "pages did not finish loading";

    // Every window exists at once; only Login is visible.
    for (const char* label : kLabels) {
      auto window = app.get_window(label);
      ASSERT_NE(window, nullptr) << label;
      EXPECT_EQ(window->is_visible().value_or(true), std::string_view(label) == "Login") << label;
    }

    // A command round-trips, and the shell names the calling window from the view itself.
    app.set_command_handler([](CommandCall call) {
      if (call.name != "echo") return false;
      call.responder.resolve(json{{"args", std::get<json>(call.payload)}, {"from", call.window_label}});
      return true;
    });
    for (const char* label : kLabels) {
      const json answer = eval(app, label, "return await window.__ULMAREN_IPC__.invoke('echo', {n: 7});");
      EXPECT_EQ(answer, (json{{"args", {{"n", 7}}}, {"from", label}})) << label << ": " << answer.dump();
    }
    const json missing = eval(app, "Options",
                              "try { await window.__ULMAREN_IPC__.invoke('nope', {}); return 'resolved'; }"
                              " catch (e) { return String(e && e.message || e); }");
    EXPECT_NE(missing.dump().find("Command nope not found"), std::string::npos) << missing.dump();

    // The page-side bridge module works over the scheme (module scripts need a secure origin).
    const json version = eval(app, "Options", "const b = await import('/assets/ulmaren-bridge.js'); return await b.getVersion();");
    EXPECT_EQ(version, "0.3.0");
    EXPECT_EQ(eval(app, "Scanner", "return document.body.dataset.route;"), "Scanner");

    // Events reach every view that may listen; Overlay is refused the shell.
    for (const char* label : {"Results", "Login", "Options", "Scanner"}) {
      const json ok = eval(app, label,
                           "window.__got = []; await window.__ULMAREN_IPC__.listen('e2e-ping', e => window.__got.push(e.payload));"
                           " return true;");
      EXPECT_EQ(ok, true) << label << ": " << ok.dump();
    }
    for (const char* op : {"shell:event.listen", "shell:window.inner_size", "shell:window.hide"}) {
      const json refused = eval(app, "Overlay",
                                std::string("try { await window.__ULMAREN_IPC__.invoke('") + op +
                                    "', {event: 'e2e-ping'}); return 'allowed'; } catch (e) { return String(e && e.message || e); }");
      EXPECT_NE(refused.dump().find("not allowed on window 'Overlay'"), std::string::npos) << op << ": " << refused.dump();
    }
    ASSERT_TRUE(app.emit("e2e-ping", json{{"k", 1}}));
    for (const char* label : {"Results", "Login", "Options", "Scanner"}) {
      json got;
      EXPECT_TRUE(wait_until([&] { return (got = eval(app, label, "return window.__got;")) == json::array({{{"k", 1}}}); }, 5s))
          << label << ": " << got.dump();
    }

    // Ctrl+N from the keyboard reaches the shortcut handler.
    std::atomic<int> presses{0};
    auto registered = app.register_shortcut(Shortcut{static_cast<std::uint8_t>(Modifier::Control), 'N'},
                                            [&](const Shortcut&, ShortcutState s) {
                                              if (s == ShortcutState::Pressed) presses.fetch_add(1);
                                            });
    ASSERT_TRUE(registered) << registered.error().message;
    EXPECT_EQ(std::system("xdotool key ctrl+n"), 0);
    EXPECT_TRUE(wait_until([&] { return presses.load() >= 1; }, 5s));

    // A close request on a window that hides on close leaves it existing and hidden.
    auto options = app.get_window("Options");
    options->on_event([options_ptr = options.get()](WindowEvent& e) {
      if (e.kind() != WindowEventKind::CloseRequested) return;
      e.prevent_close();
      (void)options_ptr->hide();
    });
    ASSERT_TRUE(options->show());
    ASSERT_TRUE(wait_until([&] { return options->is_visible().value_or(false); }));
    const auto xid = gtk::native_window_id(app, "Options");
    ASSERT_TRUE(xid);
    send_close_request(*xid);
    EXPECT_TRUE(wait_until([&] { return !options->is_visible().value_or(true); }));
    EXPECT_NE(app.get_window("Options"), nullptr);

    // A screenshot for humans.
    (void)app.get_window("Scanner")->show();
    std::this_thread::sleep_for(500ms);
    auto screens = app.screen_capture().screens();
    ASSERT_TRUE(screens && !screens->empty());
    auto shot = app.screen_capture().capture_area(screens->front(), 0, 0, screens->front().width, screens->front().height);
    ASSERT_TRUE(shot) << shot.error().message;
    const auto path = (std::filesystem::temp_directory_path() / "ulmaren-shell-e2e.png").string();
    save_png(*shot, path);
    std::printf("screenshot: %s\n", path.c_str());
  });
}

// --- protected capture ------------------------------------------------------------------------------

constexpr int kPatternX = 100, kPatternY = 100, kPatternW = 800, kPatternH = 600;

std::uint32_t pattern_at(int x, int y) {  // window-local coordinates, 0xRRGGBB
  return (static_cast<std::uint32_t>((x * 3) & 255) << 16) | (static_cast<std::uint32_t>((y * 3) & 255) << 8) |
         static_cast<std::uint32_t>((x ^ y) & 255);
}

// An unmanaged window showing a known pattern, on its own connection.
struct PatternWindow {
  Display* dpy = nullptr;
  ::Window window = 0;
  PatternWindow() {
    dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    const int screen = DefaultScreen(dpy);
    const ::Window root = RootWindow(dpy, screen);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    window = XCreateWindow(dpy, root, kPatternX, kPatternY, kPatternW, kPatternH, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect, &attrs);
    const Pixmap pixmap = XCreatePixmap(dpy, root, kPatternW, kPatternH, static_cast<unsigned>(DefaultDepth(dpy, screen)));
    auto* data = static_cast<std::uint32_t*>(std::malloc(std::size_t{kPatternW} * kPatternH * 4));
    for (int y = 0; y < kPatternH; ++y)
      for (int x = 0; x < kPatternW; ++x) data[y * kPatternW + x] = pattern_at(x, y);
    XImage* image = XCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)), ZPixmap,
                                 0, reinterpret_cast<char*>(data), kPatternW, kPatternH, 32, 0);
    const GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    XPutImage(dpy, pixmap, gc, image, 0, 0, 0, 0, kPatternW, kPatternH);
    XFreeGC(dpy, gc);
    XDestroyImage(image);  // frees data
    XSetWindowBackgroundPixmap(dpy, window, pixmap);
    XFreePixmap(dpy, pixmap);
    XMapWindow(dpy, window);
    XLowerWindow(dpy, window);  // unmanaged windows are not restacked by the window manager: keep it below ours
    XSync(dpy, False);
  }
  ~PatternWindow() {
    if (dpy) XCloseDisplay(dpy);
  }
};

// Pixels of `image` (taken at root x0, y0) that differ from the pattern.
std::size_t pattern_mismatches(const RgbaImage& image, int x0, int y0) {
  std::size_t bad = 0;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint32_t want = pattern_at(x0 + static_cast<int>(x) - kPatternX, y0 + static_cast<int>(y) - kPatternY);
      const std::uint8_t* p = image.rgba.data() + (std::size_t{y} * image.width + x) * 4;
      if (p[0] != ((want >> 16) & 255) || p[1] != ((want >> 8) & 255) || p[2] != (want & 255)) ++bad;
    }
  return bad;
}

struct Compositor {
  pid_t pid = -1;
  Compositor() {
    char arg0[] = "xcompmgr";
    char* argv[] = {arg0, nullptr};
    if (posix_spawnp(&pid, "xcompmgr", nullptr, nullptr, argv, environ) != 0) pid = -1;
  }
  ~Compositor() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  static bool running() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    const bool owned = XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False)) != 0;
    XCloseDisplay(dpy);
    return owned;
  }
};

void check_protected_capture() {
  PatternWindow pattern;
  ASSERT_NE(pattern.dpy, nullptr);
  run_shell([](App& app, std::atomic<int>&) {
    auto scanner = app.get_window("Scanner");
    ASSERT_TRUE(scanner->set_position({250, 250}));
    ASSERT_TRUE(scanner->set_size({300, 250}));
    ASSERT_TRUE(scanner->show());
    auto screens = app.screen_capture().screens();
    ASSERT_TRUE(screens && !screens->empty());
    const Screen screen = screens->front();
    // Clear of the centred Login window.
    const int x0 = 150, y0 = 150;

    // Unprotected, the scanner's own drawing is in the capture (so the check below means something).
    ASSERT_TRUE(wait_until([&] {
      auto shot = app.screen_capture().capture_area(screen, x0, y0, 500, 400);
      return shot && pattern_mismatches(*shot, x0, y0) > 1000;
    })) << "the scanner never showed up on screen: "
        << [&] {
             auto shot = app.screen_capture().capture_area(screen, 0, 0, screen.width, screen.height);
             const auto path = (std::filesystem::temp_directory_path() / "ulmaren-capture-fail.png").string();
             if (shot) save_png(*shot, path);
             const auto pos = scanner->inner_position();
             const auto size = scanner->inner_size();
             return path + " scanner at " + (pos ? std::to_string(pos->x) + "," + std::to_string(pos->y) : "?") +
                    " size " + (size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "?") +
                    " visible " + std::to_string(scanner->is_visible().value_or(false));
           }();

    ASSERT_TRUE(scanner->set_content_protected(true));
    auto shot = app.screen_capture().capture_area(screen, x0, y0, 500, 400);
    ASSERT_TRUE(shot) << shot.error().message;
    EXPECT_EQ(shot->width, 500u);
    EXPECT_EQ(shot->height, 400u);
    if (pattern_mismatches(*shot, x0, y0) != 0) {
      const auto path = (std::filesystem::temp_directory_path() / "ulmaren-protected-capture.png").string();
      save_png(*shot, path);
      ADD_FAILURE() << "protected capture shows other pixels than the pattern below: " << path;
    }
    // An area wholly under the protected window (the scanner's own region) is composed in one piece.
    const auto inner = scanner->inner_position();
    ASSERT_TRUE(inner);
    const int ix = inner->x + 20, iy = inner->y + 40;
    auto under = app.screen_capture().capture_area(screen, ix - screen.x, iy - screen.y, 200, 150);
    ASSERT_TRUE(under) << under.error().message;
    EXPECT_EQ(pattern_mismatches(*under, ix, iy), 0u);
    // The window is still on screen for the user: nothing was hidden or moved.
    EXPECT_TRUE(scanner->is_visible().value_or(false));

    ASSERT_TRUE(scanner->set_content_protected(false));
    auto plain = app.screen_capture().capture_area(screen, x0, y0, 500, 400);
    ASSERT_TRUE(plain);
    EXPECT_GT(pattern_mismatches(*plain, x0, y0), 1000u);
  });
}

TEST(ShellCapture, ProtectedWindowIsLeftOutWithoutCompositor) {
  ASSERT_FALSE(Compositor::running());
  check_protected_capture();
}

TEST(ShellCapture, ProtectedWindowIsLeftOutWithCompositor) {
  Compositor compositor;
  ASSERT_GT(compositor.pid, 0) << "xcompmgr could not be started";
  ASSERT_TRUE(wait_until([] { return Compositor::running(); }, 10s));
  check_protected_capture();
}

}  // namespace
}  // namespace platform
