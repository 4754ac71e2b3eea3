// Windows without decorations: a press on a drag region the page marks moves the window through the
// window manager (a press on a control inside it does not), the edges of a resizable one resize it,
// and the shell reports both as Moved and Resized events.
#include <mutex>

#include "platform_gui/shell_session.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace platform {
namespace {

using namespace gui_test;
using nlohmann::json;

// The last position and size the window's events reported, and how many there were. The window's
// handler keeps it alive: handlers run until the window is destroyed.
class GeometryEvents {
 public:
  static std::shared_ptr<GeometryEvents> follow(Window& window) {
    auto events = std::make_shared<GeometryEvents>();
    window.on_event([events](WindowEvent& e) { events->record(e); });
    return events;
  }
  void record(const WindowEvent& e) {
    std::lock_guard lock(mutex_);
    if (e.kind() == WindowEventKind::Moved) {
      ++moves_;
      position_ = e.position();
    } else if (e.kind() == WindowEventKind::Resized) {
      ++resizes_;
      size_ = e.size();
    }
  }
  int moves() {
    std::lock_guard lock(mutex_);
    return moves_;
  }
  int resizes() {
    std::lock_guard lock(mutex_);
    return resizes_;
  }
  PhysicalPosition position() {
    std::lock_guard lock(mutex_);
    return position_;
  }
  PhysicalSize size() {
    std::lock_guard lock(mutex_);
    return size_;
  }

 private:
  std::mutex mutex_;
  int moves_ = 0, resizes_ = 0;
  PhysicalPosition position_;
  PhysicalSize size_;
};

// The requests to the window manager to move or resize a window (_NET_WM_MOVERESIZE, sent to the
// root window), seen on a connection of its own from its creation on.
class MoveResizeRequests {
 public:
  MoveResizeRequests() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    atom_ = XInternAtom(dpy_, "_NET_WM_MOVERESIZE", False);
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSync(dpy_, False);
  }
  ~MoveResizeRequests() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  MoveResizeRequests(const MoveResizeRequests&) = delete;
  MoveResizeRequests& operator=(const MoveResizeRequests&) = delete;

  // Whether one came since the last call.
  bool arrived() {
    bool seen = false;
    while (dpy_ && XPending(dpy_)) {
      XEvent event;
      XNextEvent(dpy_, &event);
      seen |= event.type == ClientMessage && event.xclient.message_type == atom_;
    }
    return seen;
  }

 private:
  Display* dpy_;
  Atom atom_ = 0;
};

// What a press is to start: a move or resize by the window manager, or nothing of the kind.
enum class Press : std::uint8_t { HandedOver, KeptByThePage };

// Presses the primary button at (x, y), moves the pointer by (dx, dy) in steps and releases it. A press
// to be handed over waits until the shell has asked the window manager to take the pointer: moved
// before, the pointer would only drag across the page.
void drag(int x, int y, int dx, int dy, Press press = Press::KeptByThePage) {
  MoveResizeRequests requests;
  ASSERT_TRUE(xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1"));
  if (press == Press::HandedOver) {
    ASSERT_TRUE(wait_until([&] { return requests.arrived(); }, 30s)) << "the press was not handed to the window manager";
  } else {
    std::this_thread::sleep_for(400ms);  // nothing to wait for: time a wrong hand-over would take
  }
  for (int step = 1; step <= 4; ++step) {
    // No --sync: while the window manager holds the pointer, xdotool may never see the motion it waits for.
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(x + dx * step / 4) + " " + std::to_string(y + dy * step / 4)));
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(xdotool("mouseup 1"));
  std::this_thread::sleep_for(400ms);
}

// A title bar like the scanner's: a drag region with a text and a button in it.
constexpr const char* kTitleBar = R"(
  document.body.innerHTML = '';
  document.body.style.background = '#2a3148';
  const bar = document.createElement('div');
  bar.setAttribute('data-drag-region', '');
  bar.style = 'position:fixed;left:0;top:0;right:0;height:34px;background:#454e68';
  const title = document.createElement('span');
  title.textContent = 'drag me';
  title.style = 'position:absolute;left:20px;top:8px;color:#fff;font:14px sans-serif';
  const button = document.createElement('button');
  button.textContent = 'run';
  button.style = 'position:absolute;left:200px;top:5px;width:60px;height:24px';
  window.__clicks = 0;
  button.addEventListener('click', () => { window.__clicks += 1; });
  bar.append(title, button);
  document.body.append(bar);
  return true;)";

// Shows the scanner at (300, 300) with a 500x300 inner area and puts the title bar into its page.
::testing::AssertionResult show_scanner_with_title_bar(App& app, Window& scanner) {
  if (!scanner.set_position({300, 300}) || !scanner.set_size({500, 300}) || !scanner.show())
    return ::testing::AssertionFailure() << "the scanner refused to be placed or shown";
  const bool placed = wait_until([&] {
    const auto p = scanner.outer_position();
    const auto s = scanner.inner_size();
    return scanner.is_visible().value_or(false) && p && *p == PhysicalPosition{300, 300} && s &&
           *s == PhysicalSize{500, 300};
  });
  if (!placed) return ::testing::AssertionFailure() << "the scanner did not show at (300, 300) with 500x300";
  if (const json added = eval(app, "Scanner", kTitleBar); added != true)
    return ::testing::AssertionFailure() << "the title bar was not added: " << added.dump();
  return ::testing::AssertionSuccess();
}

