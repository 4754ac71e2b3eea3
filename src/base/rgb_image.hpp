#pragma once
// 8-bit RGB image: rows top to bottom, three bytes per pixel (R, G, B), no row padding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace base {

class RgbImage {
 public:
  RgbImage() = default;
  // A black image of the given size.
  RgbImage(std::uint32_t width, std::uint32_t height);

  // Takes the buffer without copying; nothing when its length is not exactly width * height * 3
  // (or that product overflows).
  [[nodiscard]] static std::optional<RgbImage> from_raw(std::uint32_t width, std::uint32_t height,
                                                        std::vector<std::uint8_t> pixels);

  [[nodiscard]] std::uint32_t width() const noexcept { return width_; }
  [[nodiscard]] std::uint32_t height() const noexcept { return height_; }
  [[nodiscard]] bool empty() const noexcept { return width_ == 0 || height_ == 0; }
  [[nodiscard]] std::size_t row_bytes() const noexcept { return std::size_t{width_} * 3; }

  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return pixels_; }
  [[nodiscard]] std::span<std::uint8_t> bytes() noexcept { return pixels_; }
  [[nodiscard]] const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const noexcept {
    return pixels_.data() + std::size_t{y} * row_bytes() + std::size_t{x} * 3;
  }
  [[nodiscard]] std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) noexcept {
    return pixels_.data() + std::size_t{y} * row_bytes() + std::size_t{x} * 3;
  }
  [[nodiscard]] std::vector<std::uint8_t> into_raw() && noexcept { return std::move(pixels_); }

  friend bool operator==(const RgbImage&, const RgbImage&) = default;

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

// Results hold images through this reference-counted holder; moving results never copies pixels.
using SharedRgbImage = std::shared_ptr<const RgbImage>;

[[nodiscard]] inline SharedRgbImage share(RgbImage image) {
  return std::make_shared<const RgbImage>(std::move(image));
}

// width * height * channels, or nothing when it does not fit in size_t.
[[nodiscard]] std::optional<std::size_t> checked_buffer_size(std::uint64_t width, std::uint64_t height,
                                                             std::uint64_t channels) noexcept;

}  // namespace base
