/*
 * Follows a settings change through SettingsManager to the places it must reach: the value in
 * memory, the waiting receivers, the settings file and the settings:updated event. The fixture
 * supplies a recording app, the environment and the path of the file. Saves are finished in the
 * background, so a test calls flush_saves, or lets the manager go out of scope, before it looks at
 * the disk. The set_ calls save and announce by themselves, while after the write_ calls the tests
 * use save_settings and emit_settings_updated where file or event matter.
 */
#include "core_shell/app_manager/settings_manager/settings_manager.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core_shell/support/shell_fixture.hpp"

namespace ulmaren_lib::core_shell::app_manager::settings_manager {
namespace {

using core_shell_test::read_file;
using core_shell_test::write_file;
using nlohmann::json;

using SettingsManagerTest = core_shell_test::ShellFixture;

TEST_F(SettingsManagerTest, EveryFlagSetterWritesSavesAnnouncesAndWakes) {
  // The name doubles as the JSON key looked up in the saved file, so it must match the serialized
  // member exactly.
  const struct {
    const char* name;
    std::function<void(SettingsManager&, bool)> set;
    std::function<bool(const AppSettings&)> get;
  } setters[] = {
      {"continuous_mode", &SettingsManager::set_continuous_mode, [](const AppSettings& s) { return s.continuous_mode; }},
      {"dual_window", &SettingsManager::set_dual_window, [](const AppSettings& s) { return s.dual_window; }},
      {"scanner_locked", &SettingsManager::set_scanner_locked, [](const AppSettings& s) { return s.scanner_locked; }},
      {"scanner_hidden", &SettingsManager::set_scanner_hidden, [](const AppSettings& s) { return s.scanner_hidden; }},
      {"emit_image", &SettingsManager::set_emit_image, [](const AppSettings& s) { return s.emit_image; }},
      {"subtitle_mode", &SettingsManager::set_subtitle_mode, [](const AppSettings& s) { return s.subtitle_mode; }},
  };
  SettingsManager manager(app);
  // The inner loop's list is built before its first pass, so both entries are the opposite of the
  // starting value: from false it is true, true, a flip and then a repeat.
  for (const auto& setter : setters) {
    // The flipped value, then the same value again: both count as a change.
    for (const bool value : {!setter.get(manager.get_settings()), !setter.get(manager.get_settings())}) {
      // Fresh receivers each pass, so has_changed can only report the call below. Two of them show
      // that every receiver is told.
      auto first = manager.settings_receiver();
      auto second = manager.settings_receiver();
      // The file read further down must come from this pass. The previous pass was flushed, so no
      // late save can put the old one back; a missing file is no error for remove.
      std::filesystem::remove(settings_path());
      app.clear_calls();
      setter.set(manager, value);
      EXPECT_EQ(setter.get(manager.get_settings()), value) << setter.name;
      EXPECT_TRUE(first.has_changed()) << setter.name;
      EXPECT_TRUE(second.has_changed()) << setter.name;
      manager.flush_saves();
      EXPECT_EQ(json::parse(read_file(settings_path()))[setter.name], value) << setter.name;
      const auto events = settings_events();
      ASSERT_EQ(events.size(), 1u) << setter.name;
      // Both sides are parsed, so member order and spacing do not matter here.
      EXPECT_EQ(json::parse(events[0]), json::parse(manager.get_settings().to_json_string().value())) << setter.name;
    }
  }
}

TEST_F(SettingsManagerTest, WaitingReceiverWakesOnceAndSeesTheLatestValue) {
  SettingsManager manager(app);
  auto receiver = manager.settings_receiver();
  core::runtime::Runtime runtime;
  // A waiter is woken by a change made from another thread.
  std::thread writer([&] {
    // The pause makes it likely that the receiver is already waiting. If the write came first,
    // changed() would still return, as the second wait below shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    manager.set_subtitle_mode(true);
  });
  // Must not be an ASSERT: returning early would destroy a joinable std::thread, which terminates
  // the program.
  EXPECT_TRUE(runtime.block_on(receiver.changed()));
  writer.join();
  // Three changes while the receiver is busy: one wake-up, the newest value.
  manager.write_target_language("de");
  manager.write_target_language("fr");
  manager.write_target_language("ja");
  EXPECT_TRUE(runtime.block_on(receiver.changed()));
  // Reading this way also marks the value as seen, so the two skipped values leave no change
  // pending.
  EXPECT_EQ(receiver.borrow_and_update().target_language, "ja");
  EXPECT_FALSE(receiver.has_changed());
}

TEST_F(SettingsManagerTest, LoadedFileStartsWithTheScannerHidden) {
  AppSettings saved;
  // Saved as false, so the true expected below cannot have come from the file.
  saved.scanner_hidden = false;
  saved.target_language = "de";
  // The file has to exist before the manager is constructed, because that is when it is loaded.
  write_file(settings_path(), saved.to_pretty_json_string().value());
  SettingsManager manager(app);
  EXPECT_TRUE(manager.get_settings().scanner_hidden);
  EXPECT_EQ(manager.get_settings().target_language, "de");
  // A new receiver takes the loaded value as already seen; only later changes wake it.
  EXPECT_FALSE(manager.settings_receiver().has_changed());
}

TEST_F(SettingsManagerTest, TokenNeverReachesFileEventOrLog) {
  // Captures from the lowest level and starts before the manager exists, so messages from its
  // construction are searched too.
  base::log::ScopedCapture log("trace");
  SettingsManager manager(app);
  manager.write_auth_token("tok-SECRET-123");
  save_settings(manager);
  emit_settings_updated(manager);
  manager.flush_saves();
  const std::string with_token = read_file(settings_path());
  manager.write_auth_token(std::nullopt);
  save_settings(manager);
  emit_settings_updated(manager);
  manager.flush_saves();
  EXPECT_EQ(read_file(settings_path()), with_token);  // the token changes nothing in the file
  for (const auto& payload : settings_events()) EXPECT_EQ(payload.find("SECRET"), std::string::npos) << payload;
  // Both saved files were found equal, so searching one copy covers the other.
  EXPECT_EQ(with_token.find("SECRET"), std::string::npos);
  const auto traces = log.with_message("emitting settings:updated");
  // One trace for each emit_settings_updated call; writing the token and saving add none.
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].target, "settings_state");
  std::vector<std::string> names;
  for (const auto& f : traces[0].fields) names.push_back(f.name);
  // The exact list in order: a field added to this trace must be added here as well, and it must
  // never be the token.
  EXPECT_EQ(names, (std::vector<std::string>{"dual_window", "scanner_locked", "scanner_hidden", "continuous_mode",
                                             "target_language", "emit_image"}));
  for (const auto& event : log.events()) {
    EXPECT_EQ(event.message.find("SECRET"), std::string::npos);
    for (const auto& f : event.fields) EXPECT_EQ(f.value.find("SECRET"), std::string::npos);
  }
}