TEST(FramelessWindow, DragRegionMovesTheWindowAndControlsDoNot) {
  run_shell(test_options(), [](App& app) {
    auto scanner = app.get_window("Scanner");
    auto& events = *GeometryEvents::follow(*scanner);
    ASSERT_TRUE(show_scanner_with_title_bar(app, *scanner));
    std::this_thread::sleep_for(300ms);

    // A page cannot move its window by itself: without a held press the request does nothing.
    eval(app, "Scanner", "await window.__ULMAREN_IPC__.invoke('shell:internal.begin_move_drag', {}); return true;");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(scanner->outer_position().value(), (PhysicalPosition{300, 300}));

    // Dragging the title (inside the region) moves the window with the pointer.
    const int moves_before = events.moves();
    auto inner = scanner->inner_position().value();
    drag(inner.x + 40, inner.y + 15, 120, 90, Press::HandedOver);
    EXPECT_TRUE(wait_until([&] { return scanner->outer_position().value() == PhysicalPosition{420, 390}; }))
        << scanner->outer_position()->x << "," << scanner->outer_position()->y;
    EXPECT_GT(events.moves(), moves_before);
    EXPECT_EQ(events.position(), scanner->outer_position().value());
    screenshot(app, "ulmaren-drag-moved");

    // A press on the button clicks it and moves nothing.
    const auto before = scanner->outer_position().value();
    const int moves_after_drag = events.moves();
    inner = scanner->inner_position().value();
    drag(inner.x + 230, inner.y + 17, 0, 0);
    drag(inner.x + 230, inner.y + 17, 150, 100);
    EXPECT_EQ(scanner->outer_position().value(), before);
    EXPECT_EQ(events.moves(), moves_after_drag);
    EXPECT_GE(eval(app, "Scanner", "return window.__clicks;").get<int>(), 1);

    // Below the region the page keeps its presses.
    drag(inner.x + 250, inner.y + 150, 80, 60);
    EXPECT_EQ(scanner->outer_position().value(), before);
  });
}

TEST(FramelessWindow, EdgesOfAResizableWindowResizeIt) {
  run_shell(test_options(), [](App& app) {
    auto scanner = app.get_window("Scanner");
    auto& events = *GeometryEvents::follow(*scanner);
    ASSERT_TRUE(show_scanner_with_title_bar(app, *scanner));
    const auto inner = scanner->inner_position().value();

    // The right edge, then the bottom-left corner.
    drag(inner.x + 498, inner.y + 150, 60, 0, Press::HandedOver);
    EXPECT_TRUE(wait_until([&] { return scanner->inner_size().value() == PhysicalSize{560, 300}; }))
        << scanner->inner_size()->width << "x" << scanner->inner_size()->height;
    EXPECT_GT(events.resizes(), 0);
    EXPECT_EQ(events.size(), scanner->inner_size().value());

    drag(inner.x + 1, inner.y + 298, -40, 50, Press::HandedOver);
    EXPECT_TRUE(wait_until([&] { return scanner->inner_size().value() == PhysicalSize{600, 350}; }))
        << scanner->inner_size()->width << "x" << scanner->inner_size()->height;
    EXPECT_EQ(scanner->inner_position().value(), (PhysicalPosition{inner.x - 40, inner.y}));
    screenshot(app, "ulmaren-edge-resized");

    // A window with a fixed size has no resize edges.
    auto login = app.get_window("Login");
    ASSERT_TRUE(wait_until([&] { return login->is_visible().value_or(false); })) << "Login never showed";
    const auto login_size = login->inner_size().value();
    const auto login_at = login->inner_position().value();
    drag(login_at.x + static_cast<int>(login_size.width) - 2, login_at.y + 200, 60, 0);
    EXPECT_EQ(login->inner_size().value(), login_size);

    // Edges made not resizable (a locked scanner) resize nothing, and resize again once allowed.
    ASSERT_TRUE(scanner->set_edges_resizable(false));
    const auto locked_size = scanner->inner_size().value();
    const auto locked_at = scanner->inner_position().value();
    drag(locked_at.x + static_cast<int>(locked_size.width) - 2, locked_at.y + 150, 60, 0);
    EXPECT_EQ(scanner->inner_size().value(), locked_size);
    EXPECT_EQ(scanner->inner_position().value(), locked_at);
    ASSERT_TRUE(scanner->set_edges_resizable(true));
    drag(locked_at.x + static_cast<int>(locked_size.width) - 2, locked_at.y + 150, 60, 0, Press::HandedOver);
    EXPECT_TRUE(wait_until([&] { return scanner->inner_size().value().width == locked_size.width + 60; }))
        << scanner->inner_size()->width;
  });
}

}  // namespace
}  // namespace platform
