/*
 * Turns settings into JSON text and back, and reads a page's nine choices out of an already parsed
 * JSON value. Writing walks the record in one fixed order for both the compact and the pretty
 * layout. Both reading paths, the event-driven one for file text and the one for parsed values,
 * fill an array of nine slots by table position. Only when every slot holds a value of its kind do
 * they convert the slots into a record, so a failed read yields an error and no half-filled
 * result.
 */
#include "core_shell/app_manager/settings_manager/settings_state.hpp"

#include <array>
#include <cstdio>
#include <exception>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "base/utf8.hpp"

namespace ulmaren_lib::core_shell::app_manager::settings_manager {
namespace {

using core::AppError;
using nlohmann::json;

// The JSON types a member may have. Numbers, null, arrays and objects match neither, so they are
// refused wherever a known member is expected.
enum class Kind : std::uint8_t { Text, Flag };

// A row's position in its table is also its slot number, which take_fields() uses as a literal
// index. Reordering or inserting a row means changing both tables and those indices together.
struct FieldSpec {
  std::string_view name;
  Kind kind;
};

// The members read back from the file, in read order (no scanner_hidden, no token).
constexpr std::array<FieldSpec, 9> kFileFields{{
    {"target_language", Kind::Text},
    {"source_language", Kind::Text},
    {"continuous_mode", Kind::Flag},
    {"dual_window", Kind::Flag},
    {"scanner_locked", Kind::Flag},
    {"emit_image", Kind::Flag},
    {"translation_provider", Kind::Text},
    {"translation_context", Kind::Text},
    {"subtitle_mode", Kind::Flag},
}};

// The same nine under the pages' camelCase names, in declaration order.
constexpr std::array<FieldSpec, 9> kUserFields{{
    {"targetLanguage", Kind::Text},
    {"sourceLanguage", Kind::Text},
    {"continuousMode", Kind::Flag},
    {"dualWindow", Kind::Flag},
    {"scannerLocked", Kind::Flag},
    {"emitImage", Kind::Flag},
    {"translationProvider", Kind::Text},
    {"translationContext", Kind::Text},
    {"subtitleMode", Kind::Flag},
}};

using Slot = std::variant<std::monostate, std::string, bool>;
using Slots = std::array<Slot, 9>;

// Both readers fill nine slots in the order above; this turns them into the record's fields.
struct NineFields {
  // Grouped by type, not in slot order, so the initialiser in take_fields() lists slots 0, 1, 6, 7
  // and then 2, 3, 4, 5, 8.
  std::string target_language, source_language, translation_provider, translation_context;
  bool continuous_mode, dual_window, scanner_locked, emit_image, subtitle_mode;
};
// Needs every slot filled with the kind its table row names: std::get throws on an empty slot or
// the wrong alternative. The strings are moved out, so a set of slots can be converted only once.
NineFields take_fields(Slots& slots) {
  auto text = [&](std::size_t i) { return std::move(std::get<std::string>(slots[i])); };
  auto flag = [&](std::size_t i) { return std::get<bool>(slots[i]); };
  return NineFields{text(0), text(1), text(6), text(7), flag(2), flag(3), flag(4), flag(5), flag(8)};
}

// These four helpers word the "found" half of a type error. describe() uses them for parsed values
// and FileReader for parse events, so both readers phrase a mismatch alike.
std::string found_integer(std::string_view digits) { return "integer `" + std::string(digits) + "`"; }
std::string found_float(double value) { return "floating point `" + base::format_float_debug(value) + "`"; }
std::string found_boolean(bool value) { return std::string("boolean `") + (value ? "true" : "false") + "`"; }
std::string found_string(std::string_view value) { return "string " + base::format_quoted(value); }

// What a JSON value is, in the words of the error texts.
std::string describe(const json& value) {
  // The library keeps signed and unsigned integers as separate types. Each is fetched at its own
  // 64-bit type, so large unsigned values print without wrapping to negative.
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded: return "unit value";
    case json::value_t::boolean: return found_boolean(value.get<bool>());
    case json::value_t::number_integer: return found_integer(std::to_string(value.get<std::int64_t>()));
    case json::value_t::number_unsigned: return found_integer(std::to_string(value.get<std::uint64_t>()));
    case json::value_t::number_float: return found_float(value.get<double>());
    case json::value_t::string: return found_string(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
  }
  return "unit value";
}

AppError invalid_type(std::string found, std::string_view expected) {
  return AppError("invalid type: " + found + ", expected " + std::string(expected));
}
AppError invalid_length(std::size_t n, std::string_view expected) {
  return AppError("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}
AppError missing_field(std::string_view name) { return AppError("missing field `" + std::string(name) + "`"); }

std::string_view expectation(Kind kind) { return kind == Kind::Text ? "a string" : "a boolean"; }

// Reads one page value into a slot, or the invalid-type error.
std::expected<Slot, AppError> read_slot(const json& value, Kind kind) {
  // Nothing is converted: the string "true" is not a flag, and neither is the number 1.
  if (kind == Kind::Text && value.is_string()) return Slot(value.get<std::string>());
  if (kind == Kind::Flag && value.is_boolean()) return Slot(value.get<bool>());
  return std::unexpected(invalid_type(describe(value), expectation(kind)));
}

// --- writing ---------------------------------------------------------------------------------------

void append_string(std::string& out, std::string_view text) {
  // Appends a complete JSON string, quotes included. The bytes are not checked for UTF-8 here;
  // write_json() does that before its first call.
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// --- reading the file ------------------------------------------------------------------------------

// A SAX reader, so that a member given twice is seen (a DOM keeps only one of them) and nothing of a
// malformed file is ever merged: the slots are used only when the whole text was read.
class FileReader final : public nlohmann::json_sax<json> {
 public:
  // An empty (monostate) slot means the member has not been read; close() relies on this to find
  // missing ones.
  Slots slots;
  std::optional<AppError> failure;

  // The empty value passed here fits neither kind, so null is an error for a known member and is
  // skipped for an unknown one. The number callbacks work the same way.
  bool null() override { return scalar("unit value", std::monostate{}); }
  bool boolean(bool value) override { return scalar(found_boolean(value), value); }
  bool number_integer(number_integer_t value) override { return scalar(found_integer(std::to_string(value)), std::monostate{}); }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar(found_integer(std::to_string(value)), std::monostate{});
  }
  bool number_float(number_float_t value, const string_t&) override { return scalar(found_float(value), std::monostate{}); }
  bool string(string_t& value) override { return scalar(found_string(value), std::move(value)); }
  bool binary(binary_t&) override { return scalar("byte array", std::monostate{}); }

  bool start_object(std::size_t) override { return open(Top::Object, "map"); }
  bool start_array(std::size_t) override { return open(Top::Array, "sequence"); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;  // a key inside a skipped member's value
    // Cleared first so that an unknown name leaves no slot selected. Otherwise its value would
    // land in the slot of the member before it.
    current_ = std::nullopt;
    for (std::size_t i = 0; i < kFileFields.size(); ++i) {
      if (kFileFields[i].name != name) continue;
      // Only known names are tracked, so an unknown member may repeat. The error comes at the
      // second key, before its value is read.
      if (seen_[i]) return fail(AppError("duplicate field `" + name + "`"));
      seen_[i] = true;
      current_ = i;
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(AppError(std::string(e.what()) + " at byte " + std::to_string(position)));
  }

 private:
  enum class Top : std::uint8_t { None, Object, Array };

  bool fail(AppError error) {
    // The first error is kept. Returning false from a callback makes the parser stop.
    if (!failure) failure = std::move(error);
    return false;
  }

  // The slot a value at depth 1 fills, or nothing for a member that is skipped.
  std::expected<std::optional<std::size_t>, AppError> target() {
    // Call this once per value at depth 1, because in an array each call advances the position. A
    // tenth element gets index 9 and fails with "invalid length 10".
    if (top_ == Top::Object) return current_;
    const std::size_t index = count_++;
    if (index >= kFileFields.size()) return std::unexpected(invalid_length(count_, "fewer elements in array"));
    return std::optional<std::size_t>(index);
  }

  bool scalar(std::string found, Slot value) {
    // The whole document is a bare value, so `5` gives "invalid type: integer `5`, expected struct
    // AppSettings".
    if (depth_ == 0) return fail(invalid_type(std::move(found), "struct AppSettings"));
    if (depth_ > 1) return true;
    auto slot = target();
    if (!slot) return fail(std::move(slot.error()));
    // An unknown member is passed over whatever its type. The scanner_hidden that write_json()
    // puts in the file takes this path.
    if (!*slot) return true;
    const Kind kind = kFileFields[**slot].kind;
    const bool fits = (kind == Kind::Text && std::holds_alternative<std::string>(value)) ||
                      (kind == Kind::Flag && std::holds_alternative<bool>(value));
    if (!fits) return fail(invalid_type(std::move(found), expectation(kind)));
    slots[**slot] = std::move(value);
    return true;
  }

  bool open(Top kind, std::string found) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (depth_ == 1) {
      // A container never fits a known member, so it fails here. Under an unknown name it is
      // entered instead, and the depth checks ignore its contents until it closes.
      auto slot = target();
      if (!slot) return fail(std::move(slot.error()));
      if (*slot) return fail(invalid_type(std::move(found), expectation(kFileFields[**slot].kind)));
    }
    ++depth_;
    return true;
  }

  bool close() {
    // Completeness is judged only when the outermost container closes. An array of seven fitting
    // values fails with "invalid length 7"; an object reports its first absent member in table
    // order, not file order.
    if (--depth_ != 0) return true;
    if (top_ == Top::Array && count_ != kFileFields.size())
      return fail(invalid_length(count_, "struct AppSettings with 9 elements"));
    for (std::size_t i = 0; i < kFileFields.size(); ++i)
      if (std::holds_alternative<std::monostate>(slots[i])) return fail(missing_field(kFileFields[i].name));
    return true;
  }

  // Number of containers currently open: 0 is outside the document, 1 is among the settings
  // themselves, and anything deeper belongs to a skipped member.
  std::size_t depth_ = 0;
  Top top_ = Top::None;
  std::size_t count_ = 0;
  std::optional<std::size_t> current_;
  // Set when the key arrives, in step with kFileFields.
  std::array<bool, 9> seen_{};
};

}  // namespace

std::expected<void, AppError> AppSettings::write_json(std::string& out, Layout layout) const {
  // Checked before anything is appended, so a failure leaves `out` as the caller passed it.
  for (const std::string* text : {&target_language, &source_language, &translation_provider, &translation_context})
    if (!base::utf8::is_valid(*text)) return std::unexpected(AppError("settings text is not valid UTF-8"));
  const bool pretty = layout == Layout::Pretty;
  bool first = true;
  auto member = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    if (pretty) out += "\n  ";
    append_string(out, name);
    out += pretty ? ": " : ":";
  };
  auto text = [&](std::string_view name, const std::string& value) {
    member(name);
    append_string(out, value);
  };
  auto flag = [&](std::string_view name, bool value) {
    member(name);
    out += value ? "true" : "false";
  };
  out += '{';
  text("target_language", target_language);
  text("source_language", source_language);
  flag("continuous_mode", continuous_mode);
  flag("dual_window", dual_window);
  flag("scanner_locked", scanner_locked);
  // Written although from_json_str() does not read it back, because the compact form carries it
  // too.
  flag("scanner_hidden", scanner_hidden);
  flag("emit_image", emit_image);
  text("translation_provider", translation_provider);
  text("translation_context", translation_context);
  flag("subtitle_mode", subtitle_mode);
  if (pretty) out += '\n';
  out += '}';
  return {};
}

std::expected<std::string, AppError> AppSettings::to_json_string() const {
  std::string out;
  if (auto written = write_json(out, Layout::Compact); !written) return std::unexpected(written.error());
  return out;
}

std::expected<std::string, AppError> AppSettings::to_pretty_json_string() const {
  std::string out;
  out.reserve(128);
  if (auto written = write_json(out, Layout::Pretty); !written) return std::unexpected(written.error());
  return out;
}

std::expected<AppSettings, AppError> AppSettings::from_json_str(std::string_view text) {
  // The JSON library would skip a byte-order mark silently; the file form never has one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(AppError("byte-order mark before the JSON value"));
  FileReader reader;
  bool ok = false;
  // Malformed text is reported through parse_error() and a false result. The catch turns anything
  // still thrown, such as a failed allocation in a callback, into an AppError.
  try {
    ok = json::sax_parse(text, &reader, json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return std::unexpected(AppError(e.what()));
  }
  // Both conditions matter: with strict parsing, text after the closing brace fails when all nine
  // slots are already full.
  if (!ok || reader.failure) return std::unexpected(reader.failure.value_or(AppError("unreadable settings")));
  NineFields f = take_fields(reader.slots);
  // Starts from the defaults, which leaves auth_token empty.
  AppSettings settings;
  settings.target_language = std::move(f.target_language);
  settings.source_language = std::move(f.source_language);
  settings.continuous_mode = f.continuous_mode;
  settings.dual_window = f.dual_window;
  settings.scanner_locked = f.scanner_locked;
  settings.scanner_hidden = true;  // the scanner starts hidden after every start
  settings.emit_image = f.emit_image;
  settings.translation_provider = std::move(f.translation_provider);
  settings.translation_context = std::move(f.translation_context);
  settings.subtitle_mode = f.subtitle_mode;
  return settings;
}

namespace {
// Initialises by position, so the order must follow the declaration of UserSettings. Two
// neighbouring flags swapped here would still compile.
UserSettings user_settings_from(Slots& slots) {
  NineFields f = take_fields(slots);
  return UserSettings{std::move(f.target_language), std::move(f.source_language), f.continuous_mode, f.dual_window,
                      f.scanner_locked, f.emit_image, std::move(f.translation_provider),
                      std::move(f.translation_context), f.subtitle_mode};
}
}  // namespace

// The limit is inclusive and counts bytes, not characters: 65536 bytes pass and 65537 are refused.
std::optional<std::string> setting_text_refusal(std::string_view text) {
  if (text.size() <= kMaxSettingTextBytes) return std::nullopt;
  return base::format("text of {} bytes is longer than the {} bytes a setting may hold", text.size(),
                      kMaxSettingTextBytes);
}

// Reports only the first oversized text, under its camelCase name. The deserialising functions do
// not call this, so size has to be checked separately.
std::optional<std::string> UserSettings::size_refusal() const {
  const std::pair<std::string_view, const std::string*> texts[] = {{"targetLanguage", &target_language},
                                                                   {"sourceLanguage", &source_language},
                                                                   {"translationProvider", &translation_provider},
                                                                   {"translationContext", &translation_context}};
  for (const auto& [name, text] : texts)
    if (auto refusal = setting_text_refusal(*text)) return base::format("`{}`: {}", name, *refusal);
  return std::nullopt;
}

std::expected<UserSettings, AppError> UserSettings::deserialize_value(const json& value) {
  if (value.is_object()) return from_json_object(value);
  if (value.is_array()) return from_json_array(value);
  return std::unexpected(invalid_type(describe(value), "struct UserSettings"));
}

std::expected<UserSettings, AppError> UserSettings::from_json_object(const json& object) {
  // Repeated from deserialize_value() because this function can also be called directly.
  if (!object.is_object()) return std::unexpected(invalid_type(describe(object), "struct UserSettings"));
  Slots slots;
  // The object's members iterate in ascending byte order of their names: the first wrong type wins.
  for (const auto& [name, value] : object.items()) {
    // Names outside the table are ignored. A parsed object holds each name once, so no duplicate
    // check is needed here.
    for (std::size_t i = 0; i < kUserFields.size(); ++i) {
      if (kUserFields[i].name != name) continue;
      auto slot = read_slot(value, kUserFields[i].kind);
      if (!slot) return std::unexpected(std::move(slot.error()));
      slots[i] = std::move(*slot);
    }
  }
  // Runs after all members are read, so a wrong type is reported before a missing field.
  for (std::size_t i = 0; i < kUserFields.size(); ++i)
    if (std::holds_alternative<std::monostate>(slots[i])) return std::unexpected(missing_field(kUserFields[i].name));
  return user_settings_from(slots);
}

std::expected<UserSettings, AppError> UserSettings::from_json_array(const json& array) {
  if (!array.is_array()) return std::unexpected(invalid_type(describe(array), "struct UserSettings"));
  Slots slots;
  for (std::size_t i = 0; i < kUserFields.size(); ++i) {
    // Elements are checked in order, so a wrong type at index 2 is reported before a shortage.
    // With four good elements the error is "invalid length 4".
    if (i >= array.size()) return std::unexpected(invalid_length(i, "struct UserSettings with 9 elements"));
    auto slot = read_slot(array[i], kUserFields[i].kind);
    if (!slot) return std::unexpected(std::move(slot.error()));
    slots[i] = std::move(*slot);
  }
  // Reports the real size, for instance 12, whereas FileReader stops at the tenth element and
  // reports 10.
  if (array.size() > kUserFields.size()) return std::unexpected(invalid_length(array.size(), "fewer elements in array"));
  return user_settings_from(slots);
}

}  // namespace ulmaren_lib::core_shell::app_manager::settings_manager
