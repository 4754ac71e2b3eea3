/*
 * Checks the scanner geometry and the window controller against a headless shell that records the
 * calls made on its windows. The geometry tests run tables of rectangles and cursor positions
 * through free functions. The controller tests set monitors and a cursor, call the controller,
 * then compare the recorded shell calls and the log with the marks in the state store. Record and
 * real windows are checked separately because they can differ. Failures injected into the shell,
 * and contexts built without some windows, show which steps go on regardless and which stop the
 * operation.
 */
#include "core_shell/app_manager/window_manager/window_controller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app-config/app_context.hpp"
#include "base/log.hpp"
#include "core_shell/support/windows_fixture.hpp"
#include "platform/headless/headless_app.hpp"

namespace ulmaren_lib::core_shell::app_manager::window_manager {
namespace {

using core_shell_test::changes;
using platform::CursorPosition;
using platform::Monitor;
using platform::headless::HeadlessApp;
using Strings = std::vector<std::string>;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// scanner_rect_around adds fixed margins in logical units: x - 10, y - 34, width + 5, height + 34.
// to_physical then scales, rounds and offsets by the monitor's origin. The selection {100, 200,
// 300, 150} becomes {90, 166, 305, 184}; at 1.25 that is 112.5, 207.5, 381.25 and 230, rounded to
// 113, 208, 381 and 230, and the origin 1920 moves x to 2033.
TEST(ScannerGeometry, SelectionToPhysicalWindowRect) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    SelectionRect selection;
    double scale;
    platform::PhysicalPosition origin;
    // Positions are signed and sizes unsigned, so they saturate at different limits: kMax * 4
    // stops at 2147483647 as a position and at 4294967295 as a size. A negative size, such as -100
    // + 5, ends as 0. A NaN scale turns the scaled values into 0, which leaves just the origin.
    PhysicalRect expected;
  } cases[] = {
      {"1.25 on a monitor right of the primary", {100, 200, 300, 150}, 1.25, {1920, 0}, {{2033, 208}, {381, 230}}},
      {"1.0 on the primary", {100, 200, 300, 150}, 1.0, {0, 0}, {{90, 166}, {305, 184}}},
      {"scale 2 on a monitor left of and above the primary", {10, 40, 100, 50}, 2.0, {-2560, -1440},
       {{-2560, -1428}, {210, 168}}},
      {"halves round away from zero", {5, 33, 1, 1}, 1.5, {0, 0}, {{-8, -2}, {9, 53}}},
      {"y below the limit saturates", {0, kMin + 5, 0, 0}, 1.0, {0, 0}, {{-10, kMin}, {5, 34}}},
      {"huge sizes saturate", {kMax, 0, kMax, kMax}, 1.0, {100, 0}, {{kMax, -34}, {2147483647u, 2147483647u}}},
      {"negative size becomes 0", {0, 0, -100, -100}, 1.0, {0, 0}, {{-10, -34}, {0, 0}}},
      {"scaled beyond the range", {kMax, kMax, kMax, kMax}, 4.0, {0, 0}, {{kMax, kMax}, {4294967295u, 4294967295u}}},
      {"not a number is 0", {100, 100, 100, 100}, nan, {7, 9}, {{7, 9}, {0, 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_physical(scanner_rect_around(c.selection), c.scale, c.origin), c.expected) << c.name;
  }
  // The upper margin of 34 is subtracted with saturation: kMin + 33 would pass the limit and is
  // held at kMin, kMin + 34 lands on it exactly, and kMin + 35 is the first to end above it.
  EXPECT_EQ(scanner_rect_around({0, kMin + 33, 0, 0}).y, kMin);
  EXPECT_EQ(scanner_rect_around({0, kMin + 34, 0, 0}).y, kMin);
  EXPECT_EQ(scanner_rect_around({0, kMin + 35, 0, 0}).y, kMin + 1);
}

TEST(ScannerGeometry, MonitorUnderTheCursor) {
  // Primary first, a monitor at a negative origin with another scale, one right of the primary.
  const std::vector<Monitor> monitors{{"primary", {0, 0}, {1920, 1080}, 1.0},
                                      {"left", {-2560, -360}, {2560, 1440}, 2.0},
                                      {"right", {1920, 0}, {1280, 1024}, 1.25}};
  // Bounds are half-open and the cursor is cut to whole pixels first: 1919.9 counts as 1919 and is
  // still on primary, while 1920 is on right. NaN counts as 0, and 1e300 ends beyond the monitors
  // instead of wrapping round onto one.
  const struct {
    CursorPosition cursor;
    const char* expected;  // nullptr: none
  } cases[] = {
      {{0, 0}, "primary"},
      {{1919.9, 1079.9}, "primary"},
      {{1920, 10}, "right"},  // the right edge belongs to the next monitor
      {{3199, 1023}, "right"},
      {{3200, 10}, nullptr},
      {{1920, 1050}, nullptr},  // below the shorter monitor on its right
      {{-0.5, 10}, "primary"},  // truncation toward zero
      {{-1, 10}, "left"},
      {{-2560, -360}, "left"},
      {{-2561, 0}, nullptr},
      {{std::numeric_limits<double>::quiet_NaN(), 5}, "primary"},
      {{1e300, 0}, nullptr},
  };
  for (const auto& c : cases) {
    const auto found = monitor_at(monitors, c.cursor);
    if (c.expected) {
      ASSERT_TRUE(found) << c.cursor.x << "," << c.cursor.y;
      EXPECT_EQ(found->name, c.expected) << c.cursor.x << "," << c.cursor.y;
    } else {
      ASSERT_FALSE(found) << c.cursor.x << "," << c.cursor.y;
      EXPECT_EQ(found.error().message(), "Could not find monitor for cursor position");
    }
  }
}

// Starts from the normal app context and drops the windows with these labels, so a headless shell
// made from it fails to find them.
platform::AppContext context_without(std::initializer_list<std::string_view> labels) {
  auto context = app_config::build_app_context();
  std::erase_if(context.windows, [&](const platform::WindowConfig& w) {
    return std::ranges::find(labels, std::string_view(w.label)) != labels.end();
  });
  return context;
}

// Members are initialised in declaration order and windows is built from app and store, so it must
// stay below them. The constructor body sets the monitors after that, so the controller has to
// read them when it is called, not when it is built.
struct Controller {
  explicit Controller(platform::AppContext context = app_config::build_app_context()) : app(std::move(context)) {
    app.set_monitors({{"primary", {0, 0}, {1920, 1080}, 1.0}, {"right", {1920, 0}, {1280, 1024}, 1.25}});
  }
  HeadlessApp app;
  WindowStateStore store;
  WindowController windows{app, store, std::make_shared<OwnGeometry>()};
};

TEST(WindowController, ShowFocusesBeforeShowingAndHideMarks) {
  Controller c;
  c.windows.show_window(WindowKind::Options);
  EXPECT_EQ(changes(c.app), (Strings{"Options.set_focus", "Options.show"}));
  EXPECT_TRUE(c.store.current().is_visible(WindowKind::Options));
  c.windows.hide_window(WindowKind::Options);
  EXPECT_FALSE(c.store.current().is_visible(WindowKind::Options));
  EXPECT_FALSE(c.app.window_state("Options")->visible);
}

TEST(WindowController, MissingWindowsAreReportedAndSkipped) {
  // One capture spans both controllers below, so each lookup covers everything logged since the
  // start; the differing message texts keep the counts apart.
  base::log::ScopedCapture log;
  Controller c(context_without({"Options", "Overlay", "Results"}));
  c.windows.show_window(WindowKind::Options);
  // A missing window leaves no entry at all, which the store keeps distinct from an entry marked
  // hidden.
  EXPECT_FALSE(c.store.current().windows.contains(WindowKind::Options));
  const auto warned = log.with_message("show_window: window not found; create it during app setup");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned[0].field_value("label"), "Options");

  c.windows.hide_window(WindowKind::Options);  // not reported, still marked hidden
  EXPECT_TRUE(c.store.current().windows.contains(WindowKind::Options));

  c.windows.toggle_overlay();
  EXPECT_EQ(log.with_message("toggle_overlay: window not found; create it during app setup").size(), 1u);
  EXPECT_FALSE(c.store.current().windows.contains(WindowKind::Overlay));

  c.windows.show_results_window();
  const auto results = log.with_message("show_results_window: window not found; create it during app setup");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(*results[0].field_value("results_label"), "Results");
  EXPECT_FALSE(c.store.current().windows.contains(WindowKind::Results));

  // The scanner is placed all the same; Results cannot follow.
  c.windows.draw_scanner(100, 200, 300, 150);
  EXPECT_TRUE(c.store.current().scanner_ready);
  EXPECT_EQ(log.with_message("resize_results_window: window not found; create it during app setup").size(), 1u);

  // With Scanner absent, Results is still shown and marked although there is no geometry to copy;
  // draw_scanner gives up before it marks the scanner ready.
  Controller no_scanner(context_without({"Scanner"}));
  no_scanner.windows.show_results_window();
  EXPECT_EQ(log.with_message("resize_results_window: scanner window not found; cannot mirror geometry").size(), 1u);
  EXPECT_TRUE(no_scanner.store.current().is_visible(WindowKind::Results));
  no_scanner.windows.draw_scanner(100, 200, 300, 150);
  const auto drawn = log.with_message("draw_scanner: window not found; create it during app setup");
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(*drawn[0].field_value("label"), "Scanner");
  EXPECT_FALSE(no_scanner.store.current().scanner_ready);
  EXPECT_FALSE(no_scanner.store.current().is_visible(WindowKind::Overlay));  // the overlay is hidden first
}

TEST(WindowController, OverlayTogglesFullscreenOnTheMonitorUnderTheCursor) {
  Controller c;
  c.app.set_cursor({2500, 300});
  c.windows.toggle_overlay();
  // The overlay leaves fullscreen, moves to the origin of the monitor under the cursor, (1920, 0)
  // for a cursor at (2500, 300), and only then goes fullscreen again, so that it fills that
  // monitor and not the one it was on.
  EXPECT_EQ(changes(c.app, "Overlay."), (Strings{"Overlay.set_fullscreen false", "Overlay.set_position 1920 0",
                                                 "Overlay.set_fullscreen true", "Overlay.set_focus", "Overlay.show"}));
  EXPECT_TRUE(c.store.current().is_visible(WindowKind::Overlay));
  EXPECT_TRUE(c.app.window_state("Overlay")->fullscreen);

  c.app.clear_calls();
  c.windows.toggle_overlay();
  EXPECT_EQ(changes(c.app, "Overlay."), (Strings{"Overlay.hide"}));
  EXPECT_FALSE(c.store.current().is_visible(WindowKind::Overlay));

  // The toggle follows the record, not the real window.
  (void)c.app.get_window("Overlay")->show();
  // The record now says hidden while the real window is visible. A toggle that asked the window
  // would hide it; this one shows it.
  c.app.clear_calls();
  c.windows.toggle_overlay();
  EXPECT_TRUE(c.store.current().is_visible(WindowKind::Overlay));
}

TEST(WindowController, OverlayWithoutMonitorIsShownWhereItWas) {
  base::log::ScopedCapture log;
  Controller c;
  // (-5, -5) lies on neither monitor, so the lookup fails and the fullscreen and move steps are
  // skipped, leaving focus and show.
  c.app.set_cursor({-5, -5});
  c.windows.toggle_overlay();
  EXPECT_EQ(changes(c.app, "Overlay."), (Strings{"Overlay.set_focus", "Overlay.show"}));
  EXPECT_EQ(log.with_message("Failed to position overlay window: Could not find monitor for cursor position").size(), 1u);
  EXPECT_TRUE(c.store.current().is_visible(WindowKind::Overlay));

  // A failing move is reported with the shell's message; the overlay is shown all the same.
  (void)c.windows.toggle_overlay();
  // The call above hid the overlay, so the next toggle shows it. With the cursor on primary the
  // monitor lookup succeeds, and the toggle reaches the move that is set to fail.
  c.app.set_cursor({10, 10});
  c.app.fail("Overlay.set_position", {"no move"});
  c.windows.toggle_overlay();
  EXPECT_EQ(log.with_message("Failed to position overlay window: no move").size(), 1u);
  EXPECT_TRUE(c.store.current().is_visible(WindowKind::Overlay));
}

TEST(WindowController, ScannerIsPlacedAroundTheSelection) {
  Controller c;
  c.app.set_cursor({2000, 500});
  auto overlay = *c.app.window_state("Overlay");
  // Set to the right monitor's own 1.25, so the expected numbers are those of the first geometry
  // case.
  overlay.scale_factor = 1.25;
  c.app.set_window_state("Overlay", overlay);
  auto results = *c.app.window_state("Results");
  c.windows.draw_scanner(100, 200, 300, 150);
  // The overlay goes away first. The scanner leaves its maximized and fullscreen states before it
  // is placed, since a window in either state may not take the given rectangle. Results comes
  // last, with the scanner's size.
  EXPECT_EQ(changes(c.app), (Strings{"Overlay.hide", "Scanner.unmaximize", "Scanner.set_fullscreen false",
                                     "Scanner.set_position 2033 208", "Scanner.set_size 381 230", "Scanner.set_focus",
                                     "Scanner.show", "Results.set_size 381 230"}));
  const WindowStates states = c.store.current();
  EXPECT_TRUE(states.scanner_ready);
  EXPECT_TRUE(states.is_visible(WindowKind::Scanner));
  EXPECT_FALSE(states.is_visible(WindowKind::Overlay));
  EXPECT_EQ(c.app.window_state("Results")->position, results.position);  // only the size follows
}

// A page may ask for any size; a window beyond the screens would cost the display server its memory.
TEST(WindowController, ScannerIsCutToTheScreensItLiesOn) {
  // x, y, w and h are the selection before the margins are added; position and size are the exact
  // calls expected, and logged tells whether one warning about the cut is due.
  struct Case {
    const char* name;
    std::int32_t x, y, w, h;
    const char* position;
    const char* size;
    bool logged;
  };
  // In the third case the wanted rectangle starts at (1890, 866) and touches both screens, whose
  // bounding box ends at (3200, 1080), so the size is cut to 3200 - 1890 = 1310 by 1080 - 866 =
  // 214. In the huge case the start (-10, -34) is also pulled in, to (0, 0).
  const Case cases[] = {
      {"on the primary screen", 100, 200, 300, 150, "Scanner.set_position 90 166", "Scanner.set_size 305 184", false},
      // Over both screens: their bounding box.
      {"huge", 0, 0, 32000, 32000, "Scanner.set_position 0 0", "Scanner.set_size 3200 1080", true},
      {"reaching past the right screen", 1900, 900, 60000, 60000, "Scanner.set_position 1890 866",
       "Scanner.set_size 1310 214", true},
      // On no screen: kept where asked, no larger than the screen under the cursor.
      {"far away", 100000, 100000, 60000, 60000, "Scanner.set_position 99990 99966", "Scanner.set_size 1920 1080",
       true},
  };
  for (const Case& c : cases) {
    base::log::ScopedCapture log;
    Controller controller;
    controller.app.set_cursor({500, 500});
    controller.windows.draw_scanner(c.x, c.y, c.w, c.h);
    // The prefix leaves out unmaximize and show, so the list holds only the placing steps and the
    // focus.
    const Strings calls = changes(controller.app, "Scanner.set_");
    EXPECT_EQ(calls, (Strings{"Scanner.set_fullscreen false", c.position, c.size, "Scanner.set_focus"})) << c.name;
    EXPECT_EQ(log.count(base::log::Level::Warn, "does not fit the screen; cut to"), c.logged ? 1u : 0u) << c.name;
    EXPECT_TRUE(controller.store.current().scanner_ready) << c.name;
  }
}

TEST(WindowController, ScannerStaysWhenNoMonitorIsUnderTheCursor) {
  base::log::ScopedCapture log;
  Controller c;
  c.app.set_cursor({5000, 5000});
  c.windows.draw_scanner(100, 200, 300, 150);
  // The overlay is hidden before the monitor lookup, so it is gone even when the draw gives up; no
  // call on the scanner follows.
  EXPECT_EQ(changes(c.app), (Strings{"Overlay.hide"}));
  EXPECT_FALSE(c.store.current().scanner_ready);
  EXPECT_EQ(log.with_message("draw_scanner: failed to get monitor for cursor: Could not find monitor for cursor position")
                .size(),
            1u);
  // Now the cursor is on primary and listing the monitors fails instead; the same log line carries
  // the shell's own text.
  c.app.set_cursor({5, 5});
  c.app.fail("available_monitors", {"display gone"});
  c.windows.draw_scanner(100, 200, 300, 150);
  EXPECT_EQ(log.with_message("draw_scanner: failed to get monitor for cursor: display gone").size(), 1u);
}

TEST(WindowController, ScannerWithoutOverlayScaleUsesOneAndShellFailuresAreIgnored) {
  base::log::ScopedCapture log;
  Controller c(context_without({"Overlay"}));
  c.app.set_cursor({5, 5});
  // Neither of the first two failures stops the draw: set_size is still called after them and the
  // scanner is marked ready.
  c.app.fail("Scanner.unmaximize", {"x"});
  c.app.fail("Scanner.set_position", {"x"});
  c.app.fail("Results.set_size", {"too big"});
  c.windows.draw_scanner(100, 200, 300, 150);
  // Without an overlay to give a scale, 1 is used: 300 + 5 by 150 + 34.
  EXPECT_EQ(changes(c.app, "Scanner.set_size"), (Strings{"Scanner.set_size 305 184"}));
  EXPECT_TRUE(c.store.current().scanner_ready);
  EXPECT_EQ(log.with_message("Failed to resize results window: too big").size(), 1u);

  // The results window keeps showing when it cannot be resized.
  c.windows.show_results_window();
  // The count is cumulative. The injected failure still holds and show_results_window resizes too,
  // so its message joins the one from draw_scanner.
  EXPECT_EQ(log.with_message("Failed to resize results window: too big").size(), 2u);
  EXPECT_TRUE(c.store.current().is_visible(WindowKind::Results));
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
