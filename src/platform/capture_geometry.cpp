#include "platform/capture_geometry.hpp"

#include <algorithm>
#include <string>

#include "platform/app.hpp"

namespace platform {

std::optional<Screen> find_screen_at(std::span<const Screen> screens, std::int32_t x, std::int32_t y) {
  for (const auto& s : screens) {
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

}  // namespace platform
