#include "core_shell/app_manager/settings_manager/settings_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core_shell/app_manager/settings_manager/settings_manager.hpp"
#include "core_shell/support/shell_fixture.hpp"

namespace ulmaren_lib::core_shell::app_manager::settings_manager {
namespace {

using core_shell_test::read_file;
using core_shell_test::ShellFixture;
using core_shell_test::TempDir;
using core_shell_test::write_file;

using SettingsStore = ShellFixture;

TEST_F(SettingsStore, PathIsInTheApplicationFolderOfTheConfigHome) {
  EXPECT_EQ(settings_file_path(app), settings_path());
  env.unset("XDG_CONFIG_HOME");
  env.set("HOME", "/home/someone");
  EXPECT_EQ(settings_file_path(app), std::filesystem::path("/home/someone/.config/com.dalvet.ulmaren/settings.json"));
  env.set("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(settings_file_path(app), std::filesystem::path("/home/someone/.config/com.dalvet.ulmaren/settings.json"));
  env.unset("XDG_CONFIG_HOME");
  env.unset("HOME");
  EXPECT_EQ(settings_file_path(app), std::nullopt);
  EXPECT_EQ(load_settings(app), AppSettings{});
}

TEST_F(SettingsStore, NoFileGivesDefaultsAndTheFirstSaveWritesTheFileForm) {
  EXPECT_EQ(load_settings(app), AppSettings{});
  SettingsManager manager(app);
  manager.set_dual_window(true);
  manager.flush_saves();
  const std::string text = read_file(settings_path());
  AppSettings expected;
  expected.dual_window = true;
  EXPECT_EQ(text, expected.to_pretty_json_string().value());
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(settings_path().parent_path()), {}), 1);
}

TEST_F(SettingsStore, UnreadableFilesGiveTheDefaults) {
  const auto path = settings_path();
  const std::string good = R"({"target_language":"de","source_language":"ja","continuous_mode":false,)"
                           R"("dual_window":true,"scanner_locked":true,"emit_image":false,)"
                           R"("translation_provider":"deepl","translation_context":"","subtitle_mode":true})";
  write_file(path, good);
  ASSERT_EQ(load_settings(app).target_language, "de");  // the fixture itself is readable

  // Binary, not UTF-8 (inside a string), cut short.
  for (const std::string& bad : {std::string("\x00\x01\x02\xff", 4),
                                 std::string(good).replace(good.find("ja"), 2, "j\xff"), good.substr(0, 50)}) {
    write_file(path, bad);
    EXPECT_EQ(load_settings(app), AppSettings{});
  }

  // Huge: valid JSON followed by 100 MB of whitespace, in a sparse file. Not read at all.
  write_file(path, good);
  ASSERT_EQ(::truncate(path.c_str(), 100 * 1024 * 1024), 0);
  EXPECT_EQ(load_settings(app), AppSettings{});

  // A directory, and a FIFO (which must not block the start).
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(load_settings(app), AppSettings{});
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(load_settings(app), AppSettings{});
}

TEST_F(SettingsStore, SaveInterruptedBeforeTheRenameLeavesTheOldFileWhole) {
  SettingsManager manager(app);
  manager.write_target_language("de");
  save_settings(manager);
  manager.flush_saves();
  const std::string old_text = read_file(settings_path());

  AppSettings newer = manager.get_settings();
  newer.target_language = "fr";
  const std::string new_text = newer.to_pretty_json_string().value();
  // The process dies after writing half of the temporary file, and again after writing all of it.
  for (const std::string& partial : {new_text.substr(0, new_text.size() / 2), new_text}) {
    ASSERT_TRUE(write_temporary(settings_path(), partial));
    EXPECT_EQ(read_file(settings_path()), old_text);
    EXPECT_EQ(load_settings(app).target_language, "de");
  }
  // The next save goes through, and takes the dead saves' temporaries away.
  manager.write_target_language("fr");
  save_settings(manager);
  manager.flush_saves();
  EXPECT_EQ(read_file(settings_path()), new_text);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(settings_path().parent_path()), {}), 1);
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

