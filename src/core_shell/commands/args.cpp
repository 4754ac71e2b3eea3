/*
 * Reads typed arguments out of a command's payload and words the errors for those that do not fit.
 * member finds the raw JSON value, required turns absence into an error, and the typed readers
 * check the type before converting. Nothing is coerced: a number in a string is not accepted as a
 * number.
 */
#include "core_shell/commands/args.hpp"

#include <limits>

#include "base/format.hpp"

namespace ulmaren_lib::core_shell::commands {

std::string describe_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "unit value";
    case nlohmann::json::value_t::boolean: return base::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return base::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float: return base::format("floating point `{}`", value.dump());
    // The dump brings its own quotes and escapes, so the text 5 reads as string "5" and cannot be
    // mistaken for the integer.
    case nlohmann::json::value_t::string: return base::format("string {}", value.dump());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: break;
  }
  return "unit value";
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return base::format("invalid type: {}, expected {}", describe_json(found), expected);
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return base::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Has three outcomes: an error for a bytes payload, a null pointer when the payload is no object
// or lacks the key, else a pointer into the payload, which is valid only while these arguments
// live.
ArgResult<const nlohmann::json*> CommandArgs::member(std::string_view key) const {
  const auto* json = std::get_if<nlohmann::json>(&payload_);
  if (json == nullptr) {
    return std::unexpected(invalid_args(
        command_, key,
        base::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  if (!json->is_object()) return nullptr;
  const auto it = json->find(key);
  return it == json->end() ? nullptr : &*it;
}

ArgResult<const nlohmann::json*> CommandArgs::required(std::string_view key) const {
  auto found = member(key);
  if (!found) return found;
  // Tests the pointer, not the value: a key that holds JSON null counts as present and passes.
  if (*found == nullptr) {
    return std::unexpected(
        invalid_args(command_, key, base::format("command {} missing required key {}", command_, key)));
  }
  return found;
}

ArgResult<bool> CommandArgs::boolean(std::string_view key) const {
  return value<bool>(key, [](const nlohmann::json& v) -> std::expected<bool, std::string> {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  });
}

ArgResult<std::string> CommandArgs::text(std::string_view key) const {
  return value<std::string>(key, [](const nlohmann::json& v) -> std::expected<std::string, std::string> {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  });
}

ArgResult<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  auto found = member(key);
  if (!found) return std::unexpected(std::move(found).error());
  const nlohmann::json* v = *found;
  // Going through member instead of required makes a missing key and a JSON null both mean no
  // text. An empty string is still a value.
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(invalid_args(command_, key, invalid_type(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

ArgResult<std::int32_t> CommandArgs::int32(std::string_view key) const {
  return value<std::int32_t>(key, [](const nlohmann::json& v) -> std::expected<std::int32_t, std::string> {
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    // Must be tested first, because is_number_integer is also true for unsigned values. Read as
    // signed, 18446744073709551615 would typically become -1 and pass the range check below.
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(kMax)) return std::unexpected(base::format("invalid value: integer `{}`, expected i32", v.dump()));
      return static_cast<std::int32_t>(n);
    }
    if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if (n < kMin || n > kMax) return std::unexpected(base::format("invalid value: integer `{}`, expected i32", v.dump()));
      return static_cast<std::int32_t>(n);
    }
    // Floats end here even when whole: 5.0 is refused as a floating point value, not turned into
    // 5.
    return std::unexpected(invalid_type(v, "i32"));
  });
}

}  // namespace ulmaren_lib::core_shell::commands
