/*
 * These tests drive the settings commands as a page would, through the app's command handler and a
 * real settings manager, and then check the three places a change can show. A call goes from
 * page_call to invoke_handler and on to the manager, whose state is read in memory, from the saved
 * file and from the recorded events. Refused changes must leave all three as they were, while
 * accepted ones must load back from the file unchanged. Saves have to be flushed before the file
 * is read, which saved() does.
 */
#include "core_shell/commands/setting_args.hpp"

#include <gtest/gtest.h>

#include "common/test_data.hpp"
#include "core_shell/app_manager/app_manager.hpp"
#include "core_shell/commands/invoke_handler.hpp"
#include "core_shell/support/shell_fixture.hpp"

namespace ulmaren_lib::core_shell::commands {
namespace {

using app_manager::AppManager;
using app_manager::settings_manager::AppSettings;
using app_manager::settings_manager::kMaxSettingTextBytes;
using app_manager::settings_manager::read_settings_file;
using nlohmann::json;

class SettingsCommandsTest : public core_shell_test::ShellFixture {
 protected:
  // The handler captures this, so it may run only while the fixture lives. The manager is
  // registered under its type as well as kept here, so the tests can look behind the commands at
  // its state.
  SettingsCommandsTest() {
    app.set_command_handler([this](platform::CommandCall call) { return invoke_handler(app, std::move(call)); });
    manager = std::make_shared<AppManager>(app, test_support::resources_dir());
    app.manage<AppManager>(manager);
  }
  // The app's registration is cleared before the fixture gives up its own pointer, so the
  // fixture's reference is not dropped while the app still has the manager registered.
  ~SettingsCommandsTest() override {
    app.manage<AppManager>(nullptr);
    manager.reset();
  }
  // Reads the file itself rather than the manager's memory. Without the flush, a save still
  // pending would leave the previous content to be compared.
  [[nodiscard]] AppSettings saved() const {
    manager->settings_manager()->flush_saves();
    return read_settings_file(settings_path());
  }
  // Builds the camelCase record that apply_settings takes. The context has its own argument and
  // the other three texts share one, so a case can overfill either group alone.
  static json user_settings(const std::string& context, const std::string& others = "x") {
    return {{"targetLanguage", others},      {"sourceLanguage", others}, {"continuousMode", true},
            {"dualWindow", false},           {"scannerLocked", false},   {"emitImage", true},
            {"translationProvider", others}, {"translationContext", context}, {"subtitleMode", false}};
  }

  std::shared_ptr<AppManager> manager;
};

// A text longer than a setting may hold would make a file the next start cannot read (which then
// resets every setting): such a change is refused, and every change that is accepted loads again.
TEST_F(SettingsCommandsTest, TextsTooLongForTheFileAreRefusedAndEverySavedFileLoads) {
  const std::string longest(kMaxSettingTextBytes, 'c');
  ASSERT_TRUE(app.page_call("Options", "set_translation_context", {{"context", longest}}));
  EXPECT_EQ(saved().translation_context, longest);

  const std::string too_long = longest + "c";
  const std::string five_mib(5 * 1024 * 1024, 'c');
  const std::string limit = " is longer than the 65536 bytes a setting may hold";
  // The error must name the offending argument and, for apply_settings, the member inside it. In
  // the last row three texts are one byte too long, and the one reported is targetLanguage.
  const struct {
    const char* command;
    json args;
    std::string error;
  } refused[] = {
      {"set_translation_context", {{"context", too_long}},
       "invalid args `context` for command `set_translation_context`: text of 65537 bytes" + limit},
      {"set_translation_context", {{"context", five_mib}},
       "invalid args `context` for command `set_translation_context`: text of 5242880 bytes" + limit},
      {"set_target_language", {{"lang", too_long}},
       "invalid args `lang` for command `set_target_language`: text of 65537 bytes" + limit},
      {"set_source_language", {{"lang", too_long}},
       "invalid args `lang` for command `set_source_language`: text of 65537 bytes" + limit},
      {"set_translation_provider", {{"provider", too_long}},
       "invalid args `provider` for command `set_translation_provider`: text of 65537 bytes" + limit},
      {"apply_settings", {{"settings", user_settings(five_mib)}},
       "invalid args `settings` for command `apply_settings`: `translationContext`: text of 5242880 bytes" + limit},
      {"apply_settings", {{"settings", user_settings("", too_long)}},
       "invalid args `settings` for command `apply_settings`: `targetLanguage`: text of 65537 bytes" + limit},
  };
  // Taken after the accepted change, so the comparisons below also show that the context at the
  // limit survives each refusal.
  const AppSettings before = manager->settings_manager()->get_settings();
  const std::size_t events = settings_events().size();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.command);
    const auto reply = app.page_call("Options", c.command, c.args);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, c.error);
    EXPECT_EQ(manager->settings_manager()->get_settings(), before);
  }
  // A refusal is told to the caller alone: no event may reach the pages for a change that did not
  // happen.
  EXPECT_EQ(settings_events().size(), events);
  EXPECT_EQ(saved().translation_context, longest);

  // The worst file a page can make: four texts at the limit, every byte a control character that the
  // file writes as a six-byte escape. It still loads, whole.
  const std::string escaped(kMaxSettingTextBytes, '\x01');
  // Each text grows from 65536 to 393216 bytes in the file, about 1.5 MiB for the four, so the
  // limit on the file must allow for escapes and not just for the raw texts.
  ASSERT_TRUE(app.page_call("Options", "apply_settings", {{"settings", user_settings(escaped, escaped)}}));
  const AppSettings loaded = saved();
  EXPECT_EQ(loaded.translation_context, escaped);
  EXPECT_EQ(loaded.target_language, escaped);
  EXPECT_EQ(loaded.translation_provider, escaped);
}

// The pages receive the settings with their members in the record's order, byte for byte, both as the
// reply of request_settings and in settings:updated.
TEST_F(SettingsCommandsTest, SettingsReachThePagesInTheRecordsMemberOrder) {
  // A JSON object that sorts its keys would start with continuous_mode, so comparing whole strings
  // catches a lost order that comparing parsed values would miss.
  const std::string expected =
      R"({"target_language":"de","source_language":"general","continuous_mode":true,"dual_window":false,)"
      R"("scanner_locked":false,"scanner_hidden":true,"emit_image":true,"translation_provider":"openai",)"
      R"("translation_context":"a \"b\"\n","subtitle_mode":false})";
  ASSERT_TRUE(app.page_call("Options", "set_target_language", {{"lang", "de"}}));
  ASSERT_TRUE(app.page_call("Options", "set_translation_context", {{"context", "a \"b\"\n"}}));
  const auto reply = app.page_call_text("Options", "request_settings");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, expected);
  ASSERT_FALSE(settings_events().empty());
  EXPECT_EQ(settings_events().back(), expected);
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::commands
