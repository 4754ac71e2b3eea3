#pragma once
// The core's one point of control over the windows it manages (Scanner, Overlay, Results, Options):
// the window controller's operations, the window-state record, and what the screen capture of the
// scanner region reads (the application, the window states, the title-bar height).
#include <cstdint>
#include <memory>
#include <optional>

#include "core/runtime/runtime.hpp"
#include "core_shell/app_manager/settings_manager/settings_manager.hpp"
#include "core_shell/app_manager/window_manager/own_geometry.hpp"
#include "core_shell/app_manager/window_manager/window_capture.hpp"
#include "core_shell/app_manager/window_manager/window_controller.hpp"
#include "core_shell/app_manager/window_manager/window_state_store.hpp"

namespace ulmaren_lib::core_shell::app_manager::window_manager {

class WindowManager final : public FrameSource {
 public:
  // Creates the window-state channel and starts the app-settings listener: the current settings are
  // applied to Scanner and Results before the constructor returns. `app` and `runtime` outlive the
  // manager.
  WindowManager(platform::App& app, settings_manager::SettingsReceiver settings, core::runtime::Runtime& runtime);
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  void show_window(WindowKind kind) const { controller_.show_window(kind); }
  void hide_window(WindowKind kind) const { controller_.hide_window(kind); }
  void toggle_overlay() const { controller_.toggle_overlay(); }
  void draw_scanner(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) const {
    controller_.draw_scanner(x, y, w, h);
  }
  void show_results_window() const { controller_.show_results_window(); }
  [[nodiscard]] core::AppResult<void> resize_results_window() const { return controller_.resize_results_window(); }
  [[nodiscard]] core::AppResult<platform::Monitor> cursor_monitor() const { return controller_.cursor_monitor(); }

  [[nodiscard]] platform::App& app() const { return controller_.app(); }
  [[nodiscard]] const WindowStateStore& state_store() const { return controller_.store(); }
  // A copy of the manager's window-state receiver (the pipeline runner's comes from here).
  [[nodiscard]] WindowStatesReceiver window_states() const { return window_states_; }
  // Rows of the title bar the scanner page draws, in physical pixels; cut from every capture.
  [[nodiscard]] std::optional<std::uint32_t> toolbar_height() const { return toolbar_height_; }
  // True when a move or resize event of the scanner only reports the geometry draw_scanner asked for.
  [[nodiscard]] bool is_own_scanner_placement(const platform::WindowEvent& event) const {
    return controller_.scanner_geometry().absorb(event);
  }

  // The region under the scanner (capture_scanner_region), captured on the awaiting thread without
  // suspending.
  [[nodiscard]] core::runtime::Task<core::AppResult<core::CapturedFrame>> capture_frame() override;
  [[nodiscard]] core::AppResult<core::CapturedFrame> capture_scanner_region() const;
  // Whether the region under the scanner is the last one captured and nothing in it changed since, as
  // far as the capture facility can tell; without suspending.
  [[nodiscard]] core::runtime::Task<bool> frame_unchanged() override;

 private:
  mutable WatchedScannerRegion watched_;
  WindowController controller_;
  WindowStatesReceiver window_states_;
  std::optional<std::uint32_t> toolbar_height_ = 34;
};

}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
