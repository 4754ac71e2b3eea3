#pragma once
// Greedy CTC decoding of the recognition model's output, and the character table it decodes with.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vorn_ocr::processors {

// The first character of every non-empty line in order (a leading byte-order mark of the first line
// is not a character), or "0123456789abcdefghijklmnopqrstuvwxyz" without lines; then a space.
[[nodiscard]] std::vector<char32_t> build_character_table(const std::optional<std::vector<std::string>>& lines);

struct ArgmaxScore {
  std::size_t index = 0;
  float value = 0.0f;
};

// The best class of one time step. A later class replaces the current best unless the best is
// strictly greater, so among equal maxima the highest index wins (and NaN never holds the lead).
[[nodiscard]] ArgmaxScore argmax_with_score(std::span<const float> values) noexcept;

struct DecodedTexts {
  std::vector<std::string> texts;
  std::vector<float> scores;
};

class CTCDecoder {
 public:
  // Index 0 is the blank (a space that is never emitted), then the character table.
  explicit CTCDecoder(const std::optional<std::vector<std::string>>& lines);

  [[nodiscard]] const std::vector<char32_t>& characters() const noexcept { return characters_; }

  // `output` is [batch, steps, classes] in row-major order, probabilities per step. One text and
  // score per batch row; both lists are empty when batch * steps * classes is 0. Between two
  // characters the blank outranked a space on every step of, a space is read where the space class
  // still reached a small probability and `space_fits` (processors/spacing) takes it as faint
  // evidence.
  [[nodiscard]] DecodedTexts decode(std::span<const float> output, std::size_t batch, std::size_t steps,
                                    std::size_t classes) const;

 private:
  std::vector<char32_t> characters_;
  std::vector<std::string> utf8_;  // the characters, encoded once
  std::size_t space_ = 0;          // the space's class, the table's last
};

// Appends the UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace vorn_ocr::processors
