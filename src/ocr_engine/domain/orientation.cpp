/*
 * Turns a classifier's label text into one of the caller's valid angles, and rotates images by
 * such an angle. parse_orientation_angle trims the label and tries it as a number with
 * parse_decimal_float; if that gives no valid angle, it looks the lower-cased text up in a fixed
 * word table. Both routes pass through matching_valid_angle, so the result is an entry of the
 * caller's list or the default 0. Nothing is kept between calls.
 */
#include "ocr_engine/domain/orientation.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "ocr_engine/utils/image_ops.hpp"

namespace vorn_ocr::domain {
namespace {

constexpr std::string_view kTarget = "vorn_ocr::domain::orientation";
// A parsed angle this close to a valid one counts as that angle.
constexpr float kAngleTolerance = 0.1f;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decodes one UTF-8 code point at `pos`; sets `length` to its byte count (1 for a stray byte).
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  // The high bits of the lead byte give the length: 0xC2 >> 5 is 6, so two bytes are read, and C2
  // A0 becomes (0x02 << 6) | 0x20 = 0xA0, the no-break space.
  std::size_t count = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is read as a single byte, which keeps the loop below
  // from indexing past the end.
  if (pos + count > text.size()) count = 1;
  char32_t cp = count == 1 ? lead : count == 2 ? (lead & 0x1F) : count == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < count; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      length = 1;
      return lead;
    }
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  length = count;
  return cp;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 1;
    if (!is_unicode_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  // Trailing space: walk forward remembering where the last non-space character ended.
  std::size_t end = begin;
  // Going backwards would meet continuation bytes on their own: the last byte of "à" (C3 A0)
  // decodes alone as 0xA0 and would be trimmed as a space.
  for (std::size_t pos = begin; pos < text.size();) {
    std::size_t length = 1;
    const char32_t cp = decode_at(text, pos, length);
    pos += length;
    if (!is_unicode_space(cp)) end = pos;
  }
  return text.substr(begin, end - begin);
}

// ASCII lower-casing is enough: every accepted label is ASCII (or "°", which has no case), and no
// non-ASCII character lower-cases to one of them.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct LabelEntry {
  std::string_view label;
  float angle;
};

constexpr LabelEntry kLabels[] = {
    {"0", 0.0f},           {"0.0", 0.0f},           {"0\u00b0", 0.0f},     {"0deg", 0.0f},
    {"normal", 0.0f},      {"upright", 0.0f},       {"90", 90.0f},         {"90.0", 90.0f},
    {"90\u00b0", 90.0f},   {"90deg", 90.0f},        {"right", 90.0f},      {"clockwise", 90.0f},
    {"180", 180.0f},       {"180.0", 180.0f},       {"180\u00b0", 180.0f}, {"180deg", 180.0f},
    {"inverted", 180.0f},  {"upside_down", 180.0f}, {"270", 270.0f},       {"270.0", 270.0f},
    {"270\u00b0", 270.0f}, {"270deg", 270.0f},      {"left", 270.0f},      {"counterclockwise", 270.0f},
};

std::optional<float> table_angle(std::string_view lowered) {
  for (const LabelEntry& entry : kLabels) {
    if (entry.label == lowered) return entry.angle;
  }
  return std::nullopt;
}

// The first valid angle within the tolerance of `angle`.
std::optional<float> matching_valid_angle(float angle, std::span<const float> valid_angles) {
  for (const float valid : valid_angles) {
    // The comparison is strict and the first hit wins. An overflowing number arrives here as
    // infinity, which is infinitely far from every finite entry and so matches none.
    if (std::fabs(angle - valid) < kAngleTolerance) return valid;
  }
  return std::nullopt;
}

}  // namespace

