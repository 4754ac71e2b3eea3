#include "core_shell/app_manager/window_manager/window_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "platform/headless/headless_app.hpp"

namespace ulmaren_lib::core_shell::app_manager::window_manager {
namespace {

using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::RgbaImage;
using platform::Screen;
using platform::headless::HeadlessApp;

// A screen whose pixel at (x, y) has red = x % 256, green = y % 256, blue = id.
RgbaImage screen_contents(const Screen& screen) {
  RgbaImage image{screen.width, screen.height, std::vector<std::uint8_t>(std::size_t{screen.width} * screen.height * 4)};
  std::uint8_t* p = image.rgba.data();
  for (std::uint32_t y = 0; y < screen.height; ++y) {
    for (std::uint32_t x = 0; x < screen.width; ++x, p += 4) {
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(screen.id);
      p[3] = 255;
    }
  }
  return image;
}

platform::AppContext scanner_only() {
  platform::AppContext context;
  platform::WindowConfig scanner;
  scanner.label = "Scanner";
  context.windows.push_back(scanner);
  return context;
}

// A headless shell with the scanner's inner area at `inner` with `size` (the outer frame adds a
// 2-pixel border and a 30-pixel decoration that the capture must not use).
struct Desk {
  explicit Desk(std::vector<Screen> screens, PhysicalPosition inner = {100, 234}, PhysicalSize size = {400, 300})
      : app(scanner_only()) {
    for (const Screen& screen : screens) app.set_screen(screen, screen_contents(screen));
    place(inner, size);
  }
  void place(PhysicalPosition inner, PhysicalSize size) {
    platform::headless::WindowState state;
    state.inner_offset = {2, 30};
    state.frame = {4, 32};
    state.position = {inner.x - 2, inner.y - 30};
    state.size = {size.width + 4, size.height + 32};
    app.set_window_state("Scanner", state);
  }
  // The capture_area call the facility received, if any.
  [[nodiscard]] std::string capture_call() const {
    for (const std::string& call : app.calls())
      if (call.starts_with("capture_area")) return call;
    return "";
  }
  HeadlessApp app;
};

const Screen kMain{0, 0, 0, 1920, 1080};

TEST(NearestScreen, PicksTheClosestRectangleAndTheEarlierOnTies) {
  // Two screens of different heights side by side: the corner below the short one.
  const Screen tall{1, 0, 0, 1920, 1080};
  const Screen short_one{2, 1920, 0, 1280, 720};
  const Screen far_away{3, 2'000'000'000, 2'000'000'000, 10, 10};
  struct Case {
    std::vector<Screen> screens;
    std::int32_t x, y;
    std::uint32_t want;
  };
  const std::int32_t min = std::numeric_limits<std::int32_t>::min();
  const Case cases[] = {
      {{tall, short_one}, 2100, 800, 2},  // 80 rows below the short one, 180 columns right of the tall one
      {{tall, short_one}, 2000, 800, 1},  // 80 and 80: a tie, the first listed wins
      {{short_one, tall}, 2000, 800, 2},
      {{tall, short_one}, 1920, 720, 1},  // on both edges: inside both, the first wins
      {{tall, short_one}, -50, -50, 1},
      // Distances whose squares overflow 32 (and 64 signed) bits.
      {{far_away, tall}, min, min, 1},
      {{tall, far_away}, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(), 3},
  };
  for (const Case& c : cases) {
    const auto found = nearest_screen(c.screens, c.x, c.y);
    ASSERT_TRUE(found) << c.x << "," << c.y;
    EXPECT_EQ(found->id, c.want) << c.x << "," << c.y;
  }
  EXPECT_EQ(nearest_screen({}, 0, 0).error().message(), "no screens available");
}

// Every frame pixel is the screen pixel under the point where the scanner page draws it: column x of
// the frame is inner x + 1 + x, row y is inner y + 34 + y. Parts off the screen are black.
::testing::AssertionResult frame_is_under_the_page(const core::CapturedFrame& frame, const Screen& screen,
                                                   PhysicalPosition inner) {
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      const std::int64_t sx = std::int64_t{inner.x} + 1 + x - screen.x;
      const std::int64_t sy = std::int64_t{inner.y} + kToolbarHeight + y - screen.y;
      const bool on_screen = sx >= 0 && sy >= 0 && sx < screen.width && sy < screen.height;
      const std::uint8_t* p = frame.rgba.data() + (std::size_t{y} * frame.width + x) * 4;
      const std::uint8_t want[4] = {static_cast<std::uint8_t>(on_screen ? sx : 0),
                                    static_cast<std::uint8_t>(on_screen ? sy : 0),
                                    static_cast<std::uint8_t>(on_screen ? screen.id : 0), 255};
      if (!std::equal(p, p + 4, want))
        return ::testing::AssertionFailure() << "frame pixel (" << x << ", " << y << ") is not screen pixel (" << sx
                                             << ", " << sy << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(ScannerCapture, CapturesThePartOfTheScannerOnTheScreenWherePageDrawsIt) {
  struct Case {
    const char* name;
    PhysicalPosition inner;
    PhysicalSize size;
    std::string want_call;
    std::uint32_t want_width, want_height;
  };
  const Case cases[] = {
      {"inside the screen", {100, 234}, {400, 300}, "capture_area 0 101 268 400 266", 400, 266},
      // What lies right of the screen is simply not part of the frame.
      {"at the right edge", {1700, 234}, {400, 300}, "capture_area 0 1701 268 219 266", 219, 266},
      // What lies left of or above the screen is black, so every box keeps its place.
      {"left of the screen", {-50, 234}, {400, 300}, "capture_area 0 0 268 351 266", 400, 266},
      {"above the screen", {100, -100}, {400, 300}, "capture_area 0 101 0 400 200", 400, 266},
      {"left of and above the screen", {-300, -200}, {400, 300}, "capture_area 0 0 0 101 100", 400, 266},
      {"below the screen", {100, 2000}, {400, 300}, "", 0, 0},
      {"taller than the screen", {0, 0}, {1920, 2000}, "capture_area 0 1 34 1919 1046", 1919, 1046},
  };
  for (const Case& c : cases) {
    Desk desk({kMain}, c.inner, c.size);
    const auto frame = capture_scanner_region(desk.app, true, kToolbarHeight);
    EXPECT_EQ(desk.capture_call(), c.want_call) << c.name;
    if (c.want_call.empty()) {
      EXPECT_FALSE(frame) << c.name;
      continue;
    }
    ASSERT_TRUE(frame) << c.name << ": " << frame.error().chain_text();
    EXPECT_EQ(frame->width, c.want_width) << c.name;
    EXPECT_EQ(frame->height, c.want_height) << c.name;
    EXPECT_EQ(frame->rgba.size(), std::size_t{frame->width} * frame->height * 4) << c.name;
    EXPECT_TRUE(frame_is_under_the_page(*frame, kMain, c.inner)) << c.name;
  }
}

// Right after the program placed the scanner the shell still reports the old geometry: the placement
// asked for is what the user selected.
TEST(ScannerCapture, APendingPlacementIsCapturedInsteadOfTheShellsOldGeometry) {
  Desk desk({kMain}, {100, 234}, {400, 800});  // the old, taller scanner
  const OwnGeometry::Placement placed{{600, 300}, {200, 100}};
  const auto frame = capture_scanner_region(desk.app, true, kToolbarHeight, placed);
  ASSERT_TRUE(frame) << frame.error().chain_text();
  EXPECT_EQ(desk.capture_call(), "capture_area 0 601 334 200 66");
  EXPECT_TRUE(frame_is_under_the_page(*frame, kMain, placed.position));
  for (const std::string& call : desk.app.calls()) {
    EXPECT_NE(call, "Scanner.inner_size");
    EXPECT_NE(call, "Scanner.inner_position");
  }
}

// Results, Options, Login and the overlay may lie over the region: none of the program's own windows
// is part of the pixels.
TEST(ScannerCapture, EveryWindowOfTheProgramIsLeftOut) {
  platform::AppContext context;
  for (const char* label : {"Scanner", "Results", "Options", "Login", "Overlay"}) {
    platform::WindowConfig window;
    window.label = label;
    context.windows.push_back(window);
  }
  HeadlessApp app(context);
  app.set_screen(kMain, screen_contents(kMain));
  platform::headless::WindowState scanner;
  scanner.position = {100, 200};
  scanner.size = {400, 300};
  app.set_window_state("Scanner", scanner);
  ASSERT_TRUE(capture_scanner_region(app, true, kToolbarHeight));
  for (const char* label : {"Scanner", "Results", "Options", "Login", "Overlay"})
    EXPECT_TRUE(app.window_state(label)->content_protected) << label;
}

TEST(ScannerCapture, FramePixelsComeFromTheRegionOfTheScreenFound) {
  // Second screen right of the first, taller; the scanner's corner lies on it.
  const Screen right{7, 1920, -200, 1280, 1400};
  Desk desk({kMain, right}, {2000, 100}, {64, 80});
  const auto frame = capture_scanner_region(desk.app, true, kToolbarHeight);
  ASSERT_TRUE(frame) << frame.error().chain_text();
  EXPECT_EQ(desk.capture_call(), "capture_area 7 81 334 64 46");
  ASSERT_EQ(frame->width, 64u);
  ASSERT_EQ(frame->height, 46u);
  // Top-left pixel: screen-local column 81, row 334 of screen 7.
  EXPECT_EQ(frame->rgba[0], 81);
  EXPECT_EQ(frame->rgba[1], 334 % 256);
  EXPECT_EQ(frame->rgba[2], 7);
  EXPECT_EQ(desk.app.window_state("Scanner")->content_protected, true);
}

TEST(ScannerCapture, CornerOnNoScreenUsesTheNearestOne) {
  // Between a tall and a short screen, below the short one: nearer to the short one.
  const Screen tall{1, 0, 0, 1920, 1080};
  const Screen short_one{2, 1920, 0, 1280, 720};
  Desk desk({tall, short_one}, {2100, 760}, {200, 300});
  const auto frame = capture_scanner_region(desk.app, true, kToolbarHeight);
  // Below the short screen's last row: nothing of the scanner is on it.
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().message(), "invalid capture dimensions 200x0");

  desk.place({2100, 600}, {200, 300});  // on the short screen: found directly
  EXPECT_TRUE(capture_scanner_region(desk.app, true, kToolbarHeight));
  EXPECT_EQ(desk.capture_call(), "capture_area 2 181 634 200 86");
}

TEST(ScannerCapture, EveryFailureCarriesItsMessages) {
  struct Case {
    const char* name;
    // Prepares the shell; returns the scanner_ready flag to pass.
    std::function<bool(Desk&)> setup;
    std::vector<std::string> want_chain;  // innermost first
  };
  const platform::Error boom{"boom"};
  const Case cases[] = {
      {"not ready", [](Desk&) { return false; }, {"Scanner window not ready"}},
      {"inner size", [&](Desk& d) { d.app.fail("Scanner.inner_size", boom); return true; },
       {"boom", "reading scanner inner size"}},
      {"inner position", [&](Desk& d) { d.app.fail("Scanner.inner_position", boom); return true; },
       {"boom", "reading scanner inner position"}},
      {"screen list", [&](Desk& d) { d.app.fail("screens", boom); return true; },
       {"boom", "listing screens for fallback resolution", "resolving screen by window position"}},
      {"inner area as tall as the title bar", [](Desk& d) { d.place({100, 234}, {400, 34}); return true; },
       {"toolbar height 34 >= capture height 34"}},
      {"no columns", [](Desk& d) { d.place({100, 234}, {0, 300}); return true; },
       {"invalid capture dimensions 0x266"}},
      {"facility", [&](Desk& d) { d.app.fail("capture_area", boom); return true; },
       {"boom", "screen capture failed", "capturing region x=101 y=268 w=400 h=266 on monitor 0"}},
  };
  for (const Case& c : cases) {
    Desk desk({kMain});
    const bool ready = c.setup(desk);
    const auto frame = capture_scanner_region(desk.app, ready, kToolbarHeight);
    ASSERT_FALSE(frame) << c.name;
    EXPECT_EQ(frame.error().chain(), c.want_chain) << c.name;
  }

  // No screens at all (the headless shell has none until one is set).
  HeadlessApp bare(scanner_only());
  const auto frame = capture_scanner_region(bare, true, kToolbarHeight);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().chain(), (std::vector<std::string>{"no screens available",
                                                              "resolving screen by window position"}));

