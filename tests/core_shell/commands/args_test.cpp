/*
 * Checks how command arguments are read from a call's payload and the exact error texts for those
 * that cannot be. Each test builds a call, wraps it in CommandArgs with a command name and asks
 * for a key as one type. The result is either the value or a message naming the key and the
 * command, so a change of wording breaks these tests.
 */
#include "core_shell/commands/args.hpp"

#include <gtest/gtest.h>

namespace ulmaren_lib::core_shell::commands {
namespace {

using nlohmann::json;

// The responder ignores its answer, since reading arguments only returns errors. The call's own
// name is "cmd", yet the expected errors carry the name given to CommandArgs, which shows where
// the text takes it from.
platform::CommandCall call_with(json payload) {
  return platform::CommandCall{"cmd", std::move(payload), "Options", platform::Responder([](auto) {})};
}

TEST(CommandArgs, SignedThirtyTwoBitIntegers) {
  // An empty want means that an error is expected; error holds only the part after the common
  // prefix, which the loop puts in front.
  struct Case {
    json value;
    std::optional<std::int32_t> want;
    const char* error;
  };
  // Integers outside the range are an invalid value, while other JSON types are an invalid type.
  // 100.0 is refused although it is a whole number, because the JSON type decides.
  // 18446744073709551615 fits only an unsigned 64-bit integer, so it checks that such a number is
  // neither wrapped to -1 nor printed as negative.
  const Case cases[] = {
      {json(100), 100, ""},
      {json(-2147483648LL), -2147483648, ""},
      {json(2147483647), 2147483647, ""},
      {json(2147483648LL), std::nullopt, "invalid value: integer `2147483648`, expected i32"},
      {json(-2147483649LL), std::nullopt, "invalid value: integer `-2147483649`, expected i32"},
      {json(18446744073709551615ULL), std::nullopt, "invalid value: integer `18446744073709551615`, expected i32"},
      {json(100.0), std::nullopt, "invalid type: floating point `100.0`, expected i32"},
      {json(1.5), std::nullopt, "invalid type: floating point `1.5`, expected i32"},
      {json("5"), std::nullopt, "invalid type: string \"5\", expected i32"},
      {json(true), std::nullopt, "invalid type: boolean `true`, expected i32"},
      {json(nullptr), std::nullopt, "invalid type: unit value, expected i32"},
  };
  for (const auto& c : cases) {
    const auto call = call_with(json{{"w", c.value}});
    const auto got = CommandArgs("create_selection_window", call).int32("w");
    if (c.want) {
      ASSERT_TRUE(got) << c.value.dump() << ": " << got.error();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got) << c.value.dump();
      EXPECT_EQ(got.error(), std::string("invalid args `w` for command `create_selection_window`: ") + c.error);
    }
  }
}

TEST(CommandArgs, BooleansAndTextsAcceptOnlyTheirJsonType) {
  const auto call = call_with(json{{"on", true}, {"one", 1}, {"word", "x"}, {"list", json::array()}, {"map", json::object()}});
  // One reader serves several lookups: "word" fails as a boolean and is then still read as a text,
  // so a failed read uses nothing up. No conversion is tried either, as 1 is not taken for true.
  const CommandArgs args("set_emit_image", call);
  EXPECT_EQ(args.boolean("on"), true);
  EXPECT_EQ(args.boolean("one").error(),
            "invalid args `one` for command `set_emit_image`: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(args.boolean("word").error(),
            "invalid args `word` for command `set_emit_image`: invalid type: string \"x\", expected a boolean");
  EXPECT_EQ(args.text("word"), "x");
  EXPECT_EQ(args.text("list").error(),
            "invalid args `list` for command `set_emit_image`: invalid type: sequence, expected a string");
  EXPECT_EQ(args.text("map").error(),
            "invalid args `map` for command `set_emit_image`: invalid type: map, expected a string");
}

TEST(CommandArgs, MissingKeysAndBytesPayloads) {
  const auto empty = call_with(json::object());
  // The key and the command appear twice, once in the common prefix and once in the reason for the
  // missing key.
  EXPECT_EQ(CommandArgs("set_dual_window", empty).boolean("checked").error(),
            "invalid args `checked` for command `set_dual_window`: command set_dual_window missing required key checked");
  // A JSON value that is not an object has no members either.
  EXPECT_EQ(CommandArgs("set_target_language", call_with(json::array())).text("lang").error(),
            "invalid args `lang` for command `set_target_language`: command set_target_language missing required key lang");

  // A bytes payload has no keys to look up, so it gets a reason of its own. Even optional_text
  // fails here, though it accepts a missing key in a JSON payload.
  platform::CommandCall bytes{"set_auth_token", std::vector<std::uint8_t>{1, 2}, "Login", platform::Responder([](auto) {})};
  const std::string want =
      "invalid args `token` for command `set_auth_token`: command set_auth_token expected a value for key token but "
      "the IPC call used a bytes payload";
  EXPECT_EQ(CommandArgs("set_auth_token", bytes).optional_text("token").error(), want);
  EXPECT_EQ(CommandArgs("set_auth_token", bytes).text("token").error(), want);
}

TEST(CommandArgs, OptionalTextsAreNeverMissing) {
  // An absent key and a null both give no value, but an empty string stays a value of its own, so
  // callers can tell the two apart. Optional does not mean lenient: a number is still a type
  // error.
  EXPECT_EQ(CommandArgs("set_auth_token", call_with(json::object())).optional_text("token"), std::nullopt);
  EXPECT_EQ(CommandArgs("set_auth_token", call_with(json{{"token", nullptr}})).optional_text("token"), std::nullopt);
  EXPECT_EQ(CommandArgs("set_auth_token", call_with(json{{"token", ""}})).optional_text("token"), std::string());
  EXPECT_EQ(CommandArgs("set_auth_token", call_with(json{{"token", 7}})).optional_text("token").error(),
            "invalid args `token` for command `set_auth_token`: invalid type: integer `7`, expected a string");
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::commands