// Checks the grammar by hand before from_chars sees the text, because from_chars also accepts
// "inf" and "nan" and stops quietly at trailing characters. The same scan records the digit
// positions and the exponent that the out-of-range case at the end needs.
std::optional<float> parse_decimal_float(std::string_view text) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const std::size_t number_start = pos;
  std::size_t int_digits = 0;
  while (pos < text.size() && is_digit(text[pos])) ++pos, ++int_digits;
  const std::size_t int_end = pos;
  std::size_t frac_digits = 0;
  std::size_t frac_start = pos;
  if (pos < text.size() && text[pos] == '.') {
    frac_start = ++pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos, ++frac_digits;
  }
  // Rejects "", "+" and "."; "5." and ".5" both pass.
  if (int_digits + frac_digits == 0) return std::nullopt;
  // The guard in the loop lets one more digit in after 999,999,999, so the value stays below 10^10
  // and needs the 64 bits.
  std::int64_t exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      exponent_negative = text[pos] == '-';
      ++pos;
    }
    std::size_t exponent_digits = 0;
    while (pos < text.size() && is_digit(text[pos])) {
      // Saturates: only the sign and rough size matter beyond the float range.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[pos] - '0');
      ++pos, ++exponent_digits;
    }
    if (exponent_digits == 0) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  // Leftover characters reject the text as a whole: "90deg" stops at the 'd' and is left for the
  // label table.
  if (pos != text.size()) return std::nullopt;

  // from_chars takes no leading '+'; it is locale-independent, unlike strtof.
  const std::string_view digits = text.substr(number_start);
  float value = 0.0f;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  if (error == std::errc{} && end == digits.data() + digits.size()) return negative ? -value : value;
  if (error != std::errc::result_out_of_range) return std::nullopt;

  // Out of range: the decimal exponent of the first significant digit tells overflow from underflow.
  std::int64_t magnitude = 0;
  bool found = false;
  for (std::size_t i = number_start; i < int_end && !found; ++i) {
    if (text[i] != '0') {
      // The power of ten of the leading digit: in "123e40" three digits remain at the '1', giving
      // 2, and 2 + 40 = 42 means overflow. In the fraction loop, "0.001e-50" gives -3, and -3 - 50
      // = -53 means underflow.
      magnitude = static_cast<std::int64_t>(int_end - i) - 1;
      found = true;
    }
  }
  for (std::size_t i = frac_start; i < frac_start + frac_digits && !found; ++i) {
    if (text[i] != '0') {
      magnitude = -static_cast<std::int64_t>(i - frac_start) - 1;
      found = true;
    }
  }
  // The value is already known not to fit a float, so the sign of the combined exponent is enough
  // to choose between infinity and zero.
  const float result = found && magnitude + exponent >= 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  return negative ? -result : result;
}

OrientationResult parse_orientation_angle(std::string_view label, float score,
                                          std::optional<float> confidence_threshold,
                                          std::span<const float> valid_angles) {
  const bool is_confident = !confidence_threshold || score >= *confidence_threshold;
  const std::string_view trimmed = trim(label);

  // A number that matches no valid angle does not return here but goes on to the table. With only
  // 0 and 180 valid, "90" is found there and then warned about as outside the valid set, while
  // "45" is warned about as an unknown label.
  if (const auto parsed = parse_decimal_float(trimmed)) {
    // Snapped to the valid angle: left at e.g. 89.95, the rotation would truncate it to 89 and
    // silently skip the correction the classifier asked for.
    if (const auto valid = matching_valid_angle(*parsed, valid_angles)) {
      return OrientationResult{*valid, score, is_confident};
    }
  }

  const auto angle = table_angle(ascii_lower(trimmed));
  if (!angle) {
    LOG_WARN(kTarget, base::format("Unknown orientation label: '{}', defaulting to 0\u00b0", label));
    return OrientationResult{};
  }
  if (const auto valid = matching_valid_angle(*angle, valid_angles)) {
    return OrientationResult{*valid, score, is_confident};
  }
  const std::vector<float> valid_list(valid_angles.begin(), valid_angles.end());
  LOG_WARN(kTarget,
           base::format("Parsed angle {}\u00b0 from label '{}' is not in valid set {:?}, defaulting to 0\u00b0", *angle,
                        label, valid_list));
  return OrientationResult{};
}

// The image is taken by value, so the branches that do not rotate move it back out without another
// copy.
base::RgbImage rotate_document_image(base::RgbImage image, float angle) {
  switch (base::saturating_cast<std::int32_t>(angle)) {
    case 0:
      return image;
    case 90:
      return utils::rotate90(image);
    case 180:
      return utils::rotate180(image);
    case 270:
      return utils::rotate270(image);
    default:
      LOG_WARN(kTarget, base::format("Unsupported document rotation angle: {:.1}\u00b0, using original image", angle));
      return image;
  }
}

}  // namespace vorn_ocr::domain
