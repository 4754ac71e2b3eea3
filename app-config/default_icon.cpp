#include <array>
#include <cstdint>

#include "app-config/app_context.hpp"

namespace ulmaren_lib::app_config {
namespace {

// A rounded square in the accent colour with a light ring: drawn at compile time, no image file.
constexpr std::array<std::uint8_t, 32 * 32 * 4> draw_icon() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const int dx = 2 * x - 31, dy = 2 * y - 31;  // doubled offsets from the centre
      const int corner_x = dx < 0 ? -dx : dx, corner_y = dy < 0 ? -dy : dy;
      const bool outside = corner_x > 19 && corner_y > 19 &&
                           (corner_x - 19) * (corner_x - 19) + (corner_y - 19) * (corner_y - 19) > 144;
      const int r2 = dx * dx + dy * dy;
      const bool ring = r2 >= 18 * 18 && r2 <= 24 * 24;
      const std::size_t i = static_cast<std::size_t>(y * 32 + x) * 4;
      if (outside) continue;  // transparent
      px[i + 0] = ring ? 0xe7 : 0x4e;
      px[i + 1] = ring ? 0xeb : 0x65;
      px[i + 2] = ring ? 0xf3 : 0xaf;
      px[i + 3] = 0xff;
    }
  }
  return px;
}

constexpr auto kIcon = draw_icon();

}  // namespace

platform::Icon default_window_icon() { return platform::Icon{32, 32, kIcon}; }

}  // namespace ulmaren_lib::app_config
