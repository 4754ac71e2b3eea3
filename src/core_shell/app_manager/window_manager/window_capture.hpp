#pragma once
// The pixels under the scanner window: which screen the scanner is on, the rectangle of that screen its
// inner area covers (without the page's title bar, one column to the right), and the capture itself.
// The scanner is made content-protected first, so its own drawing is never part of the pixels.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "core/app_error.hpp"
#include "core/captured_frame.hpp"
#include "core/runtime/runtime.hpp"
#include "core_shell/app_manager/window_manager/own_geometry.hpp"
#include "platform/app.hpp"

namespace ulmaren_lib::core_shell::app_manager::window_manager {

inline constexpr std::string_view kCaptureLogTarget =
    "ulmaren_lib::core_shell::app_manager::window_manager::window_capture";

// Rows of the scanner page's title bar, in physical pixels (never scaled).
inline constexpr std::uint32_t kToolbarHeight = 34;

// Where the pipeline runner gets its frames, without knowing about windows.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  [[nodiscard]] virtual core::runtime::Task<core::AppResult<core::CapturedFrame>> capture_frame() = 0;
  // True only when a capture_frame now is known to give the frame the last one gave; a source that
  // cannot tell says false.
  [[nodiscard]] virtual core::runtime::Task<bool> frame_unchanged();
};
using SharedFrameSource = std::shared_ptr<FrameSource>;

// The screen nearest to the point by squared distance to its rectangle (edges count as inside); the
// earlier screen wins a tie. An empty list is the error "no screens available".
[[nodiscard]] core::AppResult<platform::Screen> nearest_screen(std::span<const platform::Screen> screens,
                                                               std::int32_t x, std::int32_t y);

// What is handed to the capture facility: a rectangle relative to the screen's top-left corner, and
// where it lies in the frame. The frame's top-left pixel is the scanner's (the title bar cut off, one
// column right): rows and columns of the scanner that lie above or left of the screen are there as
// black pixels, so the frame's pixel coordinates are always the scanner page's.
struct CaptureRegion {
  platform::Screen screen;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_x = 0;
  std::uint32_t frame_y = 0;
  friend bool operator==(const CaptureRegion&, const CaptureRegion&) = default;
};

// The part of `screen` under an inner area at `position` with `size`, without the title bar at the top
// and moved one column right.
[[nodiscard]] core::AppResult<CaptureRegion> scanner_capture_region(const platform::Screen& screen,
                                                                    platform::PhysicalPosition position,
                                                                    platform::PhysicalSize size,
                                                                    std::optional<std::uint32_t> toolbar_height);

// Captures the region under the window labelled "Scanner". `scanner_ready` is the window-state
// record's flag: when it is false nothing is looked up or changed. `placed` is a placement of the
// scanner asked for that the shell has not reported yet: it is used instead of the shell's geometry.
// Every window of the program is kept out of the pixels. Blocks on the shell's queries.
[[nodiscard]] core::AppResult<core::CapturedFrame> capture_scanner_region(
    platform::App& app, bool scanner_ready, std::optional<std::uint32_t> toolbar_height,
    std::optional<OwnGeometry::Placement> placed = std::nullopt);

// capture_scanner_region through a watch over the region captured, so that a later pass can learn that
// a capture would give the same pixels without taking it.
class WatchedScannerRegion {
 public:
  [[nodiscard]] core::AppResult<core::CapturedFrame> capture(platform::App& app, bool scanner_ready,
                                                             std::optional<std::uint32_t> toolbar_height,
                                                             std::optional<OwnGeometry::Placement> placed);
  // True only when the scanner is still over the region of the last capture and the capture facility
  // knows that nothing there changed since. Blocks on the shell's queries; changes nothing.
  [[nodiscard]] bool unchanged(platform::App& app, bool scanner_ready, std::optional<std::uint32_t> toolbar_height,
                               std::optional<OwnGeometry::Placement> placed);

 private:
  std::mutex mutex_;
  std::optional<CaptureRegion> region_;  // of the last capture, successful or not
  // The scanner's inner area as `unchanged` last read it, and the window's count of geometry changes
  // before that reading: it holds while the count does.
  struct ReadPlacement {
    std::weak_ptr<platform::Window> window;
    std::uint64_t changes = 0;
    OwnGeometry::Placement placement;
  };
  std::optional<ReadPlacement> read_;
  std::unique_ptr<platform::WatchedArea> watch_;
};

}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
