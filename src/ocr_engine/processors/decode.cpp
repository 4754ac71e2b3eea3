#include "ocr_engine/processors/decode.hpp"

#include "ocr_engine/processors/spacing.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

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

namespace {

// The sequential rule from `best` on: a value replaces the best unless the best is strictly greater.
void argmax_scalar(std::span<const float> values, std::size_t from, ArgmaxScore& best) noexcept {
  for (std::size_t i = from; i < values.size(); ++i) {
    if (!(best.value > values[i])) {
      best.index = i;
      best.value = values[i];
    }
  }
}

#if defined(__SSE2__)

// The largest value of a NaN-free row and the last index holding it: that index is exactly where
// the sequential rule ends (every later value equal to the best replaces it, no smaller one does).
// One pass finds the maximum, with two independent lanes of four so that the max chains overlap, and
// notes any NaN; a second pass walks back from the end to the last equal value, usually a short way.
// Returns false when the row holds a NaN, whose position decides the sequential result.
bool argmax_without_nan(std::span<const float> values, ArgmaxScore& best) noexcept {
  const float* v = values.data();
  const std::size_t n = values.size();
  const std::size_t blocks = n / 8 * 8;
  __m128 max_a = _mm_loadu_ps(v), max_b = _mm_loadu_ps(v + 4);
  __m128 unordered = _mm_cmpunord_ps(max_a, max_b);
  for (std::size_t i = 8; i < blocks; i += 8) {
    const __m128 a = _mm_loadu_ps(v + i), b = _mm_loadu_ps(v + i + 4);
    unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(a, b));
    max_a = _mm_max_ps(max_a, a);
    max_b = _mm_max_ps(max_b, b);
  }
  alignas(16) float lanes[8];
  _mm_store_ps(lanes, max_a);
  _mm_store_ps(lanes + 4, max_b);
  bool nan = _mm_movemask_ps(unordered) != 0;
  float maximum = lanes[0];
  for (std::size_t j = 1; j < 8; ++j) maximum = maximum > lanes[j] ? maximum : lanes[j];
  for (std::size_t i = blocks; i < n; ++i) {
    nan = nan || v[i] != v[i];
    maximum = maximum > v[i] ? maximum : v[i];
  }
  if (nan) return false;

  std::size_t i = n;
  for (; i > blocks; --i) {
    if (v[i - 1] == maximum) {
      best = {i - 1, v[i - 1]};
      return true;
    }
  }
  const __m128 target = _mm_set1_ps(maximum);
  for (; i >= 4; i -= 4) {
    const int hits = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(v + i - 4), target));
    if (hits != 0) {
      const std::size_t last = i - 4 + static_cast<std::size_t>(31 - __builtin_clz(static_cast<unsigned>(hits)));
      best = {last, v[last]};
      return true;
    }
  }
  return false;  // unreachable: the maximum is one of the values
}

#endif

// A space the model saw in a gap but ranked below the blank: monospaced text leaves a glyph-wide gap
// at every space, and the blank takes most of it (", --all" came out ",--all"). Below this
// probability the gap is read as no space.
constexpr float kGapSpaceProbability = 0.05f;
// From this probability on the model saw the space distinctly: a real space in a monospaced line
// gets 0.12 to 0.5 before a full stop, a dash, "(" or "/", where a joined mark gets under 0.05.
constexpr float kDistinctSpaceProbability = 0.1f;

}  // namespace

ArgmaxScore argmax_with_score(std::span<const float> values) noexcept {
  ArgmaxScore best;
  if (values.empty()) return best;
#if defined(__SSE2__)
  // A recognition row has thousands of classes, and the sequential rule is one long
  // compare-and-replace chain: long rows take the two-pass search, which gives the same answer.
  if (values.size() >= 16 && argmax_without_nan(values, best)) return best;
#endif
  best = {0, values[0]};
  argmax_scalar(values, 1, best);
  return best;
}

CTCDecoder::CTCDecoder(const std::optional<std::vector<std::string>>& lines) {
  std::vector<char32_t> table = build_character_table(lines);
  characters_.reserve(table.size() + 1);
  characters_.push_back(U' ');
  characters_.insert(characters_.end(), table.begin(), table.end());
  space_ = characters_.size() - 1;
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
    std::u32string line;
    float gap_space = 0.0f;  // the space's highest probability on the blank steps since the last character
    for (std::size_t t = 0; t < steps; ++t) {
      const ArgmaxScore best = argmax_with_score(row.subspan(t * classes, classes));
      // Repeats merge against the raw previous step, whether or not that step was kept.
      const bool repeat = t > 0 && best.index == previous;
      previous = best.index;
      if (best.index == 0 && space_ < classes) gap_space = std::max(gap_space, row[t * classes + space_]);
      if (repeat || best.index == 0) continue;
      if (best.index < characters_.size()) {
        if (kept > 0 && gap_space >= kGapSpaceProbability &&
            space_fits(line, characters_[best.index],
                       gap_space >= kDistinctSpaceProbability ? SpaceEvidence::Distinct : SpaceEvidence::Faint)) {
          text += ' ';
          line.push_back(U' ');
        }
        text += utf8_[best.index];
        line.push_back(characters_[best.index]);
      }
      gap_space = 0.0f;
      sum += best.value;
      ++kept;
    }
    result.scores.push_back(kept == 0 ? 0.0f : sum / static_cast<float>(kept));
    result.texts.push_back(kept == 0 ? std::string{} : std::move(text));
  }
  return result;
}

}  // namespace vorn_ocr::processors
