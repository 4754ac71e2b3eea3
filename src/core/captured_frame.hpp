#pragma once
// One captured screen region, owned by whoever holds it and moved from step to step.
#include <cstdint>
#include <vector>

namespace ulmaren_lib::core {

struct CapturedFrame {
  // Four bytes per pixel (R, G, B, A), rows top to bottom, each row left to right, no gaps:
  // exactly width * height * 4 bytes.
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const CapturedFrame&, const CapturedFrame&) = default;
};

}  // namespace ulmaren_lib::core
