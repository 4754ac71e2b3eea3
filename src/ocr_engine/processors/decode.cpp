#include "ocr_engine/processors/decode.hpp"

#include <string_view>

namespace vorn_ocr::processors {
namespace {

constexpr std::string_view kDefaultCharacters = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char32_t kReplacement = 0xFFFD;

// The first scalar value of a non-empty UTF-8 text; a malformed sequence gives U+FFFD.
char32_t first_scalar(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return lead;
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return kReplacement;
  }
  if (text.size() < length) return kReplacement;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return kReplacement;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kReplacement;
  return value;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::vector<char32_t> build_character_table(const std::optional<std::vector<std::string>>& lines) {
  std::vector<char32_t> table;
  if (lines) {
    table.reserve(lines->size() + 1);
    bool first_line = true;
    for (const std::string& line : *lines) {
      std::string_view text = line;
      // A dictionary saved with a byte-order mark would otherwise give class 1 the invisible U+FEFF
      // and lose the first real character.
      if (first_line && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
      first_line = false;
      if (text.empty()) continue;
      table.push_back(first_scalar(text));
    }
  } else {
    for (const char c : kDefaultCharacters) table.push_back(static_cast<char32_t>(c));
  }
  table.push_back(U' ');
  return table;
}

ArgmaxScore argmax_with_score(std::span<const float> values) noexcept {
  ArgmaxScore best;
  if (values.empty()) return best;
  best.value = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (!(best.value > values[i])) {
      best.index = i;
      best.value = values[i];
    }
  }
  return best;
}

CTCDecoder::CTCDecoder(const std::optional<std::vector<std::string>>& lines) {
  std::vector<char32_t> table = build_character_table(lines);
  characters_.reserve(table.size() + 1);
  characters_.push_back(U' ');
  characters_.insert(characters_.end(), table.begin(), table.end());
  utf8_.reserve(characters_.size());
  for (const char32_t c : characters_) {
    std::string encoded;
    append_utf8(encoded, c);
    utf8_.push_back(std::move(encoded));
  }
}

DecodedTexts CTCDecoder::decode(std::span<const float> output, std::size_t batch, std::size_t steps,
                                std::size_t classes) const {
  DecodedTexts result;
  if (batch == 0 || steps == 0 || classes == 0) return result;
  // A shape that does not match the buffer cannot be read safely; it decodes to nothing.
  std::size_t row_size = 0;
  std::size_t total = 0;
  if (__builtin_mul_overflow(steps, classes, &row_size) || __builtin_mul_overflow(batch, row_size, &total) ||
      total != output.size()) {
    return result;
  }
  result.texts.reserve(batch);
  result.scores.reserve(batch);
  for (std::size_t b = 0; b < batch; ++b) {
    const std::span<const float> row = output.subspan(b * row_size, row_size);
    std::string text;
    float sum = -0.0f;
    std::size_t kept = 0;
    std::size_t previous = 0;
    for (std::size_t t = 0; t < steps; ++t) {
      const ArgmaxScore best = argmax_with_score(row.subspan(t * classes, classes));
      // Repeats merge against the raw previous step, whether or not that step was kept.
      const bool repeat = t > 0 && best.index == previous;
      previous = best.index;
      if (repeat || best.index == 0) continue;
      if (best.index < utf8_.size()) text += utf8_[best.index];
      sum += best.value;
      ++kept;
    }
    result.scores.push_back(kept == 0 ? 0.0f : sum / static_cast<float>(kept));
    result.texts.push_back(kept == 0 ? std::string{} : std::move(text));
  }
  return result;
}

}  // namespace vorn_ocr::processors
