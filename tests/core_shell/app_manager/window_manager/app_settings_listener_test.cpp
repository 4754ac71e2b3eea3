#include "core_shell/app_manager/window_manager/app_settings_listener.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "core_shell/support/windows_fixture.hpp"

namespace ulmaren_lib::core_shell::app_manager::window_manager {
namespace {

using core_shell_test::changes;
using core_shell_test::eventually;
using Strings = std::vector<std::string>;

class AppSettingsListener : public core_shell_test::WindowsFixture {
 protected:
  // The listener's wake-up is a short chain of handlers posted to the run time's one event thread:
  // some turns of that thread after a change, the listener has dealt with it.
  void let_the_listener_catch_up() {
    runtime.block_on([]() -> core::runtime::Task<void> {
      for (int turn = 0; turn < 8; ++turn)
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }());
  }
  bool saw(const std::string& call) const {
    const auto calls = changes(app);
    return std::ranges::find(calls, call) != calls.end();
  }
};

TEST_F(AppSettingsListener, AppliesOnceDuringConstruction) {
  // A saved file with the scanner shown and dual window on: the scanner still starts hidden.
  settings_manager::AppSettings saved;
  saved.scanner_hidden = false;
  saved.dual_window = true;
  core_shell_test::write_file(settings_path(), saved.to_pretty_json_string().value());
  start();
  EXPECT_EQ(changes(app), (Strings{"Scanner.hide", "Results.set_size 800 600", "Results.set_focus", "Results.show",
                                   "Scanner.set_edges_resizable true"}));
  const WindowStates states = windows->state_store().current();
  EXPECT_FALSE(states.is_visible(WindowKind::Scanner));
  EXPECT_TRUE(states.windows.contains(WindowKind::Scanner));
  EXPECT_TRUE(states.is_visible(WindowKind::Results));
}

TEST_F(AppSettingsListener, ReappliesBothRulesAfterEveryChangeWhateverChanged) {
  start();
  EXPECT_EQ(changes(app), (Strings{"Scanner.hide", "Results.hide", "Scanner.set_edges_resizable true"}));

  app.clear_calls();
  settings->set_scanner_hidden(false);
  ASSERT_TRUE(eventually([&] { return saw("Scanner.show"); }));
  EXPECT_TRUE(eventually([&] { return windows->state_store().current().is_visible(WindowKind::Scanner); }));

  // Only the target language changes: the scanner is shown and focused again, Results hidden again.
  ASSERT_TRUE(eventually([&] { return saw("Results.hide"); }));
  app.clear_calls();
  settings->write_target_language("de");
  ASSERT_TRUE(eventually([&] { return saw("Results.hide"); }));
  EXPECT_EQ(changes(app), (Strings{"Scanner.set_focus", "Scanner.show", "Results.hide", "Scanner.set_edges_resizable true"}));

  // Dual window: Results takes the scanner's outer size and is shown after the scanner.
  auto scanner = *app.window_state("Scanner");
  scanner.size = {640, 480};
  app.set_window_state("Scanner", scanner);
  app.clear_calls();
  settings->set_dual_window(true);
  ASSERT_TRUE(eventually([&] { return saw("Results.show"); }));
  EXPECT_EQ(changes(app, "Results."), (Strings{"Results.set_size 640 480", "Results.set_focus", "Results.show"}));
  EXPECT_TRUE(eventually([&] { return windows->state_store().current().is_visible(WindowKind::Results); }));
}

// A page calling a setter in a loop while the main thread is busy answering it: one application waits
// for the main thread, not one per change, and when it runs it applies the newest settings.
TEST_F(AppSettingsListener, ChangesMadeWhileAnApplicationWaitsAreAppliedByItWithTheNewestSettings) {
  start();
  app.hold_main_thread();
  for (int i = 0; i < 50; ++i) {
    settings->write_target_language("lang-" + std::to_string(i));
    let_the_listener_catch_up();
  }
  EXPECT_EQ(app.held_main_thread_work(), 1u);
  settings->set_scanner_hidden(false);
  let_the_listener_catch_up();
  EXPECT_EQ(app.held_main_thread_work(), 1u);

  app.clear_calls();
  app.release_main_thread();
  EXPECT_EQ(changes(app), (Strings{"Scanner.set_focus", "Scanner.show", "Results.hide", "Scanner.set_edges_resizable true"}));

  // A change made after it ran is applied again: none is lost.
  app.clear_calls();
  settings->set_scanner_hidden(true);
  ASSERT_TRUE(eventually([&] { return saw("Scanner.hide"); }));
}

// A locked scanner's region does not change: its edges resize nothing while it is locked.
TEST_F(AppSettingsListener, ALockedScannerCannotBeResizedByItsEdges) {
  start();
  EXPECT_TRUE(app.window_state("Scanner")->edges_resizable);
  settings->set_scanner_locked(true);
  ASSERT_TRUE(eventually([&] { return !app.window_state("Scanner")->edges_resizable; }));
  settings->set_scanner_locked(false);
  ASSERT_TRUE(eventually([&] { return app.window_state("Scanner")->edges_resizable; }));
}

TEST_F(AppSettingsListener, ResultsShownWhenTheScannerDoesNotExist) {
  base::log::ScopedCapture log;
  ASSERT_TRUE(app.get_window("Scanner")->request_close());  // nothing prevents it yet: destroyed
  ASSERT_EQ(app.get_window("Scanner"), nullptr);
  start();
  app.clear_calls();
  settings->set_dual_window(true);
  ASSERT_TRUE(eventually([&] { return windows->state_store().current().is_visible(WindowKind::Results); }));
  EXPECT_GE(log.with_message("resize_results_window: scanner window not found; cannot mirror geometry").size(), 1u);
}

TEST_F(AppSettingsListener, EndsWhenTheSettingsGoAway) {
  start();
  settings.reset();  // the channel closes; the task ends and lets go of its handles
  app.clear_calls();
  runtime.block_on([]() -> core::runtime::Task<void> { co_return; }());  // the task has seen the close
  EXPECT_TRUE(changes(app).empty());
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
