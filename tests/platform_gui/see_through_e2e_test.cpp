// Transparent windows on a desktop without a compositing manager (plain openbox): the scanner is cut to
// its title bar and boxes, so the screen shows around and behind them, and the overlay shows the screen
// as it was when it opened. A compositor started later is picked up: the scanner is whole again and
// the overlay shows the live screen; when it goes, the scanner is cut again. Screenshots:
// ulmaren-see-through-*.png in the temp folder.
// Run in a session made by scripts/test (Xvfb, D-Bus, openbox), without a compositor.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform_gui/shell_session.hpp"
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "platform_gui/x11_desktop.hpp"

#include <X11/extensions/shape.h>

namespace platform {
namespace {

using namespace gui_test;
using nlohmann::json;

const json kSettings = {{"target_language", "de"},    {"source_language", "general"}, {"continuous_mode", true},
                        {"dual_window", false},       {"scanner_locked", false},     {"scanner_hidden", false},
                        {"emit_image", true},         {"translation_provider", "openai"},
                        {"translation_context", ""}, {"subtitle_mode", false}};

// Two boxes in the scanner's content area, which starts below its 34-pixel bar.
const json kGroups = json::parse(R"([
  {"id":1,"x":10,"y":12,"w":140,"h":60,"text":"Guten Morgen","translated_text":"Good morning","word_indices":[0,1]},
  {"id":2,"x":260,"y":150,"w":120,"h":50,"text":"Ausgang","translated_text":"Exit","word_indices":[2]}
])");

// The window's bounding shape as the X server holds it (one rectangle, the whole window, when uncut).
std::vector<XRectangle> bounding_shape(std::uint64_t xid) {
  std::vector<XRectangle> out;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return out;
  int count = 0, ordering = 0;
  if (XRectangle* rects = XShapeGetRectangles(dpy, static_cast<::Window>(xid), ShapeBounding, &count, &ordering)) {
    out.assign(rects, rects + count);
    XFree(rects);
  }
  XCloseDisplay(dpy);
  return out;
}

bool shape_holds(const std::vector<XRectangle>& shape, int x, int y) {
  for (const auto& r : shape)
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
  return false;
}

bool whole(const std::vector<XRectangle>& shape, int width, int height) {
  return shape.size() == 1 && shape[0].x == 0 && shape[0].y == 0 && shape[0].width == width &&
         shape[0].height == height;
}

struct Pixel {
  int r = 0, g = 0, b = 0;
};

// The scanner's title bar, opaque (the page's bar colour).
constexpr Pixel kBarColour{0x45, 0x4e, 0x68};

// The screen's pixel at (x, y), read through the shell's own capture (nothing of ours is protected here).
std::optional<Pixel> screen_pixel(App& app, int x, int y) {
  auto screens = app.screen_capture().screens();
  if (!screens || screens->empty()) return std::nullopt;
  auto shot = app.screen_capture().capture_area(screens->front(), x, y, 1, 1);
  if (!shot || shot->rgba.size() < 4) return std::nullopt;
  return Pixel{shot->rgba[0], shot->rgba[1], shot->rgba[2]};
}

bool near(const std::optional<Pixel>& p, Pixel want, int slack = 8) {
  return p && std::abs(p->r - want.r) <= slack && std::abs(p->g - want.g) <= slack && std::abs(p->b - want.b) <= slack;
}

std::string describe(const std::optional<Pixel>& p) {
  return p ? std::to_string(p->r) + "," + std::to_string(p->g) + "," + std::to_string(p->b) : std::string("none");
}

// A window of one colour on its own connection, below everything else, whose colour can change. Made
// before the solid backdrop, which then lowers itself below it.
struct ColourPatch {
  Display* dpy = XOpenDisplay(nullptr);
  ::Window window = 0;
  ColourPatch(int x, int y, unsigned size, unsigned long rgb) {
    if (!dpy) return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = rgb;
    window = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, size, size, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel, &attrs);
    XMapWindow(dpy, window);
    XLowerWindow(dpy, window);
    XSync(dpy, False);
  }
  void paint(unsigned long rgb) {
    XSetWindowBackground(dpy, window, rgb);
    XClearWindow(dpy, window);
    XSync(dpy, False);
  }
  ~ColourPatch() {
    if (dpy) XCloseDisplay(dpy);
  }
  ColourPatch(const ColourPatch&) = delete;
  ColourPatch& operator=(const ColourPatch&) = delete;
};