TEST_F(SettingsManagerTest, ApplySettingsKeepsScannerHiddenAndTokenAndAnnouncesOnce) {
  SettingsManager manager(app);
  // A loaded manager starts with the scanner hidden, so false is the value that would be lost if
  // apply_settings reset it.
  manager.set_scanner_hidden(false);
  manager.write_auth_token("token");
  // Taken after the two changes above, so only apply_settings can mark it as changed.
  auto receiver = manager.settings_receiver();
  app.clear_calls();
  // The values are positional, so a member added or moved in UserSettings shifts them; the checks
  // below tie "de" to target_language and "ctx" to translation_context.
  const UserSettings user{"de", "ja", false, true, true, false, "deepl", "ctx", true};
  manager.apply_settings(user);
  const AppSettings now = manager.get_settings();
  EXPECT_FALSE(now.scanner_hidden);
  EXPECT_EQ(now.auth_token, "token");
  EXPECT_EQ(now.target_language, "de");
  EXPECT_EQ(now.translation_context, "ctx");
  EXPECT_TRUE(now.dual_window);
  // Nine values are applied in one go and give one event, not one for each member.
  EXPECT_EQ(settings_events().size(), 1u);
  manager.flush_saves();
  EXPECT_EQ(read_file(settings_path()), now.to_pretty_json_string().value());
  EXPECT_TRUE(receiver.has_changed());
  // The same values again still save and announce.
  manager.apply_settings(user);
  EXPECT_EQ(settings_events().size(), 2u);
}

TEST_F(SettingsManagerTest, ClearLocalSettingsResetsDropsTheTokenAndDeletesTheFile) {
  SettingsManager manager(app);
  manager.apply_settings(UserSettings{"de", "ja", false, true, true, false, "deepl", "ctx", true});
  manager.set_scanner_hidden(false);
  manager.write_auth_token("token");
  manager.flush_saves();
  // Without this the later check for a missing file could pass because it was never written.
  ASSERT_TRUE(std::filesystem::exists(settings_path()));
  auto receiver = manager.settings_receiver();
  app.clear_calls();
  manager.clear_local_settings();
  EXPECT_EQ(manager.get_settings(), AppSettings{});
  // The deletion is queued like a save, so it must be flushed before looking.
  manager.flush_saves();
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_TRUE(receiver.has_changed());
  ASSERT_EQ(settings_events().size(), 1u);
  EXPECT_EQ(json::parse(settings_events()[0]), json::parse(AppSettings{}.to_json_string().value()));

  // Again with no file, and with no config home at all: no failure, still reset and announced.
  manager.clear_local_settings();
  env.unset("XDG_CONFIG_HOME");
  env.unset("HOME");
  manager.clear_local_settings();
  // Counted since clear_calls: one event from the first clearing and one from each of the two
  // after it.
  EXPECT_EQ(settings_events().size(), 3u);
}

// A burst of changes (a page calling a setter in a loop) waits for no disk write: the saves coalesce,
// and the file ends with the last value, also when the program ends right after the burst.
TEST_F(SettingsManagerTest, ABurstOfChangesEndsWithTheLastValueOnDisk) {
  {
    SettingsManager manager(app);
    for (int i = 0; i < 10000; ++i) {
      manager.write_translation_context("context " + std::to_string(i));
      save_settings(manager);
    }
    manager.flush_saves();
    EXPECT_EQ(read_settings_file(settings_path()).translation_context, "context 9999");
    // The last round has i = 999, which is odd, so the flag ends as false.
    for (int i = 0; i < 1000; ++i) manager.set_subtitle_mode(i % 2 == 0);
    manager.write_translation_context("the last one");
    save_settings(manager);
    // The manager goes away at once, as at the end of the program.
  }
  // The manager's destructor has run by now and must have finished the pending saves, since
  // nothing flushed them.
  const AppSettings saved = read_settings_file(settings_path());
  EXPECT_EQ(saved.translation_context, "the last one");
  EXPECT_FALSE(saved.subtitle_mode);
  // A deletion keeps its place among the saves: nothing pending brings the file back.
  {
    SettingsManager manager(app);
    // A hundred saves are requested right before the deletion, so one written after it would leave
    // a file behind.
    for (int i = 0; i < 100; ++i) manager.set_dual_window(i % 2 == 0);
    manager.clear_local_settings();
  }
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::app_manager::settings_manager
