#pragma once
// Where a line's text takes a space that the recogniser saw only as a gap. The same rule serves the
// decoder (a space the model ranked below the blank, a fullwidth punctuation mark in a Latin line)
// and the joining of a wide line's pieces (a cut in a word-wide gap between glyphs).
#include <string>
#include <string_view>

namespace vorn_ocr::processors {

// Scripts that set no spaces between their words: Han, kana, their punctuation and fullwidth forms,
// Thai, Lao, Khmer and Myanmar. Hangul sets spaces and is not among them.
[[nodiscard]] bool sets_no_spaces(char32_t c) noexcept;

// How sure the reading is that the gap is a space.
enum class SpaceEvidence {
  // The model saw a space only faintly, or a fullwidth mark stands for Latin punctuation: a space
  // unless the characters join without one (punctuation inside numbers, addresses, paths, prompts,
  // options and abbreviations).
  Faint,
  // The model gave the space a fair share of the gap though the blank won: monospaced text leaves a
  // whole cell at a real space ("with .", "of -a", "line 1 (press", "in /tmp"), where a joined mark
  // leaves it barely a sliver. A space unless numbers, addresses, abbreviations, options, prompts or a
  // name's argument ("LS(1)") join without one.
  Distinct,
  // The gap between the glyphs is as wide as a word space: a space unless a script without spaces
  // or its punctuation is beside it.
  Clear,
};

// Whether a space goes between the text read so far (`before`, ending in the character before the
// gap; empty at the start of a line) and the character `after` the gap.
[[nodiscard]] bool space_fits(std::u32string_view before, char32_t after, SpaceEvidence evidence) noexcept;

// The line with fullwidth and ideographic punctuation as its Latin form, when no character of a
// script without spaces is in it (a monospaced comma or full stop fills a letter-wide cell and is
// often read as such a form); a space follows a converted mark where `space_fits` allows one.
// Otherwise (or with nothing to convert) the line unchanged.
[[nodiscard]] std::u32string latin_punctuation(std::u32string_view line);
// The same for a line in UTF-8.
[[nodiscard]] std::string latin_punctuation(std::string_view line);

}  // namespace vorn_ocr::processors
