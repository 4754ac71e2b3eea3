/*
 * Checks number conversions that clamp to the target range where a plain cast would be undefined
 * or wrap around. Tables cover truncation, the edges of the range, infinities and NaN, first for
 * unsigned and then for signed targets. The last test covers rounding of halves, alone and
 * combined with clamping, and conversion between integer types.
 */
#include "base/numeric.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Numeric, SaturatingCastToUnsigned) {
  struct Case {
    float in;
    std::uint32_t want;
  };
  // Fractions are cut towards zero and NaN becomes 0. 4294967040 is the largest float below 2^32
  // and passes unchanged; the next float is 2^32 itself, one more than UINT32_MAX, and clamps.
  const Case cases[] = {
      {0.0f, 0},       {1.9f, 1},       {-0.9f, 0},         {-5.0f, 0},          {kNaN, 0},
      {kInf, UINT32_MAX}, {-kInf, 0},   {4294967040.0f, 4294967040u}, {4294967296.0f, UINT32_MAX},
      {1e20f, UINT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(base::saturating_cast<std::uint32_t>(c.in), c.want) << c.in;
  EXPECT_EQ(base::saturating_cast<std::uint8_t>(300.0f), 255);
  EXPECT_EQ(base::saturating_cast<std::uint8_t>(254.99f), 254);
}

TEST(Numeric, SaturatingCastToSigned) {
  struct Case {
    // The input is a double because a float cannot hold 2147483647 and would round it to
    // 2147483648.
    double in;
    std::int32_t want;
  };
  const Case cases[] = {
      {-1.9, -1}, {1.9, 1}, {3e9, INT32_MAX}, {-3e9, INT32_MIN}, {2147483647.0, INT32_MAX},
      {-2147483648.0, INT32_MIN}, {static_cast<double>(kNaN), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(base::saturating_cast<std::int32_t>(c.in), c.want) << c.in;
  EXPECT_EQ(base::saturating_cast<std::int64_t>(1e30f), INT64_MAX);
}

TEST(Numeric, RoundsHalvesAwayFromZero) {
  struct Case {
    float in;
    float want;
  };
  const Case cases[] = {{0.5f, 1.0f}, {1.5f, 2.0f}, {2.5f, 3.0f}, {-0.5f, -1.0f}, {-2.5f, -3.0f}, {2.4999998f, 2.0f}};
  for (const auto& c : cases) EXPECT_EQ(base::round_half_away(c.in), c.want) << c.in;
  EXPECT_EQ(base::saturating_round<std::uint32_t>(-0.4f), 0u);
  EXPECT_EQ(base::saturating_round<std::uint32_t>(31.5f), 32u);
  // The target type comes first and the source type second. Wrapping would turn 4000000000
  // negative and -1 into 4294967295. The extra parentheses keep the template comma from splitting
  // the macro's arguments.
  EXPECT_EQ((base::saturating_int_cast<std::int32_t, std::uint32_t>(4000000000u)), INT32_MAX);
  EXPECT_EQ((base::saturating_int_cast<std::uint32_t, std::int64_t>(-1)), 0u);
}

}  // namespace
