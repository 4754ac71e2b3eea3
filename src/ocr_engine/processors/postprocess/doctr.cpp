#include "ocr_engine/processors/postprocess/doctr.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

namespace vorn_ocr::processors {
namespace {

std::uint8_t to_byte(float value) {
  if (std::isnan(value)) return 0;
  const float scaled = std::clamp(value * 255.0f, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(scaled);  // in [0, 255]: truncation is defined
}

}  // namespace

std::expected<std::vector<base::RgbImage>, std::string> DocTrPostProcess::process(
    const core::ArrayView4& output) const {
  if (output.dim(1) != 3) return std::unexpected(std::string("Expected 3 channels (RGB)"));
  const std::size_t batch = output.dim(0);
  const std::size_t height = output.dim(2);
  const std::size_t width = output.dim(3);
  // A model may report sides beyond what an image holds, with no elements at all (a zero side).
  constexpr std::size_t kMaxSide = std::numeric_limits<std::uint32_t>::max();
  if (height > kMaxSide || width > kMaxSide) return std::unexpected(std::string("Output image size exceeds limits"));

  const std::size_t plane = height * width;
  const std::span<const float> data = output.data();
  std::vector<base::RgbImage> images;
  try {
    images.reserve(batch);
    for (std::size_t n = 0; n < batch; ++n) {
      base::RgbImage image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
      const std::span<const float> red = data.subspan(n * 3 * plane, plane);
      const std::span<const float> green = data.subspan((n * 3 + 1) * plane, plane);
      const std::span<const float> blue = data.subspan((n * 3 + 2) * plane, plane);
      std::span<std::uint8_t> bytes = image.bytes();
      for (std::size_t i = 0; i < plane; ++i) {
        bytes[i * 3] = to_byte(red[i]);
        bytes[i * 3 + 1] = to_byte(green[i]);
        bytes[i * 3 + 2] = to_byte(blue[i]);
      }
      images.push_back(std::move(image));
    }
  } catch (const std::bad_alloc&) {
    // An output of a huge batch of empty images holds no elements but would need one record each.
    return std::unexpected(std::string("Output image size exceeds limits"));
  } catch (const std::length_error&) {
    return std::unexpected(std::string("Output image size exceeds limits"));
  }
  return images;
}

}  // namespace vorn_ocr::processors
