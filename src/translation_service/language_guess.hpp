#pragma once
// Tells a text's language by its function words ("the", "de", "és", "kaj"...), among the languages the
// offline engine translates from. Cheap enough to run on every line of every request, unlike the
// engine's own analysers, each of which holds tens of megabytes while it runs.
#include <map>
#include <string>
#include <string_view>

namespace ulmaren_lib::translation_service {

// How many of the text's words are function words of each language ("en", "es", ...), for the
// languages with at least one.
[[nodiscard]] std::map<std::string, std::size_t> function_word_hits(std::string_view text);

}  // namespace ulmaren_lib::translation_service
