#pragma once
// Reading a command's arguments from its payload, with the error replies the pages see:
// "invalid args `<key>` for command `<command>`: <reason>". Every reader leaves the payload unchanged.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"

namespace ulmaren_lib::core_shell::commands {

// An argument's value, or the whole reply text of its error.
template <class T>
using ArgResult = std::expected<T, std::string>;

// A JSON value as type-mismatch texts show it: "unit value", "boolean `true`", "integer `1`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string describe_json(const nlohmann::json& value);
// "invalid type: <found>, expected <expected>".
[[nodiscard]] std::string invalid_type(const nlohmann::json& found, std::string_view expected);

// The reply text for an argument error: "invalid args `<key>` for command `<command>`: <reason>".
[[nodiscard]] std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const platform::CommandCall& call)
      : command_(command), payload_(call.payload) {}

  [[nodiscard]] std::string_view command() const { return command_; }

  [[nodiscard]] ArgResult<bool> boolean(std::string_view key) const;
  [[nodiscard]] ArgResult<std::string> text(std::string_view key) const;
  // Absent and null both give no value.
  [[nodiscard]] ArgResult<std::optional<std::string>> optional_text(std::string_view key) const;
  // A JSON integer within the signed 32-bit range; a fraction (also 100.0) is refused.
  [[nodiscard]] ArgResult<std::int32_t> int32(std::string_view key) const;

  // A required member read by `read`, which returns the value or the reader's description of the
  // mismatch.
  template <class T, class Read>
  [[nodiscard]] ArgResult<T> value(std::string_view key, Read read) const {
    auto member = required(key);
    if (!member) return std::unexpected(std::move(member).error());
    std::expected<T, std::string> read_value = read(**member);
    if (!read_value) return std::unexpected(invalid_args(command_, key, read_value.error()));
    return std::move(*read_value);
  }

 private:
  // The member (nullptr when absent or when the payload is not an object), or the bytes-payload error.
  [[nodiscard]] ArgResult<const nlohmann::json*> member(std::string_view key) const;
  // The member, or the missing-key / bytes-payload error.
  [[nodiscard]] ArgResult<const nlohmann::json*> required(std::string_view key) const;

  std::string_view command_;
  const std::variant<nlohmann::json, std::vector<std::uint8_t>>& payload_;
};

}  // namespace ulmaren_lib::core_shell::commands