  // Without a scanner window.
  HeadlessApp empty(platform::AppContext{});
  empty.set_screen(kMain, screen_contents(kMain));
  EXPECT_EQ(capture_scanner_region(empty, true, kToolbarHeight).error().message(), "Scanner WebviewWindow not found");
}

TEST(ScannerCapture, NotReadyTouchesNoWindow) {
  Desk desk({kMain});
  desk.app.clear_calls();
  EXPECT_FALSE(capture_scanner_region(desk.app, false, kToolbarHeight));
  EXPECT_TRUE(desk.app.calls().empty());
  EXPECT_FALSE(desk.app.window_state("Scanner")->content_protected);
}

TEST(ScannerCapture, ProtectionFailureIsOnlyLogged) {
  base::log::ScopedCapture log;
  Desk desk({kMain});
  desk.app.fail("Scanner.set_content_protected", platform::Error{"no protection here"});
  EXPECT_TRUE(capture_scanner_region(desk.app, true, kToolbarHeight));
  const auto warned = log.with_message("failed to set content_protected on Scanner window");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, base::log::Level::Warn);
  EXPECT_EQ(*warned[0].field_value("e"), "\"no protection here\"");
  EXPECT_EQ(log.with_message("screen.capture_area at (101, 268), 400x266").size(), 1u);
  EXPECT_EQ(log.count(base::log::Level::Debug, "region capture finished in "), 1u);
  EXPECT_EQ(log.count(base::log::Level::Debug, "window capture completed in "), 1u);
}

