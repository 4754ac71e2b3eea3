#include "platform/pixels.hpp"

#include <cstring>

namespace platform {

void bgrx_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* dst) noexcept {
  // Whole 32-bit words with masks: the compiler turns this into a vector shuffle.
  const std::size_t row_bytes = std::size_t{width} * 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = src + y * src_stride;
    std::uint8_t* out = dst + y * row_bytes;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t v;
      std::memcpy(&v, in + std::size_t{x} * 4, 4);
      const std::uint32_t rgba = ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
      std::memcpy(out + std::size_t{x} * 4, &rgba, 4);
    }
  }
}

}  // namespace platform
