#pragma once
// Showing, hiding and placing the managed windows: the selection overlay on the monitor under the
// cursor, the scanner around a selected rectangle, the results window at the scanner's size. Windows
// are looked up by label at every call, never cached: one the shell does not know is logged and skipped.
// Operations that return nothing never fail; they log their own problems.
#include <cstdint>
#include <memory>
#include <span>

#include "core/app_error.hpp"
#include "core_shell/app_manager/window_manager/own_geometry.hpp"
#include "core_shell/app_manager/window_manager/window_kind.hpp"
#include "core_shell/app_manager/window_manager/window_state_store.hpp"
#include "platform/app.hpp"

namespace ulmaren_lib::core_shell::app_manager::window_manager {

// The height of the title bar the scanner page draws above the selection.
inline constexpr std::int32_t kScannerTitleBar = 34;

struct SelectionRect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const SelectionRect&, const SelectionRect&) = default;
};
struct PhysicalRect {
  platform::PhysicalPosition position;
  platform::PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

// The scanner window around a selection, in the overlay page's pixels: its title bar above the
// selection, starting 10 pixels left of it and 5 pixels wider. Saturating, never wrapping.
[[nodiscard]] SelectionRect scanner_rect_around(SelectionRect selection) noexcept;
// Page pixels times the overlay's scale factor (halves away from zero, saturating, NaN as 0), offset by
// the monitor's origin.
[[nodiscard]] PhysicalRect to_physical(SelectionRect rect, double scale, platform::PhysicalPosition origin) noexcept;
// The first monitor whose rectangle holds the cursor (right and bottom edges outside), or
// "Could not find monitor for cursor position".
[[nodiscard]] core::AppResult<platform::Monitor> monitor_at(std::span<const platform::Monitor> monitors,
                                                            platform::CursorPosition cursor);

// `rect` cut to the screens it lies on (the bounding box of the monitors it overlaps); a rectangle on no
// monitor keeps its place and is cut to the size of `fallback`. A window beyond that has no pixels to
// show or capture and would cost the display server its memory.
[[nodiscard]] PhysicalRect bound_to_monitors(PhysicalRect rect, std::span<const platform::Monitor> monitors,
                                             const platform::Monitor& fallback) noexcept;

class WindowController {
 public:
  // `app` outlives the controller. Copies share the store and the scanner's own-geometry record.
  WindowController(platform::App& app, WindowStateStore store, std::shared_ptr<OwnGeometry> scanner_geometry)
      : app_(&app), store_(std::move(store)), scanner_geometry_(std::move(scanner_geometry)) {}

  // Marks the window visible, gives it the focus and shows it.
  void show_window(WindowKind kind) const;
  // Hides the window (when it exists) and marks it hidden.
  void hide_window(WindowKind kind) const;
  // Hides the overlay when it is marked visible; otherwise shows it fullscreen on the monitor under
  // the cursor.
  void toggle_overlay() const;
  // Places and shows the scanner around the rectangle the user dragged on the overlay (page pixels,
  // relative to the overlay), marks it ready and gives Results its size.
  void draw_scanner(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) const;
  // Gives Results the scanner's size and shows it.
  void show_results_window() const;
  // Gives Results the scanner's outer size; fails only when setting that size fails.
  [[nodiscard]] core::AppResult<void> resize_results_window() const;
  [[nodiscard]] core::AppResult<platform::Monitor> cursor_monitor() const;

  [[nodiscard]] platform::App& app() const { return *app_; }
  [[nodiscard]] const WindowStateStore& store() const { return store_; }
  [[nodiscard]] OwnGeometry& scanner_geometry() const { return *scanner_geometry_; }

 private:
  platform::App* app_;
  WindowStateStore store_;
  std::shared_ptr<OwnGeometry> scanner_geometry_;
};

}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
