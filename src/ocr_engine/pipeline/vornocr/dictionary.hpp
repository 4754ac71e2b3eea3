#pragma once
// The character dictionary file the recogniser decodes with: UTF-8 text, one entry per line.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ocr_engine/core/errors.hpp"

namespace vorn_ocr::pipeline::vornocr {

// One entry per line, in file order: a line ends at LF, and a CR right before that LF goes with it; a
// last line without LF counts (a CR at its end stays); nothing follows a final LF. Empty lines give
// empty entries. A byte-order mark at the start of the text is dropped: it marks the encoding and
// would otherwise sit in front of the first character.
[[nodiscard]] std::vector<std::string> split_dictionary_lines(std::string_view text);

// Reads and splits the whole file. Fails with `ConfigError` "Invalid character dictionary path" for a
// path that is not Unicode text, and "Failed to load character dictionary from {path}: {reason}"
// when the file cannot be read or is not UTF-8.
[[nodiscard]] OcrResult<std::vector<std::string>> load_character_dict(const std::filesystem::path& path);

}  // namespace vorn_ocr::pipeline::vornocr
