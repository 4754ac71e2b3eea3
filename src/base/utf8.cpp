/*
 * Walks UTF-8 text one character at a time, on two paths. is_valid and to_lossy take arbitrary
 * bytes and go through next_sequence, which checks ranges and bounds. Trimming, splitting and the
 * single-character functions use decode, which checks neither, so their input must already be
 * valid. Returned views point into the caller's text.
 */
#include "base/utf8.hpp"

#include <cstdint>

namespace base::utf8 {
namespace {

// Length of the UTF-8 sequence at the start of `bytes` and whether it is well formed; an ill-formed
// one spans its maximal valid prefix (at least one byte).
struct Sequence {
  std::size_t length;
  bool valid;
};

Sequence next_sequence(std::string_view bytes) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80U) return {1, true};
  std::size_t needed = 0;
  unsigned char second_low = 0x80U;
  unsigned char second_high = 0xBFU;
  // Leads C0 and C1 could only start overlong forms and leads above F4 would pass U+10FFFF, so
  // they end in the last branch, as stray continuation bytes do.
  if (lead >= 0xC2U && lead <= 0xDFU) {
    needed = 2;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    needed = 3;
    // The second byte settles these cases: E0 followed by less than A0 would be overlong, ED
    // followed by more than 9F a surrogate.
    if (lead == 0xE0U) second_low = 0xA0U;
    if (lead == 0xEDU) second_high = 0x9FU;
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    needed = 4;
    // Likewise F0 80 to F0 8F would encode less than U+10000, and F4 90 upward more than U+10FFFF.
    if (lead == 0xF0U) second_low = 0x90U;
    if (lead == 0xF4U) second_high = 0x8FU;
  } else {
    return {1, false};
  }
  std::size_t length = 1;
  while (length < needed && length < bytes.size()) {
    const unsigned char next = byte(length);
    // Only the second byte has a narrowed range. For E2 82 41 the loop stops at 41 with length 2
    // of 3, so the caller skips two bytes and reads 'A' afresh.
    const bool fits = length == 1 ? next >= second_low && next <= second_high : (next & 0xC0U) == 0x80U;
    if (!fits) break;
    ++length;
  }
  return {length, length == needed};
}


// Decodes one character of valid UTF-8 at `pos`; returns its code point and advances `pos`.
char32_t decode(std::string_view text, std::size_t& pos) noexcept {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  pos += len;
  return cp;
}

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

}  // namespace

char32_t first_character(std::string_view text) noexcept {
  std::size_t pos = 0;
  return text.empty() ? 0 : decode(text, pos);
}

char32_t last_character(std::string_view text) noexcept {
  if (text.empty()) return 0;
  std::size_t pos = text.size() - 1;
  while (pos > 0 && is_continuation(static_cast<unsigned char>(text[pos]))) --pos;
  return decode(text, pos);
}

bool is_valid(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const Sequence sequence = next_sequence(bytes);
    if (!sequence.valid) return false;
    bytes.remove_prefix(sequence.length);
  }
  return true;
}

std::string to_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Sequence sequence = next_sequence(bytes);
    if (sequence.valid) {
      out.append(bytes.substr(0, sequence.length));
    } else {
      // Three bytes may replace one, so out can outgrow the reserved size.
      out.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(sequence.length);
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  // Stopping at begin leaves an empty view when the text is all white space.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t pos = start;
    if (!is_white_space(decode(text, pos))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const bool blank = is_white_space(decode(text, pos));
    // word_start is npos between words, so a run of blanks adds no empty word.
    if (blank && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, start - word_start));
      word_start = std::string_view::npos;
    } else if (!blank && word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string_view prefix_at_boundary(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  // text is longer than max_bytes here, so text[end] exists. Cutting 61 E2 82 AC at 3 backs up
  // over AC and 82 to E2 and keeps only 61.
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

}  // namespace base::utf8
