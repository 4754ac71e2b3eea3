/*
 * Finds the screen under a point, limits a capture rectangle to its screen, and supplies the
 * fallback watch for back-ends that cannot tell whether an area changed. Points use the
 * coordinates shared by all screens, while rectangles are relative to one screen's corner. The
 * fallback passes its rectangle to capture_area unchanged and leaves clipping to that call.
 */
#include "platform/capture_geometry.hpp"

#include <algorithm>
#include <string>

#include "platform/app.hpp"

namespace platform {

std::optional<Screen> find_screen_at(std::span<const Screen> screens, std::int32_t x, std::int32_t y) {
  for (const auto& s : screens) {
    // Widened so that an origin plus a width beyond the 32-bit range still compares correctly.
    // With two 1920-pixel screens at 0 and 1920, x = 1920 fails the first test and lands on the
    // second screen.
    const std::int64_t px = x, py = y;
    if (px >= s.x && px < std::int64_t{s.x} + s.width && py >= s.y && py < std::int64_t{s.y} + s.height) return s;
  }
  return std::nullopt;
}

Result<ScreenRect> clip_to_screen(const Screen& screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                                  std::uint32_t height) {
  // 64-bit arithmetic: x + width cannot overflow.
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  // A rectangle at x = -10 with width 50 ends at 40, so 40 pixels remain: the part off the screen
  // is cut, not shifted inside.
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + width, screen.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + height, screen.height);
  if (right <= left || bottom <= top)
    return error("capture area " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                 std::to_string(height) + " lies outside screen " + std::to_string(screen.id));
  return ScreenRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                    static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

Result<Screen> ScreenCapture::screen_at(std::int32_t x, std::int32_t y) {
  auto list = screens();
  if (!list) return std::unexpected(list.error());
  if (auto found = find_screen_at(*list, x, y)) return *found;
  return error("no screen at " + std::to_string(x) + "," + std::to_string(y));
}

namespace {

// Knows nothing about changes: every pass captures.
class UnwatchedArea final : public WatchedArea {
 public:
  UnwatchedArea(ScreenCapture& capture, Screen screen, ScreenRect rect)
      : capture_(capture), screen_(std::move(screen)), rect_(rect) {}
  Result<RgbaImage> capture() override {
    return capture_.capture_area(screen_, rect_.x, rect_.y, rect_.width, rect_.height);
  }
  bool may_have_changed() override { return true; }

 private:
  // Not owned: capture() calls through it, so the object has to outlive the watch.
  ScreenCapture& capture_;
  Screen screen_;
  ScreenRect rect_;
};

}  // namespace

std::unique_ptr<WatchedArea> ScreenCapture::watch_area(const Screen& screen, std::int32_t x, std::int32_t y,
                                                       std::uint32_t width, std::uint32_t height) {
  return std::make_unique<UnwatchedArea>(*this, screen, ScreenRect{x, y, width, height});
}

}  // namespace platform
