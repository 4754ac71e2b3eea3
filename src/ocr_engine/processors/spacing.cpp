#include "ocr_engine/processors/spacing.hpp"

#include "ocr_engine/processors/decode.hpp"

namespace vorn_ocr::processors {
namespace {

bool is_ascii_letter(char32_t c) noexcept { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_upper(char32_t c) noexcept { return c >= U'A' && c <= U'Z'; }
bool is_digit(char32_t c) noexcept { return c >= U'0' && c <= U'9'; }
// Letters and digits of any script that sets spaces (Latin with its accents, Greek, Cyrillic, Hangul).
bool is_word_character(char32_t c) noexcept {
  return is_ascii_letter(c) || is_digit(c) || (c >= 0xC0 && c != 0xD7 && c != 0xF7 && !sets_no_spaces(c) &&
                                                !(c >= 0x2000 && c <= 0x2BFF));
}

bool is_dash(char32_t c) noexcept { return c == U'-' || c == 0x2010 || c == 0x2013 || c == 0x2014; }

bool is_no_space_punctuation(char32_t c) noexcept {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF65);
}

// Characters that take no space after them when the model saw one only faintly: openers, joiners of
// names, addresses and paths ("packages.debian.org", "common-licences", "share/doc", "~/bin").
constexpr std::u32string_view kNoSpaceAfter = U".-/\\@([{_~'\"";
// Characters that take no space before them: closers and punctuation ("Hess.", "a, b"), the joiners
// above, and what follows a prompt's path ("~#", "~$").
constexpr std::u32string_view kNoSpaceBefore = U".,;:!?)]}@_/\\#$%'\"";

bool in(std::u32string_view set, char32_t c) noexcept { return set.find(c) != std::u32string_view::npos; }

// The text before the gap is one or more dashes at the start of the line ("- And", "-- Oh"), which a
// speaker's line or a list item sets before its words.
bool only_leading_dashes(std::u32string_view before) noexcept {
  std::size_t i = 0;
  while (i < before.size() && before[i] == U' ') ++i;
  if (i == before.size()) return false;
  for (; i < before.size(); ++i) {
    if (!is_dash(before[i])) return false;
  }
  return true;
}

// "U.S" before the gap: a full stop after a single capital is an abbreviation's, not a sentence's end.
bool ends_in_initial(std::u32string_view before) noexcept {
  const std::size_t n = before.size();
  if (n < 2 || before[n - 1] != U'.' || !is_upper(before[n - 2])) return false;
  return n == 2 || !is_word_character(before[n - 3]);
}

// The token before the gap is a path, an address or a dotted name ("/usr", "share/doc",
// "mail@packages.", "packages.debian"): its next "/" or "." and what follows continue it.
bool in_path_or_address(std::u32string_view before) noexcept {
  const std::size_t space = before.rfind(U' ');
  std::u32string_view token = space == std::u32string_view::npos ? before : before.substr(space + 1);
  if (token.ends_with(U'.')) token.remove_suffix(1);
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == U'/' || token[i] == U'@') return true;
    if (token[i] == U'.' && i + 1 < token.size() && is_word_character(token[i + 1])) return true;
  }
  return false;
}

// A distinct space: a real one stands before a dash, a full stop or "/" after a word, and after a full
// stop before a word ("implied . and", "strokes). tmux"), but not inside a path, an address or a dotted
// name, whose gaps a proportional font can draw as wide.
bool distinct_space_fits(std::u32string_view before, char32_t after) noexcept {
  const char32_t last = before.back();
  if (is_dash(after)) return is_word_character(last);
  if (after == U'.' || after == U'/') return is_word_character(last) && !in_path_or_address(before);
  if (last == U'.') {
    return (is_word_character(after) || after == U'[' || after == U'(') && !in_path_or_address(before);
  }
  return false;
}

