#pragma once
// Screen look-up and clipping shared by the capture back-ends.
#include <cstdint>
#include <optional>
#include <span>

#include "platform/types.hpp"

namespace platform {

// A rectangle relative to a screen's top-left corner.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The first screen whose rectangle holds the point (left/top edges inside, right/bottom outside).
[[nodiscard]] std::optional<Screen> find_screen_at(std::span<const Screen> screens, std::int32_t x, std::int32_t y);

// Limits the rectangle to the screen; an error when no pixel of it lies on the screen.
[[nodiscard]] Result<ScreenRect> clip_to_screen(const Screen& screen, std::int32_t x, std::int32_t y,
                                                std::uint32_t width, std::uint32_t height);

}  // namespace platform
