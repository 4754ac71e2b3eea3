/*
 * Turns numbers, durations and text into the wording used in messages, and expands placeholder
 * patterns. format_erased walks a pattern, parses each placeholder into a FormatSpec and calls the
 * matching argument's type-erased appender. That leads to an append_value overload, which picks
 * one of the public format functions by the kind in the spec. Nothing is shared between calls;
 * each appends to the string it is given or returns a new one.
 */
#include "base/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace base {
namespace {

template <class Float>
std::string shortest(Float value) {
  // Handled before std::to_chars, which would spell it in lower case and could add a sign.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The longest fixed form of a double, a negative one near the smallest normal value, stays under
  // 330 characters, so the conversion cannot run out of room and result.ec needs no check.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

template <class Float>
std::string shortest_debug(Float value) {
  std::string text = shortest(value);
  // The fixed form of a whole number has no point, so 180 becomes "180.0". NaN and the infinities
  // must not get the suffix.
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string format_float(float value) { return shortest(value); }
std::string format_float(double value) { return shortest(value); }
std::string format_float_debug(float value) { return shortest_debug(value); }
std::string format_float_debug(double value) { return shortest_debug(value); }

std::string format_duration(std::chrono::nanoseconds duration) {
  // Negative durations only come from a clock misused by the caller: shown as zero.
  const std::uint64_t nanos = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  struct Unit {
    std::uint64_t nanos;
    int digits;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00b5s"}};
  for (const Unit& unit : kUnits) {
    // Units run from largest to smallest, so the first one that fits gives a whole part of at
    // least 1. Below 1000 ns none fits and the plain count is returned, zero included.
    if (nanos < unit.nanos) continue;
    std::string text = std::to_string(nanos / unit.nanos);
    std::string fraction = std::to_string(nanos % unit.nanos);
    // Restores the leading zeros that to_string drops: 1'050'000 ns leaves a remainder of 50000,
    // padded to "050000" and trimmed to "05", which gives "1.05ms". The remainder is below the
    // unit, so it never has more than unit.digits digits and the subtraction cannot wrap.
    fraction.insert(0, static_cast<std::size_t>(unit.digits) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return text + unit.name;
  }
  return std::to_string(nanos) + "ns";
}

std::string format_fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];
  // A negative precision would mean the default of six digits, as in printf, so it is raised to 0.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
  return std::string(buffer, result.ptr);
}

std::string format_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control characters. With it, UTF-8 text passes through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

namespace detail {

void append_value(std::string& out, std::string_view value, FormatSpec spec) {
  if (spec.kind == FormatSpec::Kind::Debug) {
    out += format_quoted(value);
  } else {
    out += value;
  }
}

void append_value(std::string& out, bool value, FormatSpec) { out += value ? "true" : "false"; }

void append_value(std::string& out, double value, FormatSpec spec) {
  switch (spec.kind) {
    case FormatSpec::Kind::Display: out += format_float(value); break;
    case FormatSpec::Kind::Debug: out += format_float_debug(value); break;
    case FormatSpec::Kind::Fixed: out += format_fixed(value, spec.precision); break;
  }
}

// Floats need their own overload: 0.1f widened to double first would print as 0.10000000149011612
// instead of 0.1.
void append_value(std::string& out, float value, FormatSpec spec) {
  switch (spec.kind) {
    case FormatSpec::Kind::Display: out += format_float(value); break;
    case FormatSpec::Kind::Debug: out += format_float_debug(value); break;
    case FormatSpec::Kind::Fixed: out += format_fixed(static_cast<double>(value), spec.precision); break;
  }
}

// Debug and display forms are the same for integers; a precision adds decimals, so 5 with "{:.2}"
// gives "5.00".
void append_value(std::string& out, long long value, FormatSpec spec) {
  if (spec.kind == FormatSpec::Kind::Fixed) {
    out += format_fixed(static_cast<double>(value), spec.precision);
  } else {
    out += std::to_string(value);
  }
}

void append_value(std::string& out, unsigned long long value, FormatSpec spec) {
  if (spec.kind == FormatSpec::Kind::Fixed) {
    out += format_fixed(static_cast<double>(value), spec.precision);
  } else {
    out += std::to_string(value);
  }
}

std::string format_erased(std::string_view pattern, std::span<const ErasedArg> args) {
  std::string out;
  out.reserve(pattern.size() + 16 * args.size());
  std::size_t next_arg = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Only a doubled brace is special here; a single '}' outside a placeholder is copied by the
    // next branch.
    if (c == '}' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      out += '}';
      ++i;
      continue;
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    const std::size_t close = pattern.find('}', i);
    // An opening brace without a closing one ends the parsing, and the rest of the pattern is
    // copied as it stands.
    if (close == std::string_view::npos) {
      out.append(pattern.substr(i));
      break;
    }
    const std::string_view inner = pattern.substr(i + 1, close - i - 1);
    FormatSpec spec;
    bool known = true;
    if (inner.empty()) {
      spec.kind = FormatSpec::Kind::Display;
    } else if (inner == ":?") {
      spec.kind = FormatSpec::Kind::Debug;
    } else if (inner.size() > 2 && inner.substr(0, 2) == ":.") {
      spec.kind = FormatSpec::Kind::Fixed;
      const auto digits = inner.substr(2);
      const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), spec.precision);
      // The digits must fill the whole placeholder, so "{:.2x}" or a number too large for int
      // counts as unknown.
      known = parsed.ec == std::errc{} && parsed.ptr == digits.data() + digits.size();
    } else {
      known = false;
    }
    // A placeholder that is not understood uses up no argument: "{x} {}" with 7 gives "{x} 7".
    if (!known || next_arg >= args.size()) {
      out.append(pattern.substr(i, close - i + 1));
    } else {
      args[next_arg].append(out, args[next_arg].value, spec);
      ++next_arg;
    }
    i = close;
  }
  return out;
}

}  // namespace detail
}  // namespace base