TEST(ScannerCapture, ScreenWithoutPixelsFailsInAControlledWay) {
  Desk desk({Screen{4, 0, 0, 0, 0}});
  const auto frame = capture_scanner_region(desk.app, true, kToolbarHeight);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().message(), "invalid capture dimensions 0x0");
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::app_manager::window_manager

namespace ulmaren_lib::core_shell::app_manager::window_manager {
namespace {

// A pass learns that the region is unchanged only while the scanner stays over the region captured
// last and the screen there stays the same; anything else captures again.
TEST(WatchedScannerRegion, UnchangedOnlyForTheSameRegionAndScreen) {
  Desk desk({kMain});
  WatchedScannerRegion watched;
  const auto unchanged = [&](bool ready = true) { return watched.unchanged(desk.app, ready, kToolbarHeight, {}); };
  EXPECT_FALSE(unchanged());  // nothing captured yet
  const auto frame = watched.capture(desk.app, true, kToolbarHeight, {});
  ASSERT_TRUE(frame) << frame.error().chain_text();
  EXPECT_TRUE(frame_is_under_the_page(*frame, kMain, {100, 234}));
  EXPECT_TRUE(unchanged());
  EXPECT_FALSE(unchanged(false));  // the scanner not ready
  // The scanner's place is asked of the shell again only once the window reports a change.
  desk.app.clear_calls();
  EXPECT_TRUE(unchanged());
  EXPECT_TRUE(unchanged());
  const auto asked = [&] {
    return std::ranges::count_if(desk.app.calls(), [](const std::string& call) { return call.starts_with("Scanner.inner_"); });
  };
  EXPECT_EQ(asked(), 0);

  struct Case {
    const char* name;
    std::function<void()> change;
    bool screen_only = false;  // the scanner's own geometry stays
  };
  const Case cases[] = {
      {"the screen changed", [&] { desk.app.set_screen(kMain, screen_contents(kMain)); }, true},
      {"the scanner moved", [&] { desk.place({300, 234}, {400, 300}); }},
      {"the scanner grew", [&] { desk.place({300, 234}, {420, 300}); }},
  };
  for (const auto& c : cases) {
    c.change();
    desk.app.clear_calls();
    EXPECT_FALSE(unchanged()) << c.name;
    EXPECT_EQ(asked(), c.screen_only ? 0 : 2) << c.name;
    desk.app.clear_calls();
    ASSERT_TRUE(watched.capture(desk.app, true, kToolbarHeight, {})) << c.name;
    EXPECT_NE(desk.capture_call(), "") << c.name;
    EXPECT_TRUE(unchanged()) << c.name;
  }
  // A placement the shell has not reported yet is where the scanner goes.
  EXPECT_FALSE(watched.unchanged(desk.app, true, kToolbarHeight, OwnGeometry::Placement{{600, 300}, {200, 100}}));
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
