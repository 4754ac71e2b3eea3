#pragma once
// The `.env` file: NAME=value lines added to the process environment at start-up, in file order. A
// variable that is already set keeps its value; a byte-order mark at the start is skipped; a line that
// cannot be parsed ends the loading there (the lines before it stay loaded). A missing or unreadable
// file is ignored. Nothing is reported.
//
// Only the executable's own folder is searched: a file planted in the working folder or any folder
// above it could otherwise redirect the translation service and receive the user's token.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ulmaren_lib::dotenv {

struct Entry {
  std::string name;
  std::string value;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The entries up to the first line that cannot be parsed. Blank lines and `#` comments are skipped;
// `export NAME=value` is accepted; values may be unquoted (a ` #` starts a comment), in single quotes
// (taken literally) or in double quotes (with \n, \t, \r, \", \\ and \$ escapes).
[[nodiscard]] std::vector<Entry> parse(std::string_view text);

// Loads `<folder>/.env`.
void load_from(const std::filesystem::path& folder);

// Loads `.env` from the executable's folder; nothing when that folder is unknown.
void load();

}  // namespace ulmaren_lib::dotenv