void answer_settings(App& app) {
  app.set_command_handler([](CommandCall call) {
    call.responder.resolve(call.name == "request_settings" ? kSettings : json());
    return true;
  });
}

TEST(SeeThroughEndToEnd, ScannerIsCutToItsBarAndBoxesUntilACompositorRuns) {
  ASSERT_FALSE(compositor_running()) << "this test needs a desktop without a compositing manager";
  SolidWindow below(0x2060a0);
  const Pixel desktop{0x20, 0x60, 0xa0};
  auto shell = create_shell();
  ASSERT_NE(shell, nullptr);
  App& app = *shell;
  answer_settings(app);

  const auto drive = [&] {
    ASSERT_TRUE(wait_until([&] { return eval(app, "Scanner", "return !!document.querySelector('.titlebar select');") == true; }, 30s));
    auto scanner = app.get_window("Scanner");
    ASSERT_TRUE(scanner->set_size({480, 300}));
    ASSERT_TRUE(scanner->set_position({40, 40}));
    ASSERT_TRUE(scanner->show());
    ASSERT_TRUE(wait_until([&] { return eval(app, "Scanner", "return innerWidth;") == 480; }));
    ASSERT_TRUE(app.emit("update-translation-groups", kGroups));
    const auto xid = gtk::native_window_id(app, "Scanner");
    ASSERT_TRUE(xid);

    // Cut to the bar and the two boxes: points in them are kept, the rest of the content area is not.
    struct Point {
      const char* what;
      int x, y;
      bool kept;
    };
    const Point points[] = {
        {"the bar's left end", 2, 2, true},       {"the bar's middle", 240, 17, true},
        {"in the first box", 80, 34 + 40, true},  {"in the second box", 300, 34 + 170, true},
        {"between the boxes", 200, 120, false},   {"below the boxes", 100, 280, false},
        {"right of the first box", 170, 60, false},
    };
    const auto cut_as_drawn = [&](const std::vector<XRectangle>& shape) {
      return std::ranges::all_of(points, [&](const Point& p) { return shape_holds(shape, p.x, p.y) == p.kept; });
    };
    std::vector<XRectangle> shape;
    EXPECT_TRUE(wait_until([&] { return cut_as_drawn(shape = bounding_shape(*xid)); }))
        << "the scanner is not cut to its bar and boxes (" << shape.size() << " rectangles)";

    // The screen shows beside the boxes, and the bar shows its own colour (it showed black while the
    // page was painted through WebKit's accelerated compositing).
    const auto at = scanner->inner_position();
    ASSERT_TRUE(at);
    std::optional<Pixel> beside, bar;
    const auto bar_drawn = [&] { return near(bar = screen_pixel(app, at->x + 100, at->y + 17), kBarColour); };
    EXPECT_TRUE(wait_until([&] { return near(beside = screen_pixel(app, at->x + 200, at->y + 120), desktop); }))
        << "beside the boxes the screen shows " << describe(beside);
    EXPECT_TRUE(wait_until(bar_drawn)) << "the bar shows " << describe(bar);
    screenshot(app, "ulmaren-see-through-scanner-cut");

    // A compositor started later: the scanner is whole again and still shows the screen.
    {
      Compositor compositor;
      ASSERT_GT(compositor.pid(), 0);
      EXPECT_TRUE(wait_until([&] { return whole(shape = bounding_shape(*xid), 480, 300); }, 20s))
          << "the scanner stays cut under a compositor (" << shape.size() << " rectangles)";
      EXPECT_TRUE(wait_until([&] { return near(beside = screen_pixel(app, at->x + 200, at->y + 120), desktop); }))
          << "with a compositor the screen shows " << describe(beside);
      screenshot(app, "ulmaren-see-through-scanner-composited");
    }
    // It goes: cut again.
    EXPECT_TRUE(wait_until([&] { return !compositor_running() && cut_as_drawn(shape = bounding_shape(*xid)); }, 20s))
        << "the scanner is not cut again once the compositor left (" << shape.size() << " rectangles)";
    EXPECT_TRUE(wait_until(bar_drawn)) << "once the compositor left the bar shows " << describe(bar);
    screenshot(app, "ulmaren-see-through-scanner-cut-again");

    // A scanner that draws more is cut to more: a third box where the screen showed.
    json more = kGroups;
    more.push_back(json::parse(R"({"id":3,"x":150,"y":60,"w":100,"h":60,"text":"Hallo","translated_text":"Hello","word_indices":[3]})"));
    ASSERT_TRUE(app.emit("update-translation-groups", more));
    EXPECT_TRUE(wait_until([&] { return shape_holds(shape = bounding_shape(*xid), 200, 120); }))
        << "the new box is not part of the scanner's shape";
  };
  EXPECT_EQ(run_loop(app, drive, LoopEnd::AfterDriver), 0);
}

