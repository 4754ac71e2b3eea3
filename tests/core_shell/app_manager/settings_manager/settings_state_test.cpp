/*
 * Checks how the settings are turned into JSON and read back. AppSettings is written as text in an
 * indented and a compact form and read back from text under snake_case names, while UserSettings
 * is read from an already parsed json value under camelCase names. The writer tests compare
 * against two fixed texts, and the file reading tests build most of their input from one known
 * good object and then damage or extend it. Both readers also take a nine-element array, where
 * position stands in for the name. For UserSettings the error wording is part of what is checked,
 * not just the refusal.
 */
#include "core_shell/app_manager/settings_manager/settings_state.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ulmaren_lib::core_shell::app_manager::settings_manager {
namespace {

using nlohmann::json;

// The writer's output is compared with this byte for byte, so a new member, a changed default,
// another member order or different indentation means editing this text and the compact one
// together. An empty translation_context is still written, and scanner_hidden is written even
// though the reader takes no value from it.
constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"target_language\": \"en\",\n"
    "  \"source_language\": \"general\",\n"
    "  \"continuous_mode\": true,\n"
    "  \"dual_window\": false,\n"
    "  \"scanner_locked\": false,\n"
    "  \"scanner_hidden\": true,\n"
    "  \"emit_image\": true,\n"
    "  \"translation_provider\": \"openai\",\n"
    "  \"translation_context\": \"\",\n"
    "  \"subtitle_mode\": false\n"
    "}";

// Same members in the same order as the indented text, with no space after a colon or comma.
constexpr std::string_view kDefaultCompact =
    "{\"target_language\":\"en\",\"source_language\":\"general\",\"continuous_mode\":true,\"dual_window\":false,"
    "\"scanner_locked\":false,\"scanner_hidden\":true,\"emit_image\":true,\"translation_provider\":\"openai\","
    "\"translation_context\":\"\",\"subtitle_mode\":false}";

TEST(AppSettingsJson, DefaultFileAndCompactFormsByteForByte) {
  const AppSettings defaults;
  EXPECT_EQ(defaults.to_pretty_json_string().value(), kDefaultFile);
  // Ten members and two braces make the twelve lines, so a final line break would raise the count
  // to 12.
  EXPECT_EQ(std::ranges::count(kDefaultFile, '\n'), 11);  // twelve lines, no final line break
  EXPECT_EQ(defaults.to_json_string().value(), kDefaultCompact);
}

TEST(AppSettingsJson, TokenIsNeverWritten) {
  AppSettings settings;
  settings.auth_token = "eyJ-secret-token";
  // Equality with the default text shows both that the token's value is absent and that no member
  // name or null was written for it.
  EXPECT_EQ(settings.to_json_string().value(), kDefaultCompact);
  EXPECT_EQ(settings.to_pretty_json_string().value(), kDefaultFile);
  EXPECT_EQ(settings.clone().auth_token, "eyJ-secret-token");  // copies keep it
}

TEST(AppSettingsJson, StringEscapes) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x7f/<>", "\"\x7f/<>\""},
      {"Grüße 日本語 🎉", "\"Grüße 日本語 🎉\""},
  };
  for (const auto& c : cases) {
    AppSettings settings;
    settings.translation_context = c.text;
    const std::string compact = settings.to_json_string().value();
    // The name in front and the comma behind pin down the whole value, so extra characters at
    // either end would not match. The comma is there because subtitle_mode follows
    // translation_context in the written order.
    EXPECT_NE(compact.find("\"translation_context\":" + c.written + ","), std::string::npos) << compact;
    // What we write, we read back unchanged.
    EXPECT_EQ(AppSettings::from_json_str(settings.to_pretty_json_string().value()).value().translation_context, c.text);
  }
}

TEST(AppSettingsJson, InvalidUtf8IsAWriterError) {
  AppSettings settings;
  // The byte 0xff cannot occur in UTF-8. Both writers must report this through their result
  // instead of replacing the byte or throwing.
  settings.target_language = "\xff";
  EXPECT_FALSE(settings.to_json_string().has_value());
  EXPECT_FALSE(settings.to_pretty_json_string().has_value());
}

// Each value set here differs from its default, so a member that the writer or reader dropped
// would come back as the default and break the final comparison.
TEST(AppSettingsJson, ReadBackKeepsEverythingButScannerHidden) {
  AppSettings settings;
  settings.target_language = "de";
  settings.source_language = "ja";
  settings.continuous_mode = false;
  settings.dual_window = true;
  settings.scanner_locked = true;
  settings.scanner_hidden = false;
  settings.emit_image = false;
  settings.translation_provider = "deepl";
  settings.translation_context = "a game";
  settings.subtitle_mode = true;
  AppSettings read = AppSettings::from_json_str(settings.to_pretty_json_string().value()).value();
  // The text says false, yet the reader yields true. The next line puts false back so that one
  // comparison of the whole struct can cover the other members.
  EXPECT_TRUE(read.scanner_hidden);
  read.scanner_hidden = false;
  EXPECT_EQ(read, settings);
}

