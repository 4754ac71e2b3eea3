#include "core_shell/app_manager/window_manager/window_capture.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "base/expected.hpp"
#include "base/format.hpp"
#include "base/log.hpp"

namespace ulmaren_lib::core_shell::app_manager::window_manager {
namespace {

using Clock = std::chrono::steady_clock;
using core::AppError;
using core::AppResult;

AppError shell_error(const platform::Error& error) { return AppError(error.message); }

// Distance from `p` to the interval [start, start + length] (both ends inside), in 64 bits.
std::int64_t axis_distance(std::int64_t p, std::int64_t start, std::uint32_t length) {
  const std::int64_t end = start + length;
  if (p < start) return start - p;
  if (p > end) return p - end;
  return 0;
}

AppResult<platform::Screen> resolve_screen(platform::ScreenCapture& capture, std::int32_t x, std::int32_t y) {
  if (auto found = capture.screen_at(x, y)) return *found;
  auto screens = capture.screens();
  if (!screens) {
    return std::unexpected(shell_error(screens.error())
                               .context("listing screens for fallback resolution")
                               .context("resolving screen by window position"));
  }
  auto nearest = nearest_screen(*screens, x, y);
  if (!nearest) return std::unexpected(std::move(nearest).error().context("resolving screen by window position"));
  return *nearest;
}

// The captured pixels at their place in the frame; the rows and columns before them are black.
core::CapturedFrame place_in_frame(const CaptureRegion& region, platform::RgbaImage image) {
  if (region.frame_x == 0 && region.frame_y == 0)
    return core::CapturedFrame{.rgba = std::move(image.rgba), .width = image.width, .height = image.height};
  const std::uint32_t width = region.frame_x + image.width, height = region.frame_y + image.height;
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4, 0);
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    std::copy_n(image.rgba.data() + row * row_bytes, row_bytes,
                rgba.data() + ((std::size_t{region.frame_y} + row) * width + region.frame_x) * 4);
  }
  return core::CapturedFrame{.rgba = std::move(rgba), .width = width, .height = height};
}

}  // namespace

AppResult<platform::Screen> nearest_screen(std::span<const platform::Screen> screens, std::int32_t x,
                                           std::int32_t y) {
  if (screens.empty()) return core::app_error("no screens available");
  // Squared distances of screens far apart exceed 32 bits. Each axis distance is below 2^32, so its
  // square fits 64 unsigned bits; only the sum can overflow, and it saturates (far beyond any desktop).
  const platform::Screen* best = nullptr;
  std::uint64_t best_score = std::numeric_limits<std::uint64_t>::max();
  for (const platform::Screen& screen : screens) {
    const auto dx = static_cast<std::uint64_t>(axis_distance(x, screen.x, screen.width));
    const auto dy = static_cast<std::uint64_t>(axis_distance(y, screen.y, screen.height));
    std::uint64_t score = 0;
    if (__builtin_add_overflow(dx * dx, dy * dy, &score)) score = std::numeric_limits<std::uint64_t>::max();
    if (best == nullptr || score < best_score) {
      best = &screen;
      best_score = score;
    }
  }
  return *best;
}

AppResult<CaptureRegion> scanner_capture_region(const platform::Screen& screen, platform::PhysicalPosition position,
                                                platform::PhysicalSize size,
                                                std::optional<std::uint32_t> toolbar_height) {
  // The wanted rectangle, relative to the screen: the inner area one column right, less the title bar.
  const std::int64_t want_x = std::int64_t{position.x} - screen.x + 1;
  std::int64_t want_y = std::int64_t{position.y} - screen.y;
  std::int64_t want_height = size.height;
  if (toolbar_height) {
    if (want_height <= *toolbar_height) {
      return core::app_error(base::format("toolbar height {} >= capture height {}", *toolbar_height, want_height));
    }
    want_height -= *toolbar_height;
    want_y += *toolbar_height;
  }
  // Only the part on the screen is captured; it keeps its place in the frame.
  const std::int64_t x0 = std::max<std::int64_t>(want_x, 0), y0 = std::max<std::int64_t>(want_y, 0);
  const std::int64_t width = std::max<std::int64_t>(std::min<std::int64_t>(want_x + size.width, screen.width) - x0, 0);
  const std::int64_t height = std::max<std::int64_t>(std::min<std::int64_t>(want_y + want_height, screen.height) - y0, 0);
  if (width == 0 || height == 0) {
    return core::app_error(base::format("invalid capture dimensions {}x{}", width, height));
  }
  // Every value fits its type: the rectangle lies within the screen, the offsets within the inner size.
  return CaptureRegion{.screen = screen,
                       .x = static_cast<std::int32_t>(x0),
                       .y = static_cast<std::int32_t>(y0),
                       .width = static_cast<std::uint32_t>(width),
                       .height = static_cast<std::uint32_t>(height),
                       .frame_x = static_cast<std::uint32_t>(x0 - want_x),
                       .frame_y = static_cast<std::uint32_t>(y0 - want_y)};
}

