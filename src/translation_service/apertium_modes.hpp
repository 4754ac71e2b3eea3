#pragma once
// The language pairs installed for Apertium: one mode file per translation direction
// (`/usr/share/apertium/modes/eng-spa.mode`), each a shell pipeline of the engine's programs. They are
// read here into argument lists, never run through a shell, with every program that knows it switched
// to flushing at each NUL so that one started pipeline serves text after text.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ulmaren_lib::translation_service::apertium {

using Command = std::vector<std::string>;

struct Mode {
  std::string name;    // "eng-spa"
  std::string source;  // the language codes of the name, as Apertium writes them ("eng", "es")
  std::string target;
  std::vector<Command> commands;
};

// The commands of a mode file's text: "$1" becomes "-n" (the generator writes no unknown-word marks),
// "$2" is dropped, and every program but the constraint-grammar ones gets "-z" after its name. Fails
// with the reason when the text holds anything but a plain pipeline of quoted or bare words.
[[nodiscard]] std::expected<std::vector<Command>, std::string> parse_mode(std::string_view text);

// The translation modes in `folder`: files named "<source>-<target>.mode" with codes of two or three
// letters (regional and other variants are left out), in name order. Unreadable or malformed files
// are skipped.
[[nodiscard]] std::vector<Mode> find_modes(const std::filesystem::path& folder);

}  // namespace ulmaren_lib::translation_service::apertium