// The nine read members, good, with room for one extra piece of text.
std::string object_with(std::string_view extra = "", std::string_view subtitle = "\"subtitle_mode\": true") {
  // The subtitle argument replaces the last member, which lets a case leave it out or rename it.
  // The extra text is placed directly after it and so has to bring its own leading comma.
  return std::string("{\"target_language\": \"de\", \"source_language\": \"ja\", \"continuous_mode\": false, "
                     "\"dual_window\": true, \"scanner_locked\": true, \"emit_image\": false, "
                     "\"translation_provider\": \"deepl\", \"translation_context\": \"ctx\", ") +
         std::string(subtitle) + std::string(extra) + "}";
}

TEST(AppSettingsJson, FileReadCases) {
  // Unknown members are ignored, even when repeated or when scanner_hidden has the wrong type, but
  // a repeated known member is refused. Names are case-sensitive, so "Subtitle_mode" leaves
  // subtitle_mode missing. The array form has exactly nine elements without scanner_hidden, which
  // is why the ten values in file order fail. The cut at 60 characters falls inside the name
  // continuous_mode, leaving an unfinished string.
  const struct {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"good object", object_with(), true},
      {"surrounding whitespace", " \t\r\n" + object_with() + "\n\n ", true},
      {"members in another order",
       R"({"subtitle_mode":true,"translation_context":"ctx","translation_provider":"deepl","emit_image":false,)"
       R"("scanner_locked":true,"dual_window":true,"continuous_mode":false,"source_language":"ja","target_language":"de"})",
       true},
      {"array form", R"(["de","ja",false,true,true,false,"deepl","ctx",true])", true},
      {"extra member", object_with(", \"theme\": {\"nested\": [1, {\"deep\": null}]}"), true},
      {"scanner_hidden false", object_with(", \"scanner_hidden\": false"), true},
      {"extra member twice", object_with(", \"x\": 1, \"x\": 2"), true},
      {"scanner_hidden of a wrong type", object_with(", \"scanner_hidden\": \"no\""), true},
      {"missing subtitle_mode", object_with("", "\"Subtitle_mode\": true"), false},
      {"text member as number",
       R"({"target_language":5,"source_language":"ja","continuous_mode":false,"dual_window":true,)"
       R"("scanner_locked":true,"emit_image":false,"translation_provider":"deepl","translation_context":"","subtitle_mode":true})",
       false},
      {"translation_context null",
       R"({"target_language":"de","source_language":"ja","continuous_mode":false,"dual_window":true,)"
       R"("scanner_locked":true,"emit_image":false,"translation_provider":"deepl","translation_context":null,"subtitle_mode":true})",
       false},
      {"continuous_mode as a string",
       R"({"target_language":"de","source_language":"ja","continuous_mode":"true","dual_window":true,)"
       R"("scanner_locked":true,"emit_image":false,"translation_provider":"deepl","translation_context":"","subtitle_mode":true})",
       false},
      {"flag as number",
       R"({"target_language":"de","source_language":"ja","continuous_mode":1,"dual_window":true,)"
       R"("scanner_locked":true,"emit_image":false,"translation_provider":"deepl","translation_context":"","subtitle_mode":true})",
       false},
      {"text as object",
       R"({"target_language":{},"source_language":"ja","continuous_mode":true,"dual_window":true,)"
       R"("scanner_locked":true,"emit_image":false,"translation_provider":"deepl","translation_context":"","subtitle_mode":true})",
       false},
      {"target_language twice", object_with(", \"target_language\": \"fr\""), false},
      {"byte-order mark", "\xEF\xBB\xBF" + object_with(), false},
      {"second value after the object", object_with() + " {}", false},
      {"text after the object", object_with() + "x", false},
      {"null", "null", false},
      {"a number", "12", false},
      {"a string", "\"settings\"", false},
      {"empty", "", false},
      {"only whitespace", "  \n", false},
      {"cut short", object_with().substr(0, 60), false},
      {"comment", "/* hi */" + object_with(), false},
      {"array of eight", R"(["de","ja",false,true,true,false,"deepl","ctx"])", false},
      {"array of ten", R"(["de","ja",false,true,true,false,"deepl","ctx",true,true])", false},
      {"array with a wrong type", R"(["de","ja","no",true,true,false,"deepl","ctx",true])", false},
      {"array with a nested value", R"(["de",["ja"],false,true,true,false,"deepl","ctx",true])", false},
      {"array of ten in file order", R"(["en","general",true,false,false,true,true,"openai","",false])", false},
  };
  for (const auto& c : cases) {
    const auto read = AppSettings::from_json_str(c.text);
    // The error is asked for only when there is no value, since a successful result holds none.
    EXPECT_EQ(read.has_value(), c.accepted) << c.name << ": " << (read ? "" : read.error().message());
    if (read) {
      EXPECT_EQ(read->target_language, "de") << c.name;
      EXPECT_EQ(read->translation_context, "ctx") << c.name;
      EXPECT_TRUE(read->subtitle_mode) << c.name;
      // Holds even for the rows whose text gives scanner_hidden as false or as "no".
      EXPECT_TRUE(read->scanner_hidden) << c.name;
      EXPECT_FALSE(read->auth_token) << c.name;
    }
  }
}

