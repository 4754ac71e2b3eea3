// Watching captured areas on the real X server: what changes below and beside the protected scanner
// counts, the scanner's own drawing does not. Run in a session made by scripts/test (Xvfb, D-Bus,
// openbox).
#include "platform_gui/shell_session.hpp"
#include "platform/gtk/x11_capture.hpp"
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "platform_gui/x11_desktop.hpp"
#include <X11/Xutil.h>

namespace platform {
namespace {

using namespace gui_test;

// The screen as the X server shows it, one pixel, read on another connection than the shell's.
unsigned long screen_pixel(Display* dpy, int x, int y) {
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return pixel;
}

// An unmanaged solid square, above the backdrop, on the backdrop's connection.
::Window square(Display* dpy, int x, int y, unsigned long rgb) {
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = rgb;
  const ::Window window = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, 120, 120, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapWindow(dpy, window);
  XSync(dpy, False);
  return window;
}

// Under a compositor, as the scanner's see-through look is meant to be shown. Without one the X server
// paints the see-through window over what lies below it afresh whenever it draws, which the watch takes
// for a change there (the capture that follows finds the same pixels): the scanner's own drawing is then
// not judged, and the run says so.
TEST(ShellCaptureWatch, ChangesBelowAndBesideTheProtectedScannerCountItsOwnDrawingDoesNot) {
  Compositor compositor;
  ASSERT_GT(compositor.pid(), 0) << "xcompmgr could not be started";
  ASSERT_TRUE(wait_until(compositor_running, 10s));
  SolidWindow backdrop(0x336699);
  ASSERT_NE(backdrop.dpy, nullptr);
  Display* dpy = backdrop.dpy;
  const ::Window mover = square(dpy, 1500, 700, 0xcc3300);
  ::Window backdrop_window = 0;
  {
    ::Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &count);
    for (unsigned i = 0; i < count && !backdrop_window; ++i) {
      XWindowAttributes attrs;
      if (XGetWindowAttributes(dpy, children[i], &attrs) && attrs.width == 1920 && attrs.height == 1080 &&
          attrs.override_redirect)
        backdrop_window = children[i];
    }
    if (children) XFree(children);
  }
  ASSERT_NE(backdrop_window, 0u);
  const GC gc = XCreateGC(dpy, backdrop_window, 0, nullptr);
  const auto fill = [&](int x, int y, unsigned long rgb) {
    XSetForeground(dpy, gc, rgb);
    XFillRectangle(dpy, backdrop_window, gc, x, y, 20, 20);
    XSync(dpy, False);
  };

