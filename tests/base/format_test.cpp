/*
 * Compares formatted text with the wanted text, row by row from tables. The placeholder rows call
 * the formatter while the table is being built, so the loop there only compares two finished
 * strings. The duration rows store the input instead, and the call happens inside the loop, which
 * lets a failure also print the nanosecond count.
 */
#include "base/format.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(Format, Placeholders) {
  struct Case {
    std::string got;
    std::string want;
  };
  const std::optional<float> some = 0.7f;
  const std::optional<float> none;
  // Whole floats differ by placeholder: 90.0f gives "90" under {} but 3.0f gives "3.0" under {:?}.
  // These angles pin that the fraction is also kept for elements of a vector.
  const std::vector<float> angles{0.0f, 180.0f};
  const Case cases[] = {
      {base::format("{}", 90.0f), "90"},
      {base::format("{}", 0.1f), "0.1"},  // shortest form of the float, not of the double
      {base::format("{}", 1e10f), "10000000000"},
      {base::format("{}", -0.5), "-0.5"},
      {base::format("{}", std::numeric_limits<float>::quiet_NaN()), "NaN"},
      {base::format("{}", -std::numeric_limits<float>::infinity()), "-inf"},
      {base::format("{} must be >= 1, got {}", "limit", 0u), "limit must be >= 1, got 0"},
      {base::format("{:.2}", 0.125), "0.12"},  // exact binary value rounds to even here
      {base::format("{:.3}", 2.0f / 3.0f), "0.667"},
      {base::format("{:.0}", 2.5), "2"},
      {base::format("{:.1}", 7), "7.0"},
      {base::format("{:?}", some), "Some(0.7)"},
      {base::format("{:?}", none), "None"},
      {base::format("{:?}", angles), "[0.0, 180.0]"},
      {base::format("{:?}", std::string("a \"b\"\n")), "\"a \\\"b\\\"\\n\""},
      {base::format("{:?}", 3.0f), "3.0"},
      {base::format("{:?}", std::vector<std::string>{"x", "y"}), "[\"x\", \"y\"]"},
      {base::format("{:?}", std::optional<std::vector<float>>{std::vector<float>{1.5f}}), "Some([1.5])"},
      {base::format("{{}} {}", true), "{} true"},
      {base::format("{} {}", 1), "1 {}"},         // missing argument: placeholder kept
      {base::format("{:x}", 1), "{:x}"},          // unknown spec: kept
      {base::format("{}", -42), "-42"},
      {base::format("{}", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace

namespace {

TEST(Format, Durations) {
  using std::chrono::nanoseconds;
  // The unit is the largest of ns, µs, ms and s in which the value reaches 1, and trailing zeros
  // of the fraction go: 7'000'050 ns becomes 7.00005ms. Seconds are the top unit, so 65 s stays
  // 65, and a negative duration prints as zero.
  const std::pair<nanoseconds, std::string> cases[] = {
      {nanoseconds(0), "0ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(850'000), "850\u00b5s"},
      {nanoseconds(1'000'000), "1ms"},
      {nanoseconds(7'123'456), "7.123456ms"},
      {nanoseconds(7'000'050), "7.00005ms"},
      {nanoseconds(1'500'000'000), "1.5s"},
      {nanoseconds(65'000'000'001), "65.000000001s"},
      {nanoseconds(-5), "0ns"},
  };
  for (const auto& [duration, want] : cases) EXPECT_EQ(base::format_duration(duration), want) << duration.count();
}

}  // namespace
