#include "core_shell/app_manager/window_manager/window_capture.hpp"

#include <algorithm>
#include <chrono>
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

std::int64_t clamp_into(std::int64_t value, std::int64_t max) {
  // A screen without pixels has max -1: the value lands on 0 and the size checks below report it.
  return std::max<std::int64_t>(0, std::min(value, max));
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
  const std::int64_t max_column = std::int64_t{screen.width} - 1;
  const std::int64_t max_row = std::int64_t{screen.height} - 1;
  const std::int64_t local_x = clamp_into(std::int64_t{position.x} - screen.x, max_column);
  std::int64_t local_y = clamp_into(std::int64_t{position.y} - screen.y, max_row);

  const std::int64_t width = std::clamp<std::int64_t>(std::int64_t{screen.width} - local_x, 0, size.width);
  std::int64_t height = std::clamp<std::int64_t>(std::int64_t{screen.height} - local_y, 0, size.height);

  if (toolbar_height) {
    if (height <= *toolbar_height) {
      return core::app_error(base::format("toolbar height {} >= capture height {}", *toolbar_height, height));
    }
    height -= *toolbar_height;
    local_y += *toolbar_height;
  }
  if (width == 0 || height == 0) {
    return core::app_error(base::format("invalid capture dimensions {}x{}", width, height));
  }
  // Every value fits its type: local positions lie within the screen, sizes within the inner size.
  return CaptureRegion{.screen = screen,
                       .x = static_cast<std::int32_t>(local_x + 1),
                       .y = static_cast<std::int32_t>(local_y),
                       .width = static_cast<std::uint32_t>(width),
                       .height = static_cast<std::uint32_t>(height)};
}

AppResult<core::CapturedFrame> capture_scanner_region(platform::App& app, bool scanner_ready,
                                                      std::optional<std::uint32_t> toolbar_height) {
  const auto started = Clock::now();
  if (!scanner_ready) return core::app_error("Scanner window not ready");

  const std::shared_ptr<platform::Window> scanner = app.get_window("Scanner");
  if (!scanner) return core::app_error("Scanner WebviewWindow not found");

  if (auto protect = scanner->set_content_protected(true); !protect) {
    LOG_WARN(kCaptureLogTarget, "failed to set content_protected on Scanner window",
             {base::log::debug_field("e", protect.error().message)});
  }

  const auto size = scanner->inner_size();
  if (!size) return std::unexpected(shell_error(size.error()).context("reading scanner inner size"));
  const auto position = scanner->inner_position();
  if (!position) return std::unexpected(shell_error(position.error()).context("reading scanner inner position"));

  platform::ScreenCapture& capture = app.screen_capture();
  const platform::Screen screen = TRY(resolve_screen(capture, position->x, position->y));
  const CaptureRegion region = TRY(scanner_capture_region(screen, *position, *size, toolbar_height));

  const auto capture_started = Clock::now();
  LOG_TRACE(kCaptureLogTarget, base::format("screen.capture_area at ({}, {}), {}x{}", region.x, region.y,
                                            region.width, region.height));
  auto image = capture.capture_area(screen, region.x, region.y, region.width, region.height);
  if (!image) {
    return std::unexpected(shell_error(image.error())
                               .context("screen capture failed")
                               .context(base::format("capturing region x={} y={} w={} h={} on monitor {}", region.x,
                                                     region.y, region.width, region.height, screen.id)));
  }
  LOG_DEBUG(kCaptureLogTarget,
            "region capture finished in " + base::format_duration(Clock::now() - capture_started));
  LOG_DEBUG(kCaptureLogTarget, "window capture completed in " + base::format_duration(Clock::now() - started));
  return core::CapturedFrame{.rgba = std::move(image->rgba), .width = image->width, .height = image->height};
}

}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