  run_shell(test_options(), [&](App& app) {
    // Login's page shows its window once it knows nobody is signed in: that change of the desktop
    // comes first, not amid the cases.
    ASSERT_TRUE(wait_until([&] { return app.get_window("Login")->is_visible().value_or(false); }));
    auto scanner = app.get_window("Scanner");
    ASSERT_TRUE(scanner->set_position({250, 250}));
    ASSERT_TRUE(scanner->set_size({300, 250}));
    ASSERT_TRUE(scanner->show());
    ASSERT_TRUE(scanner->set_content_protected(true));
    ASSERT_TRUE(wait_until([&] {
      const auto at = scanner->inner_position();
      return scanner->is_visible().value_or(false) && at && at->x == 250 && at->y == 250;
    }));
    const Screen screen = app.screen_capture().screens().value().front();
    // One area wholly under the scanner, one reaching out of it to the right.
    auto under = app.screen_capture().watch_area(screen, 260, 290, 200, 150);
    auto across = app.screen_capture().watch_area(screen, 400, 300, 300, 100);
    // A look costs no round trip, so a report still on its way shows at a later look; a capture takes
    // every report the server sent before it. A capture of a third area, far from every change below,
    // makes the two areas' answers exact.
    auto probe = app.screen_capture().watch_area(screen, 1800, 20, 20, 20);
    const auto reports_taken = [&] { ASSERT_TRUE(probe->capture()); };
    const auto settled = [&] {
      return wait_until([&] {
        return under->capture() && across->capture() && probe->capture() && !under->may_have_changed() &&
               !across->may_have_changed();
      });
    };

    struct Case {
      const char* name;
      std::function<void()> change;
      bool under_changed, across_changed;
      bool judged_without_compositor = true;
    };
    const Case cases[] = {
        // Read in its title bar, which is shown with or without a compositor (and the cover leaves the
        // page's drawn parts as they were: the shape of the window stays).
        {"the scanner draws its page anew",
         [&] {
           const unsigned long before = screen_pixel(dpy, 400, 262);
           (void)eval(app, "Scanner",
                      "const cover = document.createElement('div');"
                      " cover.style.cssText = 'position:fixed;inset:0;background:rgb(0,200,0);z-index:99999';"
                      " document.body.appendChild(cover); return true;");
           EXPECT_TRUE(wait_until([&] { return screen_pixel(dpy, 400, 262) != before; })) << "the page never drew";
         },
         false, false, false},
        {"drawing below the scanner", [&] { fill(450, 320, 0xffff00); }, true, true},
        {"drawing beside the scanner", [&] { fill(600, 320, 0x00ffff); }, false, true},
        {"drawing elsewhere", [&] { fill(1000, 900, 0xff00ff); }, false, false},
        {"a window moved over the areas",
         [&] {
           XMoveWindow(dpy, mover, 420, 300);
           XSync(dpy, False);
         },
         true, true},
        {"the window moved away again",
         [&] {
           XMoveWindow(dpy, mover, 1500, 700);
           XSync(dpy, False);
         },
         true, true},
        {"the window unmapped far away",
         [&] {
           XUnmapWindow(dpy, mover);
           XSync(dpy, False);
         },
         false, false},
    };
    for (const auto& c : cases) {
      ASSERT_TRUE(settled()) << c.name << ": the areas never stood still";
      c.change();
      reports_taken();
      if (!c.judged_without_compositor && !compositor_running()) {
        std::printf("%s: no compositor runs now, not judged\n", c.name);
        continue;
      }
      EXPECT_EQ(under->may_have_changed(), c.under_changed) << c.name;
      EXPECT_EQ(across->may_have_changed(), c.across_changed) << c.name;
    }
    // A window made protected (or no longer) changes what a capture shows.
    ASSERT_TRUE(settled());
    ASSERT_TRUE(scanner->set_content_protected(false));
    EXPECT_TRUE(under->may_have_changed());
    screenshot(app, "ulmaren-capture-watch");
  });
  XFreeGC(dpy, gc);
}

// The program's state may hold its watch of the scanner's area a little longer than the shell: the
// watch then still answers, from what it holds itself.
TEST(ShellCaptureWatch, AWatchKeptAfterTheShellIsGoneStillAnswers) {
  auto app = create_shell();
  ASSERT_NE(app, nullptr);
  std::unique_ptr<WatchedArea> kept;
  const int code = run_loop(
      *app,
      [&] {
        auto scanner = app->get_window("Scanner");
        ASSERT_TRUE(scanner->set_position({250, 250}));
        ASSERT_TRUE(scanner->set_size({300, 250}));
        ASSERT_TRUE(scanner->show());
        ASSERT_TRUE(scanner->set_content_protected(true));
        ASSERT_TRUE(wait_until([&] { return scanner->is_visible().value_or(false); }));
        const Screen screen = app->screen_capture().screens().value().front();
        kept = app->screen_capture().watch_area(screen, 260, 290, 200, 150);
        const auto first = kept->capture();
        ASSERT_TRUE(first) << first.error().message;
      },
      LoopEnd::AfterDriver);
  EXPECT_EQ(code, 0);
  ASSERT_NE(kept, nullptr);
  app.reset();
  (void)kept->may_have_changed();
  const auto after = kept->capture();
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->width, 200u);
  EXPECT_EQ(after->height, 150u);
  kept.reset();
}

// How long the default main context would sleep now, in ms (-1: no timer at all), after one turn of
// it that waits for nothing.
int main_context_timeout() {
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) return -2;
  gint priority = 0;
  g_main_context_prepare(context, &priority);
  GPollFD fds[64];
  gint timeout = -1;
  const gint count = g_main_context_query(context, priority, &timeout, fds, 64);
  g_main_context_check(context, priority, fds, std::min(count, 64));
  g_main_context_dispatch(context);
  g_main_context_release(context);
  return timeout;
}

// The capture takes the server's reports on a timer of the main context while something is watched,
// and only then: a program at rest with its scanner closed is not woken every second.
TEST(ShellCaptureWatch, TheReportTimerRunsOnlyWhileAreasAreWatched) {
  auto capture = gtk::X11Capture::open(nullptr);
  ASSERT_TRUE(capture) << capture.error().message;
  ASSERT_EQ(main_context_timeout(), -1) << "this test needs a main context without timers";
  const std::uint64_t first = (*capture)->watch(10, 10, 100, 100);
  ASSERT_NE(first, 0u) << "the X server cannot report changes";
  EXPECT_GE(main_context_timeout(), 0) << "nothing takes the reports while an area is watched";
  const std::uint64_t second = (*capture)->watch(200, 200, 50, 50);
  (*capture)->unwatch(first);
  EXPECT_GE(main_context_timeout(), 0) << "the reports stopped with one area still watched";
  (*capture)->unwatch(second);
  EXPECT_EQ(main_context_timeout(), -1) << "the timer runs on after the last watch is gone";
  // Watched again, then the capture dropped with its watch: the timer goes with it.
  ASSERT_NE((*capture)->watch(10, 10, 100, 100), 0u);
  EXPECT_GE(main_context_timeout(), 0);
  capture->reset();
  EXPECT_EQ(main_context_timeout(), -1) << "a timer outlived its capture";
}

}  // namespace
}  // namespace platform
