/*
 * Computes image buffer sizes with overflow checks and builds RgbImage values. The constructor
 * allocates a zeroed buffer, while from_raw adopts the caller's vector only if its length equals
 * what checked_buffer_size returns.
 */
#include "base/rgb_image.hpp"

#include <limits>

namespace base {

std::optional<std::size_t> checked_buffer_size(std::uint64_t width, std::uint64_t height,
                                               std::uint64_t channels) noexcept {
  std::uint64_t product = 0;
  // Each multiplication is checked before its product is used: 2^33 * 2^31 already wraps 64 bits
  // to 0.
  if (__builtin_mul_overflow(width, height, &product) || __builtin_mul_overflow(product, channels, &product) ||
      product > std::numeric_limits<std::size_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(product);
}

RgbImage::RgbImage(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), pixels_(std::size_t{width} * height * 3, 0) {}

std::optional<RgbImage> RgbImage::from_raw(std::uint32_t width, std::uint32_t height,
                                           std::vector<std::uint8_t> pixels) {
  const auto expected = checked_buffer_size(width, height, 3);
  if (!expected || *expected != pixels.size()) return std::nullopt;
  RgbImage image;
  image.width_ = width;
  image.height_ = height;
  image.pixels_ = std::move(pixels);
  return image;
}

}  // namespace base
