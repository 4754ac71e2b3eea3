#pragma once
// Float-to-integer conversions without undefined behaviour: a cast of an out-of-range float is UB in
// C++, so every conversion of a computed coordinate or size goes through these.
#include <cmath>
#include <concepts>
#include <limits>
#include <utility>

namespace base {

// Truncates toward zero and saturates at the target's range; NaN gives 0 (so negatives and NaN give 0
// for unsigned targets).
template <std::integral Int, std::floating_point Float>
[[nodiscard]] constexpr Int saturating_cast(Float value) noexcept {
  if (std::isnan(value)) return 0;
  // The bounds are exact powers of two (or zero), so the comparisons below are exact.
  constexpr Float upper = static_cast<Float>(std::numeric_limits<Int>::max()) + Float(1);
  constexpr Float lower = static_cast<Float>(std::numeric_limits<Int>::min());
  if (value >= upper) return std::numeric_limits<Int>::max();
  if (value <= lower) return std::numeric_limits<Int>::min();
  return static_cast<Int>(value);
}

// Rounds to the nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
template <std::floating_point Float>
[[nodiscard]] inline Float round_half_away(Float value) noexcept {
  return std::round(value);
}

// Rounds halves away from zero, then saturates into Int.
template <std::integral Int, std::floating_point Float>
[[nodiscard]] inline Int saturating_round(Float value) noexcept {
  return saturating_cast<Int>(std::round(value));
}

// Saturating conversion between integer types.
template <std::integral To, std::integral From>
[[nodiscard]] constexpr To saturating_int_cast(From value) noexcept {
  if (std::cmp_less(value, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(value, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(value);
}

// Lengths, distances and denominators at or below this count as zero.
inline constexpr float kFloatEpsilon = std::numeric_limits<float>::epsilon();

}  // namespace base
