// The real shell under X11 with a window manager: windows from the application configuration with the
// placeholder pages, the bridge, events, the global shortcut, close handling and protected capture.
// Run in a session made by scripts/test (Xvfb, D-Bus, openbox).
#include "platform_gui/shell_session.hpp"
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "platform_gui/x11_desktop.hpp"

#include <X11/Xutil.h>

namespace platform {
namespace {

using namespace gui_test;
using nlohmann::json;

const char* const kLabels[] = {"Results", "Login", "Options", "Scanner", "Overlay"};

TEST(ShellEndToEnd, WindowsBridgeEventsShortcutAndClose) {
  run_shell(test_options(), [](App& app) {
    // Every window exists at once, hidden; Login's page shows its window once it knows that nobody is
    // signed in (the storage here starts empty), and no other window shows.
    for (const char* label : kLabels) ASSERT_NE(app.get_window(label), nullptr) << label;
    EXPECT_TRUE(wait_until([&] { return app.get_window("Login")->is_visible().value_or(false); }))
        << "Login never showed with nobody signed in";
    for (const char* label : kLabels)
      EXPECT_EQ(app.get_window(label)->is_visible().value_or(true), std::string_view(label) == "Login") << label;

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
      EXPECT_TRUE(wait_until([&] { return (got = eval(app, label, "return window.__got;")) == json::array({{{"k", 1}}}); }))
          << label << ": " << got.dump();
    }

    // Ctrl+N from the keyboard reaches the shortcut handler.
    std::atomic<int> presses{0};
    auto registered = app.register_shortcut(Shortcut{static_cast<std::uint8_t>(Modifier::Control), 'N'},
                                            [&](const Shortcut&, ShortcutState s) {
                                              if (s == ShortcutState::Pressed) presses.fetch_add(1);
                                            });
    ASSERT_TRUE(registered) << registered.error().message;
    EXPECT_TRUE(xdotool("key ctrl+n"));
    EXPECT_TRUE(wait_until([&] { return presses.load() >= 1; }));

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

    // A screenshot for humans; the capture of the whole screen must work.
    (void)app.get_window("Scanner")->show();
    screenshot(app, "ulmaren-shell-e2e");
  });
}

// A level event's repeat is left out only for a page that last received that very value; a reloaded
// page that listens again gets the next value even when it equals what the page had before.
TEST(ShellEndToEnd, LevelEventReachesEveryPageWithEachChangeAndAReloadedPageAgain) {
  run_shell(test_options(), [](App& app) {
    const std::string listen =
        "window.__got = []; await window.__ULMAREN_IPC__.listen('e2e-level', e => window.__got.push(e.payload));"
        " return true;";
    for (const char* label : {"Results", "Scanner"}) ASSERT_EQ(eval(app, label, listen), true) << label;
    const auto got = [&](const char* label) { return eval(app, label, "return window.__got;"); };
    const auto wait_for = [&](const char* label, const json& want) {
      json seen;
      EXPECT_TRUE(wait_until([&] { return (seen = got(label)) == want; }, 5s)) << label << ": " << seen.dump();
    };

    for (const bool value : {true, false, false, false, true, true}) ASSERT_TRUE(app.emit_level("e2e-level", value));
    for (const char* label : {"Results", "Scanner"}) wait_for(label, json::array({true, false, true}));

    // The Scanner page reloads and listens again: the next true reaches it, and only it.
    const PageLoads loads(app);
    ASSERT_EQ(eval(app, "Scanner", "setTimeout(() => location.reload(), 0); return true;"), true);
    ASSERT_TRUE(wait_until([&] { return loads.count() >= 1; }, 15s));
    ASSERT_EQ(eval(app, "Scanner", listen), true);
    ASSERT_TRUE(app.emit_level("e2e-level", true));
    ASSERT_TRUE(app.emit("e2e-level", "marker"));  // delivered after the level value, to every listener
    wait_for("Scanner", json::array({true, "marker"}));
    wait_for("Results", json::array({true, false, true, "marker"}));
  });
}

// What a page listened to goes with the page: when the window's page loads anew, and when the window is
// destroyed. Nothing is kept for listeners that no longer exist.
TEST(ShellEndToEnd, AReloadedPageAndADestroyedWindowListenNoMore) {
  run_shell(test_options(), [](App& app) {
    const EventSubscriptions& subscriptions = app.event_subscriptions();
    for (const char* label : {"Results", "Scanner", "Options"})
      ASSERT_EQ(eval(app, label, "await window.__ULMAREN_IPC__.listen('e2e-gone', () => {}); return true;"), true) << label;
    for (const char* label : {"Results", "Scanner", "Options"}) EXPECT_TRUE(subscriptions.listens(label, "e2e-gone")) << label;

    // The Scanner page reloads and does not listen again.
    const PageLoads loads(app);
    ASSERT_EQ(eval(app, "Scanner", "setTimeout(() => location.reload(), 0); return true;"), true);
    ASSERT_TRUE(wait_until([&] { return loads.count() >= 1; }, 15s));
    EXPECT_FALSE(subscriptions.listens("Scanner", "e2e-gone"));

    // Results is closed without anything keeping it: the window is destroyed.
    ASSERT_TRUE(app.get_window("Results")->request_close());
    ASSERT_TRUE(wait_until([&] { return app.get_window("Results") == nullptr; }));
    EXPECT_FALSE(subscriptions.listens("Results", "e2e-gone"));
    EXPECT_TRUE(subscriptions.listens("Options", "e2e-gone"));
    (void)app.get_window("Scanner")->show();
    screenshot(app, "ulmaren-shell-reloaded-scanner");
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

void check_protected_capture() {
  PatternWindow pattern;
  ASSERT_NE(pattern.dpy, nullptr);
  run_shell(test_options(), [](App& app) {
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
             const std::string path = shot ? save_png(*shot, "ulmaren-capture-fail") : "(capture failed)";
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
      const auto path = save_png(*shot, "ulmaren-protected-capture");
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
  ASSERT_FALSE(compositor_running());
  check_protected_capture();
}

TEST(ShellCapture, ProtectedWindowIsLeftOutWithCompositor) {
  Compositor compositor;
  ASSERT_GT(compositor.pid(), 0) << "xcompmgr could not be started";
  ASSERT_TRUE(wait_until(compositor_running, 10s));
  check_protected_capture();
}

}  // namespace
}  // namespace platform
