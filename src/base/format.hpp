#pragma once
// Text formatting for log and error messages. Placeholders:
//   "{}"    display form: numbers in their shortest decimal form that reads back as the same value
//           (90.0f -> "90", 0.1f -> "0.1"), text as is;
//   "{:.N}" N decimals, rounded;
//   "{:?}"  debug form: "Some(0.7)" / "None", lists "[0.0, 180.0]" (floats always with a decimal
//           point), text in double quotes.
// "{{" and "}}" write single braces. Surplus placeholders stay as written; surplus arguments are ignored.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace base {

struct FormatSpec {
  enum class Kind { Display, Debug, Fixed };
  Kind kind = Kind::Display;
  int precision = 0;
};

// Shortest round-trip decimal of a float/double in plain (non-exponent) notation; NaN as "NaN",
// infinities as "inf"/"-inf".
std::string format_float(float value);
std::string format_float(double value);
// Same, but always with a decimal point ("180.0").
std::string format_float_debug(float value);
std::string format_float_debug(double value);
// Exactly `decimals` digits after the point, rounded.
std::string format_fixed(double value, int decimals);
// Text in double quotes with \" \\ \n \r \t \0 and other control characters escaped.
std::string format_quoted(std::string_view text);
// A duration as the log writes it: the largest unit that keeps a whole part (s, ms, µs, ns) with the
// exact fraction, trailing zeros dropped ("1.5s", "7.123456ms", "850µs", "0ns").
std::string format_duration(std::chrono::nanoseconds duration);

namespace detail {

void append_value(std::string& out, std::string_view value, FormatSpec spec);
inline void append_value(std::string& out, const char* value, FormatSpec spec) {
  append_value(out, std::string_view{value}, spec);
}
inline void append_value(std::string& out, const std::string& value, FormatSpec spec) {
  append_value(out, std::string_view{value}, spec);
}
void append_value(std::string& out, bool value, FormatSpec spec);
void append_value(std::string& out, double value, FormatSpec spec);
void append_value(std::string& out, float value, FormatSpec spec);
void append_value(std::string& out, long long value, FormatSpec spec);
void append_value(std::string& out, unsigned long long value, FormatSpec spec);

template <std::integral Int>
  requires(!std::same_as<Int, bool>)
void append_value(std::string& out, Int value, FormatSpec spec) {
  if constexpr (std::is_signed_v<Int>) {
    append_value(out, static_cast<long long>(value), spec);
  } else {
    append_value(out, static_cast<unsigned long long>(value), spec);
  }
}

// Declared together first so that nested containers find each other.
template <class T>
void append_value(std::string& out, const std::optional<T>& value, FormatSpec spec);
template <class T>
void append_value(std::string& out, std::span<const T> values, FormatSpec spec);
template <class T>
void append_value(std::string& out, const std::vector<T>& values, FormatSpec spec);

template <class T>
void append_value(std::string& out, const std::optional<T>& value, FormatSpec spec) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  append_value(out, *value, spec);
  out += ')';
}

template <class T>
void append_value(std::string& out, std::span<const T> values, FormatSpec spec) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ", ";
    append_value(out, values[i], spec);
  }
  out += ']';
}

template <class T>
void append_value(std::string& out, const std::vector<T>& values, FormatSpec spec) {
  append_value(out, std::span<const T>{values}, spec);
}

using Appender = void (*)(std::string&, const void*, FormatSpec);

template <class T>
void append_erased(std::string& out, const void* value, FormatSpec spec) {
  append_value(out, *static_cast<const T*>(value), spec);
}

struct ErasedArg {
  const void* value;
  Appender append;
};

std::string format_erased(std::string_view pattern, std::span<const ErasedArg> args);

}  // namespace detail

template <class... Args>
[[nodiscard]] std::string format(std::string_view pattern, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return detail::format_erased(pattern, {});
  } else {
    const detail::ErasedArg erased[] = {
        detail::ErasedArg{static_cast<const void*>(&args), &detail::append_erased<Args>}...};
    return detail::format_erased(pattern, erased);
  }
}

// The debug form of one value ("{:?}").
template <class T>
[[nodiscard]] std::string debug(const T& value) {
  std::string out;
  detail::append_value(out, value, FormatSpec{FormatSpec::Kind::Debug, 0});
  return out;
}

// The display form of one value ("{}").
template <class T>
[[nodiscard]] std::string display(const T& value) {
  std::string out;
  detail::append_value(out, value, FormatSpec{});
  return out;
}

}  // namespace base
