#include "translation_service/apertium_format.hpp"

#include <cctype>

namespace ulmaren_lib::translation_service::apertium {
namespace {

// The characters the stream format gives a meaning of its own; "*" and "#" are escaped too, so that a
// star or hash of the text is never taken for an unknown-word mark on the way out.
bool special(char c) noexcept {
  switch (c) {
    case '\\': case '[': case ']': case '^': case '$': case '@': case '{': case '}': case '<': case '>':
    case '/': case '*': case '#':
      return true;
    default:
      return false;
  }
}

bool is_mark(char c) noexcept { return c == '*' || c == '#' || c == '@'; }

// A byte that may start a word: an ASCII letter or digit, or the lead byte of a multi-byte character.
bool word_byte(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || u >= 0x80;
}

bool has_letter(std::string_view text) noexcept {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u) != 0 || u >= 0x80) return true;
  }
  return false;
}

}  // namespace

std::string deformat(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 4);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\0') continue;
    if (u < 0x20 || u == 0x7f) {
      // Line breaks and tabs stay where they are, out of the translation's way.
      out += '[';
      out += c;
      out += ']';
      continue;
    }
    if (special(c)) out += '\\';
    out += c;
  }
  out += "[]";
  return out;
}

std::string reformat(std::string_view stream) {
  std::string out;
  out.reserve(stream.size());
  bool at_word_start = true;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const char c = stream[i];
    if (c == '\0') continue;
    if (c == '\\' && i + 1 < stream.size()) {
      out += stream[++i];
      at_word_start = false;
      continue;
    }
    if (c == '[' || c == ']') continue;
    if (at_word_start && is_mark(c) && i + 1 < stream.size() && word_byte(stream[i + 1])) continue;
    out += c;
    at_word_start = c == ' ' || c == '\n' || c == '\t' || c == '(' || c == '"' || c == '\'';
  }
  return out;
}

Coverage analysis_coverage(std::string_view analysis) {
  Coverage coverage;
  std::size_t i = 0;
  while (i < analysis.size()) {
    if (analysis[i] == '\\') {
      i += 2;
      continue;
    }
    if (analysis[i] == '[') {
      // A superblank: skip to its unescaped end.
      for (++i; i < analysis.size() && analysis[i] != ']'; ++i)
        if (analysis[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (analysis[i] != '^') {
      ++i;
      continue;
    }
    // A lexical unit: ^surface/analysis/...$
    std::string surface;
    std::size_t j = i + 1;
    for (; j < analysis.size() && analysis[j] != '/' && analysis[j] != '$'; ++j) {
      if (analysis[j] == '\\' && j + 1 < analysis.size()) ++j;
      surface += analysis[j];
    }
    const bool unknown = j + 1 < analysis.size() && analysis[j] == '/' && analysis[j + 1] == '*';
    for (; j < analysis.size() && analysis[j] != '$'; ++j)
      if (analysis[j] == '\\') ++j;
    if (has_letter(surface)) {
      ++coverage.words;
      coverage.known += unknown ? 0 : 1;
    }
    i = j + 1;
  }
  return coverage;
}

Coverage translation_coverage(std::string_view stream) {
  Coverage coverage;
  std::string word;
  bool unknown = false;
  const auto end_word = [&] {
    if (has_letter(word)) {
      ++coverage.words;
      coverage.known += unknown ? 0 : 1;
    }
    word.clear();
    unknown = false;
  };
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const char c = stream[i];
    if (c == '\\' && i + 1 < stream.size()) {
      word += stream[++i];
    } else if (c == '[') {
      end_word();
      for (++i; i < stream.size() && stream[i] != ']'; ++i)
        if (stream[i] == '\\') ++i;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '\0') {
      end_word();
    } else if (word.empty() && c == '*' && i + 1 < stream.size() && word_byte(stream[i + 1])) {
      unknown = true;
    } else {
      word += c;
    }
  }
  end_word();
  return coverage;
}

}  // namespace ulmaren_lib::translation_service::apertium