namespace {

// What a capture of a region hands back, or its error: capture_area, or a watch over the region.
using TakeImage = std::function<platform::Result<platform::RgbaImage>(const CaptureRegion&)>;

// The inner area of the scanner window on the screen it is on.
AppResult<CaptureRegion> region_under(platform::App& app, platform::Window& scanner,
                                      std::optional<std::uint32_t> toolbar_height,
                                      const std::optional<OwnGeometry::Placement>& placed) {
  // The scanner has no frame: the placement asked for is its inner area.
  const auto size = placed ? platform::Result<platform::PhysicalSize>(placed->size) : scanner.inner_size();
  if (!size) return std::unexpected(shell_error(size.error()).context("reading scanner inner size"));
  const auto position =
      placed ? platform::Result<platform::PhysicalPosition>(placed->position) : scanner.inner_position();
  if (!position) return std::unexpected(shell_error(position.error()).context("reading scanner inner position"));
  const platform::Screen screen = TRY(resolve_screen(app.screen_capture(), position->x, position->y));
  return scanner_capture_region(screen, *position, *size, toolbar_height);
}

AppResult<core::CapturedFrame> capture_region(platform::App& app, bool scanner_ready,
                                              std::optional<std::uint32_t> toolbar_height,
                                              const std::optional<OwnGeometry::Placement>& placed,
                                              const TakeImage& take) {
  const auto started = Clock::now();
  if (!scanner_ready) return core::app_error("Scanner window not ready");

  const std::shared_ptr<platform::Window> scanner = app.get_window("Scanner");
  if (!scanner) return core::app_error("Scanner WebviewWindow not found");

  if (auto protect = scanner->set_content_protected(true); !protect) {
    LOG_WARN(kCaptureLogTarget, "failed to set content_protected on Scanner window",
             {base::log::debug_field("e", protect.error().message)});
  }

  // The program's other windows may lie over the region (Results, Options, ...): their text is ours.
  for (const auto& window : app.windows()) {
    if (window != scanner) (void)window->set_content_protected(true);
  }

  const CaptureRegion region = TRY(region_under(app, *scanner, toolbar_height, placed));

  const auto capture_started = Clock::now();
  LOG_TRACE(kCaptureLogTarget, base::format("screen.capture_area at ({}, {}), {}x{}", region.x, region.y,
                                            region.width, region.height));
  auto image = take(region);
  if (!image) {
    return std::unexpected(shell_error(image.error())
                               .context("screen capture failed")
                               .context(base::format("capturing region x={} y={} w={} h={} on monitor {}", region.x,
                                                     region.y, region.width, region.height, region.screen.id)));
  }
  LOG_DEBUG(kCaptureLogTarget,
            "region capture finished in " + base::format_duration(Clock::now() - capture_started));
  LOG_DEBUG(kCaptureLogTarget, "window capture completed in " + base::format_duration(Clock::now() - started));
  return place_in_frame(region, std::move(*image));
}

}  // namespace

AppResult<core::CapturedFrame> capture_scanner_region(platform::App& app, bool scanner_ready,
                                                      std::optional<std::uint32_t> toolbar_height,
                                                      std::optional<OwnGeometry::Placement> placed) {
  return capture_region(app, scanner_ready, toolbar_height, placed, [&](const CaptureRegion& region) {
    return app.screen_capture().capture_area(region.screen, region.x, region.y, region.width, region.height);
  });
}

AppResult<core::CapturedFrame> WatchedScannerRegion::capture(platform::App& app, bool scanner_ready,
                                                             std::optional<std::uint32_t> toolbar_height,
                                                             std::optional<OwnGeometry::Placement> placed) {
  std::lock_guard lock(mutex_);
  return capture_region(app, scanner_ready, toolbar_height, placed, [&](const CaptureRegion& region) {
    if (region != region_ || !watch_) {
      watch_.reset();  // a watch over the old region ends before the new one starts
      watch_ = app.screen_capture().watch_area(region.screen, region.x, region.y, region.width, region.height);
      region_ = region;
    }
    return watch_->capture();
  });
}

bool WatchedScannerRegion::unchanged(platform::App& app, bool scanner_ready,
                                     std::optional<std::uint32_t> toolbar_height,
                                     std::optional<OwnGeometry::Placement> placed) {
  std::lock_guard lock(mutex_);
  if (!scanner_ready || !watch_) return false;
  const std::shared_ptr<platform::Window> scanner = app.get_window("Scanner");
  if (!scanner) return false;
  if (!placed) {
    // Asking the shell wakes its main thread and the window system; ask only when the answer may differ.
    const std::uint64_t changes = scanner->geometry_changes();
    if (!read_ || read_->window.lock() != scanner || read_->changes != changes) {
      read_.reset();
      const auto size = scanner->inner_size();
      const auto position = scanner->inner_position();
      if (!size || !position) return false;
      read_ = ReadPlacement{scanner, changes, {*position, *size}};
    }
    placed = read_->placement;
  }
  const auto region = region_under(app, *scanner, toolbar_height, placed);
  return region && *region == region_ && !watch_->may_have_changed();
}

core::runtime::Task<bool> FrameSource::frame_unchanged() { co_return false; }

}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
