/*
 * Turns a selection dragged in page pixels into a placed scanner window and keeps the store's
 * record in step with showing and hiding. The free functions do the geometry without touching a
 * window; the methods look windows up, query the shell and apply the result. draw_scanner runs the
 * longest path: hide the overlay, find the cursor's monitor, widen, scale and cut the rectangle,
 * announce the placement, move, show, mark ready, then size Results.
 */
#include "core_shell/app_manager/window_manager/window_controller.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "base/expected.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"

namespace ulmaren_lib::core_shell::app_manager::window_manager {
namespace {

constexpr std::string_view kTarget = "ulmaren_lib::core_shell::app_manager::window_manager::window_controller";

// The sum is taken in 64 bits and then clamped, so 2147483647 + 34 stays 2147483647 instead of
// wrapping to a negative coordinate.
std::int32_t add_saturating(std::int32_t a, std::int64_t b) noexcept {
  return base::saturating_int_cast<std::int32_t>(std::int64_t{a} + b);
}

// Keeps only the shell's message; callers add their own context when they log it.
core::AppError from_shell(const platform::Error& e) { return core::AppError(e.message); }

// Pixels a shell working in logical pixels may round our physical request by.
std::uint32_t rounding_tolerance(double scale) noexcept {
  // A scale of 1.0 gives 0, 1.25 and 2.0 give 1, 2.5 gives 2. The test for zero keeps the unsigned
  // subtraction from wrapping when the scale is 0.
  const auto whole = base::saturating_cast<std::uint32_t>(std::ceil(scale));
  return whole > 0 ? whole - 1 : 0;
}

}  // namespace

// A selection of 300x150 at (100, 200) gives a window of 305x184 at (90, 166).
SelectionRect scanner_rect_around(SelectionRect s) noexcept {
  return {add_saturating(s.x, -10), add_saturating(s.y, -kScannerTitleBar), add_saturating(s.w, 5),
          add_saturating(s.h, kScannerTitleBar)};
}

// The origin is already in physical pixels, so it is added after scaling. At scale 1.5 on a
// monitor at (1920, 0), 305x184 at (90, 166) becomes 458x276 at (2055, 249). A negative width or
// height saturates to 0, because sizes are unsigned.
PhysicalRect to_physical(SelectionRect rect, double scale, platform::PhysicalPosition origin) noexcept {
  const auto x = base::saturating_round<std::int32_t>(static_cast<double>(rect.x) * scale);
  const auto y = base::saturating_round<std::int32_t>(static_cast<double>(rect.y) * scale);
  return {{add_saturating(x, origin.x), add_saturating(y, origin.y)},
          {base::saturating_round<std::uint32_t>(static_cast<double>(rect.w) * scale),
           base::saturating_round<std::uint32_t>(static_cast<double>(rect.h) * scale)}};
}

core::AppResult<platform::Monitor> monitor_at(std::span<const platform::Monitor> monitors,
                                              platform::CursorPosition cursor) {
  const std::int64_t x = base::saturating_cast<std::int32_t>(cursor.x);
  const std::int64_t y = base::saturating_cast<std::int32_t>(cursor.y);
  for (const auto& m : monitors) {
    // With monitors side by side, one covering x 0 to 1919 and the next starting at 1920, a cursor
    // at 1920 belongs to the second alone. The far edges are added in 64 bits, since a negative
    // origin plus an unsigned width would wrap.
    if (m.position.x <= x && x < std::int64_t{m.position.x} + m.size.width && m.position.y <= y &&
        y < std::int64_t{m.position.y} + m.size.height)
      return m;
  }
  return core::app_error("Could not find monitor for cursor position");
}

PhysicalRect bound_to_monitors(PhysicalRect rect, std::span<const platform::Monitor> monitors,
                                const platform::Monitor& fallback) noexcept {
  struct Box {
    std::int64_t x0, y0, x1, y1;
  };
  const auto box_of = [](platform::PhysicalPosition p, platform::PhysicalSize s) {
    return Box{p.x, p.y, std::int64_t{p.x} + s.width, std::int64_t{p.y} + s.height};
  };
  const Box want = box_of(rect.position, rect.size);
  std::optional<Box> bounds;
  for (const auto& m : monitors) {
    const Box b = box_of(m.position, m.size);
    // Rectangles that merely touch do not overlap: one starting at x 1920 is not on a monitor that
    // ends there.
    if (b.x0 >= want.x1 || want.x0 >= b.x1 || b.y0 >= want.y1 || want.y0 >= b.y1) continue;
    if (!bounds) bounds = b;
    // The bounds grow to one box around every overlapped monitor, so a scanner may span two
    // screens. With 1920x1080 at (0, 0) and 1280x1024 at (1920, 0), a request from x 1800 to 3400
    // that overlaps both is cut at 3200 and becomes 1400 wide.
    bounds = Box{std::min(bounds->x0, b.x0), std::min(bounds->y0, b.y0), std::max(bounds->x1, b.x1),
                 std::max(bounds->y1, b.y1)};
  }
  if (!bounds) {
    return {rect.position,
            {std::min(rect.size.width, fallback.size.width), std::min(rect.size.height, fallback.size.height)}};
  }
  // The request overlaps at least one monitor inside the bounds, so no far edge falls before its
  // near edge and the unsigned sizes below cannot wrap.
  const Box cut{std::max(want.x0, bounds->x0), std::max(want.y0, bounds->y0), std::min(want.x1, bounds->x1),
                std::min(want.y1, bounds->y1)};
  // Within a monitor's rectangle every value fits its type.
  return {{static_cast<std::int32_t>(cut.x0), static_cast<std::int32_t>(cut.y0)},
          {static_cast<std::uint32_t>(cut.x1 - cut.x0), static_cast<std::uint32_t>(cut.y1 - cut.y0)}};
}

void WindowController::show_window(WindowKind kind) const {
  const auto window = app_->get_window(window_label(kind));
  if (!window) {
    LOG_WARN(kTarget, "show_window: window not found; create it during app setup",
             {base::log::field("label", window_label(kind))});
    // Returning before the mark keeps a window the shell does not know from being recorded as
    // visible.
    return;
  }
  store_.mark_visible(kind);
  // The focus request comes first: the shell gives a window shown afterwards the focus on mapping.
  (void)window->set_focus();
  (void)window->show();
}

void WindowController::hide_window(WindowKind kind) const {
  if (const auto window = app_->get_window(window_label(kind))) (void)window->hide();
  // Marked even when the window is missing, so the record cannot stay at visible for a window that
  // is gone.
  store_.mark_hidden(kind);
}

void WindowController::toggle_overlay() const {
  // The choice rests on the store's record, not on asking the shell, so every show and hide has to
  // go through the marking methods above.
  const bool visible = store_.current().is_visible(WindowKind::Overlay);
  const auto overlay = app_->get_window(window_label(WindowKind::Overlay));
  if (!overlay) {
    LOG_WARN(kTarget, "toggle_overlay: window not found; create it during app setup");
    return;
  }
  if (visible) {
    hide_window(WindowKind::Overlay);
    return;
  }
  // The lambda confines the early returns: a failed step is logged below and the overlay is still
  // shown, wherever it stands. Fullscreen is left before the move and entered after it, so that it
  // applies to the cursor's monitor.
  auto placed = [&]() -> core::AppResult<void> {
    const platform::Monitor monitor = TRY(cursor_monitor());
    (void)overlay->set_fullscreen(false);
    if (auto moved = overlay->set_position(monitor.position); !moved) return std::unexpected(from_shell(moved.error()));
    if (auto full = overlay->set_fullscreen(true); !full) return std::unexpected(from_shell(full.error()));
    return {};
  }();
  if (!placed) LOG_ERROR(kTarget, "Failed to position overlay window: " + placed.error().message());
  show_window(WindowKind::Overlay);
}

void WindowController::draw_scanner(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) const {
  // Hidden before anything can fail, so that no early return below leaves the overlay covering the
  // screen.
  hide_window(WindowKind::Overlay);
  const auto scanner = app_->get_window(window_label(WindowKind::Scanner));
  if (!scanner) {
    LOG_WARN(kTarget, "draw_scanner: window not found; create it during app setup",
             {base::log::field("label", window_label(WindowKind::Scanner))});
    return;
  }
  const SelectionRect window_rect = scanner_rect_around({x, y, w, h});
  // The selection is relative to the overlay, so it needs a monitor origin; this takes the monitor
  // under the cursor now, not a stored one.
  const auto monitor = cursor_monitor();
  if (!monitor) {
    LOG_ERROR(kTarget, "draw_scanner: failed to get monitor for cursor: " + monitor.error().message());
    return;
  }
  // Stays at 1.0 when the overlay is missing or cannot tell its scale.
  double scale = 1.0;
  if (const auto overlay = app_->get_window(window_label(WindowKind::Overlay)))
    scale = overlay->scale_factor().value_or(1.0);
  const PhysicalRect asked = to_physical(window_rect, scale, monitor->position);
  const auto monitors = app_->available_monitors();
  // If the monitor list cannot be read, the cursor's monitor alone serves as the bounds.
  const PhysicalRect target =
      bound_to_monitors(asked, monitors ? std::span<const platform::Monitor>(*monitors) : std::span(&*monitor, 1),
                        *monitor);
  if (target != asked) {
    LOG_WARN(kTarget, base::format("draw_scanner: a scanner of {}x{} at ({}, {}) does not fit the screen; cut to {}x{} at "
                                   "({}, {})",
                                   asked.size.width, asked.size.height, asked.position.x, asked.position.y,
                                   target.size.width, target.size.height, target.position.x, target.position.y));
  }

  (void)scanner->unmaximize();
  (void)scanner->set_fullscreen(false);
  // The configure events of this placement are ours, not the user's moving the scanner.
  const std::uint32_t tolerance = rounding_tolerance(scanner->scale_factor().value_or(scale));
  // Must come before the two setters, whose events are matched against it. Until the shell reports
  // the new geometry, captures also take this pending placement as the scanner's.
  scanner_geometry_->expect_placement(target.position, target.size, tolerance);
  (void)scanner->set_position(target.position);
  (void)scanner->set_size(target.size);
  show_window(WindowKind::Scanner);
  // Set only after placing and showing, because this flag is what allows captures: before the
  // first placement there is no selected region to read.
  store_.mark_scanner_ready();
  if (auto resized = resize_results_window(); !resized)
    LOG_ERROR(kTarget, "Failed to resize results window: " + resized.error().message());
}

core::AppResult<void> WindowController::resize_results_window() const {
  const auto results = app_->get_window(window_label(WindowKind::Results));
  if (!results) {
    LOG_WARN(kTarget, "resize_results_window: window not found; create it during app setup",
             {base::log::field("results_label", window_label(WindowKind::Results))});
    return {};
  }
  const auto scanner = app_->get_window(window_label(WindowKind::Scanner));
  if (!scanner) {
    LOG_WARN(kTarget, "resize_results_window: scanner window not found; cannot mirror geometry");
    return {};
  }
  const auto size = scanner->outer_size();
  // An unreadable size counts as success and leaves Results as it is, just like a missing window.
  if (!size) return {};
  if (auto resized = results->set_size(*size); !resized) return std::unexpected(from_shell(resized.error()));
  return {};
}

void WindowController::show_results_window() const {
  if (!app_->get_window(window_label(WindowKind::Results))) {
    LOG_WARN(kTarget, "show_results_window: window not found; create it during app setup",
             {base::log::field("results_label", window_label(WindowKind::Results))});
    return;
  }
  // A failed resize does not stop the showing; Results then appears at the size it had.
  if (auto resized = resize_results_window(); !resized)
    LOG_ERROR(kTarget, "Failed to resize results window: " + resized.error().message());
  show_window(WindowKind::Results);
}

// A failed query passes on the shell's message, while an empty monitor list ends as the error of
// monitor_at.
core::AppResult<platform::Monitor> WindowController::cursor_monitor() const {
  const auto cursor = app_->cursor_position();
  if (!cursor) return std::unexpected(from_shell(cursor.error()));
  const auto monitors = app_->available_monitors();
  if (!monitors) return std::unexpected(from_shell(monitors.error()));
  return monitor_at(*monitors, *cursor);
}

}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
