/*
 * Turns a folder of mode files into argument lists ready to be started without a shell.
 * find_modes() filters by file name, reads each remaining file whole and hands its text to
 * parse_mode(), whose failure leaves that file out of the result. parse_mode() scans once,
 * building words and then commands, and refuses a fixed set of shell characters.
 */
#include "translation_service/apertium_modes.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace ulmaren_lib::translation_service::apertium {
namespace {

// Programs that handle NUL themselves and take no -z.
bool takes_no_flush_flag(std::string_view program) {
  return program == "vislcg3" || program == "cg-mwesplit" || program == "hfst-tokenise" ||
         program == "hfst-tokenize" || program == "divvun-suggest";
}

// A language code of a mode's name: two or three lower-case letters.
bool language_code(std::string_view code) {
  if (code.size() < 2 || code.size() > 3) return false;
  return std::ranges::all_of(code, [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

std::expected<std::vector<Command>, std::string> parse_mode(std::string_view text) {
  std::vector<Command> commands;
  Command current;
  std::string word;
  // Kept apart from `word` so that a quoted empty argument still counts as a word.
  bool in_word = false;
  auto end_word = [&] {
    if (!in_word) return;
    if (word == "$1") word = "-n";
    if (word != "$2") current.push_back(word);
    word.clear();
    in_word = false;
  };
  auto end_command = [&]() -> bool {
    end_word();
    if (current.empty()) return false;
    // `prog '$1' a.bin` ends up as prog, -z, -n, a.bin.
    if (!takes_no_flush_flag(current.front())) current.insert(current.begin() + 1, "-z");
    commands.push_back(std::move(current));
    current.clear();
    return true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::unexpected("unterminated quote");
      // Quoted and bare parts that touch form one word: `a'b c'd` gives "ab cd".
      word.append(text.substr(i + 1, close - i - 1));
      in_word = true;
      i = close;
    } else if (c == '|') {
      if (!end_command()) return std::unexpected("empty command");
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      end_word();
    } else if (c == '"' || c == ';' || c == '&' || c == '<' || c == '>' || c == '`' || c == '(' || c == ')') {
      return std::unexpected(std::string("unsupported shell character ") + c);
    } else {
      word += c;
      in_word = true;
    }
  }
  // The last command has no "|" behind it; an empty text or a trailing "|" fails here.
  if (!end_command()) return std::unexpected("empty command");
  return commands;
}

std::vector<Mode> find_modes(const std::filesystem::path& folder) {
  std::vector<Mode> modes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".mode") continue;
    const std::string name = entry.path().stem().string();
    // Splits at the first dash, so a longer name leaves its rest in `target`, where the code check
    // refuses it.
    const std::size_t dash = name.find('-');
    if (dash == std::string::npos) continue;
    const std::string source = name.substr(0, dash), target = name.substr(dash + 1);
    if (!language_code(source) || !language_code(target)) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    if (!in) continue;
    auto commands = parse_mode(text.str());
    if (!commands) continue;
    modes.push_back(Mode{name, source, target, std::move(*commands)});
  }
  // Directory iteration has no defined order.
  std::ranges::sort(modes, {}, &Mode::name);
  return modes;
}

}  // namespace ulmaren_lib::translation_service::apertium
