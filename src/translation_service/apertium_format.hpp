#pragma once
// Apertium's text stream: plain text goes in with the stream's special characters escaped and line
// breaks as superblanks; what comes out is read back into plain text. The analyser's output tells which
// words a language's dictionaries know, the measure the offline engine identifies languages by.
#include <cstddef>
#include <string>
#include <string_view>

namespace ulmaren_lib::translation_service::apertium {

// One text as the first program of a pipeline reads it: the stream's special characters escaped, line
// breaks and other control characters kept in superblanks, and an empty superblank at the end (without
// it the analyser drops an unknown last word before the flush). NUL, the flush mark, never passes.
[[nodiscard]] std::string deformat(std::string_view text);

// The text of a pipeline's output: escapes resolved, superblank brackets removed, and the marks the
// engine puts on words it could not translate ("*", "#", "@" before a word) dropped.
[[nodiscard]] std::string reformat(std::string_view stream);

// How many words of an analysis the dictionaries know: lexical units with a letter in their surface
// form, and those of them whose first analysis is not the unknown mark.
struct Coverage {
  std::size_t words = 0;
  std::size_t known = 0;
};
[[nodiscard]] Coverage analysis_coverage(std::string_view analysis);

// The same measure on a pipeline's output: words with a letter, and those of them without the mark the
// analyser puts on a word its dictionaries do not know ("*").
[[nodiscard]] Coverage translation_coverage(std::string_view stream);

}  // namespace ulmaren_lib::translation_service::apertium
