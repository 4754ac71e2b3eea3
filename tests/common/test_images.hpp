#pragma once
// Small synthetic images for tests whose pixels tell where they came from.
#include <array>
#include <cstdint>

#include "base/rgb_image.hpp"

namespace test_support {

// A width x height image whose pixel (x, y) is colour(x, y); colour returns {R, G, B} as integers,
// each kept modulo 256.
template <class Colour>
base::RgbImage image_from(std::uint32_t width, std::uint32_t height, Colour colour) {
  base::RgbImage image(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto rgb = colour(x, y);
      std::uint8_t* p = image.pixel(x, y);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(rgb[static_cast<std::size_t>(c)]);
    }
  }
  return image;
}

}  // namespace test_support
