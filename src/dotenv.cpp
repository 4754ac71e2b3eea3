/*
 * Turns the text of a `.env` file into name and value pairs and puts them into the process
 * environment. load finds the folder, load_from reads the file into memory, and parse cuts the
 * text into lines and passes what follows the first '=' to parse_value. The helpers work on views
 * into the caller's text, while each Entry owns its strings and so outlives that text.
 */
#include "dotenv.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/env.hpp"
#include "platform/folders.hpp"

namespace ulmaren_lib::dotenv {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Accepts "_A.b1" but not "1A" or "A-B". The casts matter because the <cctype> functions are
// undefined for negative char values.
bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  const auto first = static_cast<unsigned char>(name.front());
  if (!std::isalpha(first) && first != '_') return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '_' && c != '.') return false;
  }
  return true;
}

// After a closing quote only blanks or a comment may follow.
bool only_comment(std::string_view rest) {
  rest = trim(rest);
  return rest.empty() || rest.front() == '#';
}

// nullopt means malformed and ends parsing in parse; an empty string is a valid value, as in `A=`.
std::optional<std::string> parse_value(std::string_view raw) {
  raw = trim(raw);
  if (raw.empty()) return std::string{};
  if (raw.front() == '\'') {
    const auto close = raw.find('\'', 1);
    // npos is tested first, since npos + 1 would wrap to 0.
    if (close == std::string_view::npos || !only_comment(raw.substr(close + 1))) return std::nullopt;
    return std::string(raw.substr(1, close - 1));
  }
  if (raw.front() == '"') {
    std::string value;
    for (std::size_t i = 1; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '"') {
        if (!only_comment(raw.substr(i + 1))) return std::nullopt;
        return value;
      }
      if (c != '\\') {
        value += c;
        continue;
      }
      // Steps onto the escaped character here, so an escaped quote cannot close the value; a
      // backslash at the very end is malformed.
      if (++i == raw.size()) return std::nullopt;
      switch (raw[i]) {
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        case '$': value += '$'; break;
        default: return std::nullopt;
      }
    }
    return std::nullopt;  // no closing quote
  }
  // Unquoted: a comment starts at a '#' after a blank; quotes inside are not allowed.
  std::size_t end = raw.size();
  // Starts at 1 because each step looks at the character before: `b#c` stays whole, `b #c` gives
  // `b`.
  for (std::size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == '#' && is_space(raw[i - 1])) {
      end = i;
      break;
    }
  }
  const auto value = trim(raw.substr(0, end));
  if (value.find_first_of("\"'") != std::string_view::npos) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::vector<Entry> parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<Entry> entries;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // The last line may lack a newline; without this case npos + 1 would wrap to 0 and the loop
    // would never end.
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    // The size check guards line[6], and the blank keeps `export=1` and `exporter=1` as ordinary
    // names.
    if (line.starts_with("export") && line.size() > 6 && is_space(line[6])) line = trim(line.substr(7));
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) break;
    const auto name = trim(line.substr(0, eq));
    if (!valid_name(name)) break;
    auto value = parse_value(line.substr(eq + 1));
    if (!value) break;
    entries.push_back(Entry{std::string(name), std::move(*value)});
  }
  return entries;
}

void load_from(const std::filesystem::path& folder) {
  std::ifstream in(folder / ".env", std::ios::binary);
  if (!in) return;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return;
  for (const auto& entry : parse(buffer.str())) {
    // A variable already in the environment wins, whatever its value.
    if (std::getenv(entry.name.c_str()) != nullptr) continue;
    // Once set, a name counts as present, so the first of two lines with the same name wins.
    core::env::set(entry.name.c_str(), entry.value);
  }
}

void load() {
  if (auto folder = platform::executable_dir()) load_from(*folder);
}

}  // namespace ulmaren_lib::dotenv
