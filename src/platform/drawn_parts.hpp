#pragma once
// The parts of a see-through window's page that draw something. Without a compositing manager the X
// server cannot blend a window with what lies below it (its transparent pixels show black), so such a
// window is cut to these parts and the screen shows everywhere else.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/types.hpp"

namespace platform {

// The most parts one report may hold: a scanner draws its bar and one box per group of lines.
inline constexpr std::size_t kMaxDrawnParts = 4096;

// The parts as the transport reports them: {"parts": [{"x", "y", "width", "height"}, ...]} in page
// pixels. Coordinates must be finite numbers; parts without area are dropped.
[[nodiscard]] Result<std::vector<PageRect>> parse_drawn_parts(const nlohmann::json& args);

// A rectangle of window pixels.
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The window pixels that cover the parts, at `scale` window pixels per page pixel: rounded outward, so
// that no drawn pixel is cut, and limited to what X11 can address; parts left without area are dropped.
[[nodiscard]] std::vector<PixelRect> window_pixels(std::span<const PageRect> parts, double scale);

}  // namespace platform