// Saves killed before their rename (a kill -9 in a burst of changes) leave temporaries: they go at the
// next start and after the next save. Only those: a save still running (another instance's) keeps its
// temporary, and files of other names, links and folders stay.
TEST_F(SettingsStore, TemporariesOfKilledSavesAreRemovedAtStartAndAfterASave) {
  const auto folder = settings_path().parent_path();
  std::filesystem::create_directories(folder);
  TempDir elsewhere;
  write_file(elsewhere.path() / "target", "keep");
  const std::vector<std::string> others = {"settings.json.bak", "settings.json.abc1234", "settings.jsonXabc123",
                                           "other.json.abc123", "settings.json.ab-123", "settings.json.link00",
                                           "settings.json.dir000", "settings.json.backup"};
  for (const auto& name : others) {
    if (name == "settings.json.link00") std::filesystem::create_symlink(elsewhere.path() / "target", folder / name);
    else if (name == "settings.json.dir000") std::filesystem::create_directory(folder / name);
    else write_file(folder / name, "not ours");
  }
  const auto dead_save = [&](std::string_view bytes) {
    auto temporary = write_temporary(settings_path(), bytes);
    EXPECT_TRUE(temporary);
    return temporary ? temporary->path().filename().string() : std::string();
  };

  for (const bool at_start : {true, false}) {
    SCOPED_TRACE(at_start ? "at start" : "after a save");
    const std::string half = dead_save("{\n  \"target_");
    const std::string whole = dead_save(AppSettings{}.to_pretty_json_string().value());
    // Another instance's save in progress: its temporary is held until its rename.
    std::optional<Temporary> running = write_temporary(settings_path(), "{");
    ASSERT_TRUE(running);
    const std::string in_progress = running->path().filename().string();
    ASSERT_TRUE(std::filesystem::exists(folder / half));
    ASSERT_TRUE(std::filesystem::exists(folder / whole));

    SettingsManager manager(app);
    if (!at_start) manager.set_subtitle_mode(true);
    manager.flush_saves();
    std::vector<std::string> expected = others;
    expected.push_back(in_progress);
    if (!at_start) expected.emplace_back("settings.json");
    std::ranges::sort(expected);
    EXPECT_EQ(names_in(folder), expected);
    EXPECT_EQ(read_file(elsewhere.path() / "target"), "keep");

    // The other instance's save ends: its temporary becomes the file.
    ASSERT_TRUE(replace_with(std::move(*running), settings_path()));
    EXPECT_EQ(read_file(settings_path()), "{");
    std::filesystem::remove(settings_path());
  }
}

// Two instances of the program (one per display) save the same file at once. Every save must go
// through whole: a reader always finds a complete file, and in the end the file holds the last
// value of one of the writers.
TEST_F(SettingsStore, TwoProcessesSavingAtOnceLoseNoSave) {
  constexpr int kSaves = 300;
  const auto path = settings_path();
  std::vector<std::string> texts[2];
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kSaves; ++i) {
      AppSettings settings;
      settings.translation_context = "writer " + std::to_string(writer) + " save " + std::to_string(i);
      texts[writer].push_back(settings.to_pretty_json_string().value());
    }
  }
  ASSERT_TRUE(write_settings_file(path, texts[0][0]));

  pid_t writers[2];
  for (int writer = 0; writer < 2; ++writer) {
    writers[writer] = ::fork();
    ASSERT_GE(writers[writer], 0);
    if (writers[writer] == 0) {
      int lost = 0;
      for (const auto& text : texts[writer]) lost += write_settings_file(path, text) ? 0 : 1;
      ::_exit(lost == 0 ? 0 : 1);
    }
  }
  // Meanwhile every read finds one of the writers' files, whole.
  int running = 2;
  int statuses[2] = {0, 0};
  while (running > 0) {
    EXPECT_TRUE(read_settings_file(path).translation_context.starts_with("writer "));
    for (int writer = 0; writer < 2; ++writer) {
      if (writers[writer] != 0 && ::waitpid(writers[writer], &statuses[writer], WNOHANG) == writers[writer]) {
        writers[writer] = 0;
        --running;
      }
    }
  }
  for (const int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save was lost";
  const std::string last = read_settings_file(path).translation_context;
  EXPECT_TRUE(last == "writer 0 save 299" || last == "writer 1 save 299") << last;
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST_F(SettingsStore, TemporaryFileNeverFollowsALink) {
  TempDir elsewhere;
  const auto victim = elsewhere.path() / "victim";
  write_file(victim, "keep");
  std::filesystem::create_directories(settings_path().parent_path());
  std::filesystem::create_symlink(victim, settings_path().string() + ".tmp");
  SettingsManager manager(app);
  manager.set_emit_image(false);
  manager.flush_saves();
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(load_settings(app).emit_image);
}

TEST_F(SettingsStore, UnwritableFolderChangesNothingOnDiskButTheChangeStillHappens) {
  // A file where the application folder should be: neither the folder nor the file can be made.
  write_file(config.path() / "com.dalvet.ulmaren", "in the way");
  SettingsManager manager(app);
  auto receiver = manager.settings_receiver();
  manager.set_continuous_mode(false);
  manager.flush_saves();
  EXPECT_EQ(read_file(config.path() / "com.dalvet.ulmaren"), "in the way");
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_FALSE(manager.get_settings().continuous_mode);
  ASSERT_EQ(settings_events().size(), 1u);

  // A settings file that is a directory: the save fails quietly, the folder stays.
  std::filesystem::remove(config.path() / "com.dalvet.ulmaren");
  std::filesystem::create_directories(settings_path());
  manager.set_continuous_mode(true);
  manager.flush_saves();
  EXPECT_TRUE(std::filesystem::is_directory(settings_path()));
  EXPECT_EQ(settings_events().size(), 2u);
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::app_manager::settings_manager