TEST(UserSettingsJson, ReadsObjectAndArray) {
  // The last two members are unknown to UserSettings and must be skipped without an error,
  // scannerHidden included.
  const json object = {{"targetLanguage", "de"},    {"sourceLanguage", "ja"},        {"continuousMode", false},
                       {"dualWindow", true},        {"scannerLocked", true},         {"emitImage", false},
                       {"translationProvider", "x"}, {"translationContext", "ctx"}, {"subtitleMode", true},
                       {"scannerHidden", false},    {"somethingElse", {1, 2}}};
  // Filled by position, in the same order as the array form below, so reordering the struct's
  // members affects both.
  const UserSettings expected{"de", "ja", false, true, true, false, "x", "ctx", true};
  EXPECT_EQ(UserSettings::deserialize_value(object).value(), expected);
  EXPECT_EQ(UserSettings::deserialize_value(json::parse(R"(["de","ja",false,true,true,false,"x","ctx",true])")).value(),
            expected);
}

TEST(UserSettingsJson, ErrorTextsWordForWord) {
  const json good = {{"targetLanguage", "de"},    {"sourceLanguage", "ja"},        {"continuousMode", false},
                     {"dualWindow", true},        {"scannerLocked", true},         {"emitImage", false},
                     {"translationProvider", "x"}, {"translationContext", "ctx"}, {"subtitleMode", true}};
  // Works on a fresh copy of the good object, so cases cannot influence each other. A discarded
  // value removes the member, and any other value replaces it.
  auto with = [&](std::initializer_list<std::pair<const char*, json>> changes) {
    json v = good;
    for (const auto& [name, value] : changes) {
      if (value.is_discarded()) v.erase(name);
      else v[name] = value;
    }
    return v;
  };
  // Null cannot serve as the removal mark because a member that is present but null is a case of
  // its own, with a different error.
  const json removed = json(json::value_t::discarded);
  // Only the first error is reported, so the order of checks shows. A json object is walked in
  // byte order of its names: continuousMode comes before targetLanguage, and its wrong type wins.
  // Missing members are looked for only after that walk, in declaration order, so targetLanguage
  // is named before subtitleMode. Arrays are read from the front: [1,"ja",false] fails on the type
  // of its first element before its short length matters.
  const struct {
    const char* name;
    json value;
    std::string error;
  } cases[] = {
      {"no subtitleMode", with({{"subtitleMode", removed}}), "missing field `subtitleMode`"},
      {"first missing in declaration order", with({{"subtitleMode", removed}, {"targetLanguage", removed}}),
       "missing field `targetLanguage`"},
      {"continuousMode as string true", with({{"continuousMode", "true"}}),
       "invalid type: string \"true\", expected a boolean"},
      {"byte order decides", with({{"targetLanguage", nullptr}, {"continuousMode", 1}}),
       "invalid type: integer `1`, expected a boolean"},
      {"wrong type before missing", with({{"targetLanguage", removed}, {"subtitleMode", 2.5}}),
       "invalid type: floating point `2.5`, expected a boolean"},
      {"whole float", with({{"dualWindow", 3.0}}), "invalid type: floating point `3.0`, expected a boolean"},
      {"negative integer", with({{"emitImage", -7}}), "invalid type: integer `-7`, expected a boolean"},
      {"text as null", with({{"translationContext", nullptr}}), "invalid type: unit value, expected a string"},
      {"text as boolean", with({{"sourceLanguage", false}}), "invalid type: boolean `false`, expected a string"},
      {"text as array", with({{"translationProvider", json::array()}}), "invalid type: sequence, expected a string"},
      {"text as object", with({{"translationProvider", json::object()}}), "invalid type: map, expected a string"},
      {"string with a quote", with({{"scannerLocked", "a\"b"}}), "invalid type: string \"a\\\"b\", expected a boolean"},
      {"array of ten", json::parse(R"(["de","ja",false,true,true,false,"x","ctx",true,true])"),
       "invalid length 10, expected fewer elements in array"},
      {"array of eight", json::parse(R"(["de","ja",false,true,true,false,"x","ctx"])"),
       "invalid length 8, expected struct UserSettings with 9 elements"},
      {"empty array", json::array(), "invalid length 0, expected struct UserSettings with 9 elements"},
      {"array with a wrong type first", json::parse(R"([1,"ja",false])"), "invalid type: integer `1`, expected a string"},
      {"a string", "x", "invalid type: string \"x\", expected struct UserSettings"},
      {"null", nullptr, "invalid type: unit value, expected struct UserSettings"},
      {"a boolean", true, "invalid type: boolean `true`, expected struct UserSettings"},
  };
  for (const auto& c : cases) {
    const auto read = UserSettings::deserialize_value(c.value);
    // Stops the test here on an unexpected success, because the next line reads an error that
    // would not exist.
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::app_manager::settings_manager
