/*
 * Runs the application's start-up against a headless shell and checks what that shell recorded.
 * The fixture points the config and data homes at a fresh folder and installs the handlers; a test
 * then calls setup(), which registers the core as shell state, drives clicks, launches, shortcuts
 * or page calls, and reads the calls, events and window states back. The core applies settings on
 * its own thread, so a test that changes the token waits for the effect before it counts, and the
 * core is dropped before its shell is destroyed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app-config/app_context.hpp"
#include "base/log.hpp"
#include "core_shell/app_manager/app_manager.hpp"
#include "lib.hpp"
#include "logging.hpp"
#include "platform/headless/headless_app.hpp"
#include "temp_folder.hpp"

namespace ulmaren_lib {
namespace {

using core_shell::app_manager::AppManager;
using platform::ButtonState;
using platform::MouseButton;
using platform::TrayEvent;
using testing::ScopedEnv;
using testing::TempFolder;

// The headless shell with the application's windows and private config and data homes.
class StartUpTest : public ::testing::Test {
 protected:
  // Member order matters: the folder exists before the variables name it, and the variables are
  // set before the shell is built. Destruction runs backwards, so the shell goes first, then the
  // variables are restored, then the folder is deleted.
  TempFolder home{"start-up"};
  ScopedEnv config{"XDG_CONFIG_HOME", (home.path / "config").c_str()};
  ScopedEnv data{"XDG_DATA_HOME", (home.path / "data").c_str()};
  // Start-up points these three at its private temp folder, and the guards put the caller's values
  // back afterwards. They come after `home`, whose path is derived from the system temp folder
  // while TMPDIR still has the caller's value.
  ScopedEnv temp{"TEMP", nullptr};
  ScopedEnv tmp{"TMP", nullptr};
  ScopedEnv tmpdir{"TMPDIR", nullptr};
  ScopedEnv filter{"ULMAREN_LOG", nullptr};
  platform::headless::HeadlessApp app{app_config::build_app_context()};

  // Handlers go in without setup(), so a test can also act on a shell that has no core yet.
  StartUpTest() { install_handlers(app); }
  // The core's tasks use the shell: the core goes first.
  ~StartUpTest() override { app.manage<AppManager>(nullptr); }

  // Counts exact matches in a snapshot of the recorded calls, so "Options.show" does not match a
  // longer entry.
  [[nodiscard]] std::size_t count(std::string_view entry) const {
    const auto calls = app.calls();
    return static_cast<std::size_t>(std::ranges::count(calls, entry));
  }
  [[nodiscard]] std::size_t settings_events() const {
    const auto events = app.emitted();
    return static_cast<std::size_t>(
        std::ranges::count_if(events, [](const auto& e) { return e.event == "settings:updated"; }));
  }
  // Writes the token and waits until the windows have taken the changed settings: the core applies
  // them on its own thread, and their calls must not land among the test's.
  void set_token(std::optional<std::string> token) {
    // A "Results.hide" left over from start-up would end the wait at once, so the record is
    // emptied before the write.
    app.clear_calls();
    app.state<AppManager>()->settings_manager()->write_auth_token(std::move(token));
    const auto applied = [&] { return count("Results.hide") > 0; };  // the last step, dual window off
    // The deadline turns a change that never arrives into a failure after ten seconds instead of a
    // hang.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!applied() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(applied()) << "the settings never reached the windows";
    app.clear_calls();
  }
};

TEST_F(StartUpTest, SetupBuildsEverythingInOrder) {
  ASSERT_TRUE(setup(app));
  ASSERT_NE(app.state<AppManager>(), nullptr);
  ASSERT_NE(app.state<logging::LogGuard>(), nullptr);
  EXPECT_TRUE(app.tray_built());
  const auto private_temp = (home.path / "data" / "ulmaren" / "tmp").string();
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) EXPECT_EQ(std::getenv(name), private_temp) << name;
  EXPECT_EQ(settings_events(), 1u);  // the settings as loaded, once
  EXPECT_FALSE(app.window_state("Scanner").value_or(platform::headless::WindowState{}).visible);

  const auto calls = app.calls();
  // Both searches run on one snapshot, so the two positions can be compared. Each must be found
  // first: a missing shortcut would give end(), which lies after the tray and would pass the order
  // check.
  const auto tray = std::ranges::find(calls, "build_tray");
  const auto shortcut = std::ranges::find(calls, "register_shortcut");
  ASSERT_NE(tray, calls.end());
  ASSERT_NE(shortcut, calls.end());
  EXPECT_LT(tray, shortcut);
}

TEST_F(StartUpTest, FilesAtRestAreTheUsersAloneWhateverTheUmask) {
  // Under 022, default creation modes would give folders 0755 and files 0644, so finding 0700 and
  // 0600 below shows that the modes were narrowed explicitly.
  const mode_t previous = ::umask(022);
  ASSERT_TRUE(setup(app));
  const auto& settings = app.state<AppManager>()->settings_manager();
  // A changed setting gives the core something to save, and the flush comes before the file is
  // examined.
  settings->set_dual_window(true);
  settings->flush_saves();
  ::umask(previous);
  // lstat does not follow links, so a symbolic link fails the type checks. A missing path yields
  // 0, which fails them too.
  const auto mode = [](const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0u;
  };
  const auto app_folder = home.path / "config" / "com.dalvet.ulmaren";
  for (const auto& folder : {home.path / "config", app_folder, home.path / "data" / "ulmaren",
                             home.path / "data" / "ulmaren" / "tmp"}) {
    EXPECT_TRUE(S_ISDIR(mode(folder))) << folder;
    EXPECT_EQ(mode(folder) & 0777, 0700u) << folder;
  }
  EXPECT_TRUE(S_ISREG(mode(app_folder / "settings.json")));
  EXPECT_EQ(mode(app_folder / "settings.json") & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app_folder), {}), 1);  // no temporary file left
}

TEST_F(StartUpTest, AFailingTempFolderEndsSetupBeforeTheCoreIsBuilt) {
  // The parent must exist because ofstream creates no folders. The plain file then blocks the
  // creation of "ulmaren/tmp" beneath it.
  std::filesystem::create_directories(home.path / "data");
  std::ofstream(home.path / "data" / "ulmaren") << "a file where the folder should be";
  const auto result = setup(app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_EQ(app.state<AppManager>(), nullptr);
  EXPECT_EQ(app.state<logging::LogGuard>(), nullptr);
  EXPECT_FALSE(app.tray_built());
}

TEST_F(StartUpTest, ACtrlNThatCannotBeRegisteredIsLoggedAndStartUpGoesOn) {
  // The fixture already holds this variable unset, so the inner guard returns it to unset when the
  // test ends.
  ScopedEnv warn("ULMAREN_LOG", "warn");
  base::log::ScopedCapture log("warn");
  // Must precede setup(), which makes the registration attempt.
  app.fail_shortcut_registration(platform::Error{"Ctrl+N is held by another client"});
  ASSERT_TRUE(setup(app));
  const auto warnings = log.with_message("Failed to register Ctrl+N global shortcut: Ctrl+N is held by another client");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "ulmaren_lib");
  EXPECT_EQ(warnings[0].level, base::log::Level::Warn);
  EXPECT_TRUE(app.tray_built());
}

TEST_F(StartUpTest, TrayClicksAndSecondLaunchesActOnlyWhileATokenIsHeld) {
  ASSERT_TRUE(setup(app));
  const auto left = [&](ButtonState state) { app.click_tray(TrayEvent{TrayEvent::Kind::Click, MouseButton::Left, state}); };

  set_token(std::nullopt);
  left(ButtonState::Down);
  left(ButtonState::Up);
  app.launch_again({{"ulmaren"}, "/"});
  // Start-up itself emits one such event, so a count of 0 relies on clear_calls() inside set_token
  // dropping recorded events as well as calls.
  EXPECT_EQ(settings_events(), 0u);
  EXPECT_EQ(count("Options.show"), 0u);

  // An empty token counts as signed in. Press and release both act.
  set_token("");
  left(ButtonState::Down);
  left(ButtonState::Up);
  EXPECT_EQ(settings_events(), 2u);
  EXPECT_EQ(count("Options.show"), 2u);
  EXPECT_TRUE(app.window_state("Options")->visible);

  // Other buttons and other events change nothing.
  app.clear_calls();
  app.click_tray(TrayEvent{TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Down});
  app.click_tray(TrayEvent{TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Down});
  app.click_tray(TrayEvent{TrayEvent::Kind::Enter, MouseButton::Left, ButtonState::Up});
  EXPECT_TRUE(app.calls().empty());

  app.launch_again({{"ulmaren", "--anything"}, "/elsewhere"});
  EXPECT_EQ(settings_events(), 1u);
  EXPECT_EQ(count("Options.show"), 1u);
  EXPECT_EQ(app.exit_code(), std::nullopt);
}

TEST_F(StartUpTest, ALaunchBeforeTheCoreIsRegisteredDoesNothing) {
  app.launch_again({{"ulmaren"}, "/"});
  on_tray_icon_event(app, TrayEvent{});
  on_shortcut(app, platform::ShortcutState::Pressed);
  EXPECT_TRUE(app.calls().empty());
  EXPECT_EQ(app.exit_code(), std::nullopt);
  // A command is answered with the state error.
  const auto reply = app.page_call("Options", "request_settings");
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().message.find("`appManager`"), std::string::npos) << reply.error().message;
}

// "Restart now" and closing Login end the loop; the process then starts again in place or ends at
// once. A burst of changes just before: when run() returns, the file holds the last one.
TEST_F(StartUpTest, HoweverTheLoopEndsTheLastChangeIsInTheFileWhenRunReturns) {
  // An empty exit_code marks the case that must ask for a restart; a number marks a plain exit.
  const struct {
    const char* name;
    std::function<void(platform::headless::HeadlessApp&)> end;
    std::optional<int> exit_code;
  } ends[] = {
      {"Restart now", [](auto& shell) { ASSERT_TRUE(shell.page_call("Options", "shell:process.restart")); },
       std::nullopt},
      {"closing Login",
       [](auto& shell) { (void)shell.inject_event("Login", platform::WindowEvent(platform::WindowEventKind::CloseRequested)); },
       0},
  };
  const auto settings_file = home.path / "config" / "com.dalvet.ulmaren" / "settings.json";
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    // Both cases share one config home, so the first case's file must not be there to satisfy the
    // second.
    std::filesystem::remove(settings_file);
    platform::headless::HeadlessApp shell{app_config::build_app_context()};
    install_handlers(shell);
    ASSERT_TRUE(setup(shell));
    std::string last;
    for (int i = 0; i < 200; ++i) {
      // The number keeps values distinct when the letter repeats: i = 0 and i = 26 both use 'a'
      // but end in "0" and "26". The last, i = 199, is 60,000 times 'r' followed by "199".
      last = std::string(60'000, static_cast<char>('a' + i % 26)) + std::to_string(i);
      ASSERT_TRUE(shell.page_call("Options", "set_translation_context", {{"context", last}}));
    }
    // The end is requested before the loop runs, so run() has to finish the pending save on its
    // way out.
    end.end(shell);
    EXPECT_EQ(shell.exit_code(), end.exit_code);
    EXPECT_EQ(shell.restart_requested(), !end.exit_code.has_value());
    (void)shell.run();
    std::ifstream in(settings_file);
    // With exceptions off, a missing or cut-off file parses to a discarded value, which is not an
    // object and fails the next check.
    const auto saved = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(saved.is_object()) << "no whole settings file";
    // Comparing with == keeps two strings of 60,003 characters out of the failure message.
    EXPECT_TRUE(saved.value("translation_context", "") == last) << "the last change is lost";
    shell.manage<AppManager>(nullptr);  // the core goes before the shell
  }
}

TEST_F(StartUpTest, CtrlNTogglesTheOverlayOnPressOnly) {
  ASSERT_TRUE(setup(app));
  // One monitor with the cursor inside it, at 10,10 of 1920 by 1080, fixes the screen layout
  // before the overlay is shown.
  app.set_monitors({platform::Monitor{"primary", {0, 0}, {1920, 1080}, 1.0}});
  app.set_cursor({10, 10});
  app.press_shortcut(platform::ShortcutState::Pressed);
  EXPECT_TRUE(app.window_state("Overlay")->visible);
  EXPECT_TRUE(app.window_state("Overlay")->fullscreen);
  // If the release toggled too, one full keystroke would show the overlay and hide it again.
  app.press_shortcut(platform::ShortcutState::Released);
  EXPECT_TRUE(app.window_state("Overlay")->visible);
  app.press_shortcut(platform::ShortcutState::Pressed);
  EXPECT_FALSE(app.window_state("Overlay")->visible);
}

}  // namespace
}  // namespace ulmaren_lib