TEST(SeeThroughEndToEnd, OverlayShowsTheScreenAsItWasOpenedUntilACompositorShowsItLive) {
  ASSERT_FALSE(compositor_running()) << "this test needs a desktop without a compositing manager";
  ColourPatch patch(300, 300, 200, 0xe02020);
  SolidWindow below(0xc08040);
  auto shell = create_shell();
  ASSERT_NE(shell, nullptr);
  App& app = *shell;
  answer_settings(app);
  // The overlay's page dims the screen by a quarter.
  const auto dimmed = [](int rgb) { return Pixel{(rgb >> 16) * 3 / 4, ((rgb >> 8) & 0xff) * 3 / 4, (rgb & 0xff) * 3 / 4}; };

  const auto drive = [&] {
    ASSERT_TRUE(wait_until([&] { return eval(app, "Overlay", "return !!document.querySelector('.overlay-root');") == true; }, 30s));
    // As the core opens it: fullscreen on the monitor, then shown.
    auto overlay = app.get_window("Overlay");
    ASSERT_TRUE(overlay->set_position({0, 0}));
    ASSERT_TRUE(overlay->set_fullscreen(true));
    ASSERT_TRUE(overlay->show());

    std::optional<Pixel> desk, square;
    EXPECT_TRUE(wait_until([&] {
      desk = screen_pixel(app, 100, 900);
      square = screen_pixel(app, 400, 400);
      return near(desk, dimmed(0xc08040)) && near(square, dimmed(0xe02020));
    })) << "the overlay shows " << describe(desk) << " and " << describe(square) << " instead of the dimmed screen";
    screenshot(app, "ulmaren-see-through-overlay-backdrop");

    // The screen as it was opened: a change below does not show through...
    patch.paint(0x20e020);
    EXPECT_TRUE(near(screen_pixel(app, 400, 400), dimmed(0xe02020)))
        << "the backdrop changed: " << describe(screen_pixel(app, 400, 400));
    // ...until a compositor shows the live screen through the overlay.
    Compositor compositor;
    ASSERT_GT(compositor.pid(), 0);
    EXPECT_TRUE(wait_until([&] { return near(square = screen_pixel(app, 400, 400), dimmed(0x20e020)); }, 20s))
        << "with a compositor the overlay shows " << describe(square) << " over the changed square";
    screenshot(app, "ulmaren-see-through-overlay-composited");
    ASSERT_TRUE(overlay->hide());
  };
  EXPECT_EQ(run_loop(app, drive, LoopEnd::AfterDriver), 0);
}

}  // namespace
}  // namespace platform
