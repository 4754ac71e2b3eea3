/*
 * Checks that OwnGeometry claims only window events that match a requested position or size, and
 * each request only once. Every table case uses a fresh object and feeds its events in order,
 * because a match changes the answer to a later identical event.
 */
#include "core_shell/app_manager/window_manager/own_geometry.hpp"

#include <gtest/gtest.h>

namespace ulmaren_lib::core_shell::app_manager::window_manager {
namespace {

using platform::WindowEvent;
using platform::WindowEventKind;

WindowEvent moved(std::int32_t x, std::int32_t y) { return WindowEvent(WindowEventKind::Moved, {x, y}); }
// The empty braces fill the position argument, so the size lands in its own.
WindowEvent resized(std::uint32_t w, std::uint32_t h) { return WindowEvent(WindowEventKind::Resized, {}, {w, h}); }

TEST(OwnGeometry, OnlyTheReportOfWhatWasAskedIsOursAndOnlyOnce) {
  const struct {
    const char* name;
    // Largest accepted difference per coordinate: with 1, x 89 still matches the requested 90, but
    // 88 does not.
    std::uint32_t tolerance;
    std::vector<std::pair<WindowEvent, bool>> events;  // event, ours
  } cases[] = {
      {"exact, in either order, once", 0,
       {{resized(305, 184), true}, {moved(90, 166), true}, {moved(90, 166), false}, {resized(305, 184), false}}},
      {"the user's moves before ours arrives do not use it up", 0,
       {{moved(10, 10), false}, {moved(91, 166), false}, {moved(90, 166), true}}},
      {"rounded by a scale-2 shell", 1, {{moved(89, 165), true}, {resized(304, 184), true}}},
      {"beyond the rounding", 1, {{moved(88, 166), false}, {resized(305, 186), false}}},
      {"other events are never ours", 0,
       {{WindowEvent(WindowEventKind::Focused), false}, {WindowEvent(WindowEventKind::CloseRequested), false}}},
  };
  for (const auto& c : cases) {
    OwnGeometry own;
    own.expect_position({90, 166}, c.tolerance);
    own.expect_size({305, 184}, c.tolerance);
    for (std::size_t i = 0; i < c.events.size(); ++i)
      EXPECT_EQ(own.absorb(c.events[i].first), c.events[i].second) << c.name << " #" << i;
  }
  // Zeros would match a default-initialised expectation, so absorb must know that nothing was
  // requested.
  OwnGeometry nothing_asked;
  EXPECT_FALSE(nothing_asked.absorb(moved(0, 0)));
  EXPECT_FALSE(nothing_asked.absorb(resized(0, 0)));
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
