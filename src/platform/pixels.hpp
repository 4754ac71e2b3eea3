#pragma once
// Pixel-format conversion of captured screen images.
#include <cstddef>
#include <cstdint>

namespace platform {

// 32-bit BGRX pixels, least significant byte first (X11's ZPixmap on little-endian machines with
// red mask 0xff0000, green 0xff00, blue 0xff), into tightly packed RGBA8 with alpha 255.
// `src_stride` is the byte length of one source row (at least width * 4).
void bgrx_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* dst) noexcept;

}  // namespace platform