bool faint_space_fits(std::u32string_view before, char32_t after, bool distinct) noexcept {
  const char32_t last = before.back();
  const char32_t previous = before.size() >= 2 ? before[before.size() - 2] : U' ';
  // A speaker's or a list's dash before a capital ("- Drop it"); an option's stays joined ("-a", "--all").
  if (only_leading_dashes(before)) return is_upper(after);
  // Numbers keep their separators ("1,234", "3.14", "10:30").
  if ((last == U',' || last == U'.' || last == U':') && is_digit(previous) && is_digit(after)) return false;
  // A colon before a path, an address or a home folder ("http://", "debian:~#", "C:\").
  if (last == U':') return previous != U':' && is_word_character(after);
  // A sentence ends before a capital, but not an abbreviation ("U.S.A", "e.g.").
  if (last == U'.' && is_upper(after)) return !ends_in_initial(before);
  // A compound or a package name ("libtiff-dev"); after punctuation a dash starts an option (", --all").
  if (is_dash(after) && is_word_character(last)) return distinct;
  // A name called with its argument or section ("LS(1)", "f(x)"); a number's gap is a space
  // ("line 1 (press") where the model saw it distinctly.
  if (after == U'(' && is_word_character(last)) return distinct && is_digit(last);
  if (distinct && distinct_space_fits(before, after)) return true;
  return !in(kNoSpaceAfter, last) && !in(kNoSpaceBefore, after);
}

char32_t latin_form(char32_t c) noexcept {
  constexpr char32_t kFirst = 0xFF01, kLast = 0xFF5E, kOffset = 0xFEE0;
  if (c >= kFirst && c <= kLast) return c - kOffset;
  if (c == 0x3001) return U',';  // ideographic comma
  if (c == 0x3002) return U'.';  // ideographic full stop
  return 0;
}

}  // namespace

bool sets_no_spaces(char32_t c) noexcept {
  if (c >= 0x0E00 && c <= 0x0EFF) return true;    // Thai, Lao
  if (c >= 0x1000 && c <= 0x109F) return true;    // Myanmar
  if (c >= 0x1780 && c <= 0x17FF) return true;    // Khmer
  if (c >= 0x1100 && c <= 0x11FF) return false;   // Hangul Jamo
  if (c >= 0x3130 && c <= 0x318F) return false;   // Hangul compatibility Jamo
  if (c >= 0xAC00 && c <= 0xD7AF) return false;   // Hangul syllables
  if (c >= 0x2E80 && c <= 0x9FFF) return true;    // CJK radicals, punctuation, kana, ideographs
  if (c >= 0xF900 && c <= 0xFAFF) return true;    // CJK compatibility ideographs
  if (c >= 0xFE30 && c <= 0xFE4F) return true;    // CJK compatibility forms
  if (c >= 0xFF00 && c <= 0xFFEF) return true;    // halfwidth and fullwidth forms
  if (c >= 0x20000 && c <= 0x3FFFF) return true;  // further ideographs
  return false;
}

bool space_fits(std::u32string_view before, char32_t after, SpaceEvidence evidence) noexcept {
  if (before.empty() || before.back() == U' ' || after == U' ') return false;
  const char32_t last = before.back();
  if (evidence == SpaceEvidence::Clear) {
    if (is_no_space_punctuation(last) || is_no_space_punctuation(after)) return false;
    return !(sets_no_spaces(last) && sets_no_spaces(after));
  }
  if (sets_no_spaces(last) || sets_no_spaces(after)) return false;
  return faint_space_fits(before, after, evidence == SpaceEvidence::Distinct);
}

std::u32string latin_punctuation(std::u32string_view line) {
  bool any = false;
  for (const char32_t c : line) {
    if (sets_no_spaces(c) && latin_form(c) == 0) return std::u32string(line);
    any = any || latin_form(c) != 0;
  }
  if (!any) return std::u32string(line);
  std::u32string out;
  out.reserve(line.size() + 4);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char32_t latin = latin_form(line[i]);
    if (latin == 0) {
      out += line[i];
      continue;
    }
    out += latin;
    // The punctuation among the forms carries its own spacing.
    if (i + 1 == line.size() || !in(U",;:!?", latin)) continue;
    const char32_t next = latin_form(line[i + 1]) != 0 ? latin_form(line[i + 1]) : line[i + 1];
    if (space_fits(out, next, SpaceEvidence::Faint)) out += U' ';
  }
  return out;
}

std::string latin_punctuation(std::string_view line) {
  // Only a line with a fullwidth or ideographic mark (lead bytes E3 and EF) can change.
  if (line.find('\xE3') == std::string_view::npos && line.find('\xEF') == std::string_view::npos) {
    return std::string(line);
  }
  std::u32string scalars;
  scalars.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    const auto lead = static_cast<unsigned char>(line[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > line.size()) return std::string(line);
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    scalars += c;
    i += length;
  }
  std::string out;
  out.reserve(line.size());
  for (const char32_t c : latin_punctuation(std::u32string_view(scalars))) append_utf8(out, c);
  return out;
}

}  // namespace vorn_ocr::processors
