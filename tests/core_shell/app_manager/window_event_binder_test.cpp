#include "core_shell/app_manager/window_event_binder.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/log.hpp"
#include "core_shell/support/windows_fixture.hpp"

namespace ulmaren_lib::core_shell::app_manager {
namespace {

using core_shell_test::changes;
using core_shell_test::eventually;
using core_shell_test::read_file;
using nlohmann::json;
using platform::WindowEvent;
using platform::WindowEventKind;
using window_manager::WindowKind;

class WindowEvents : public core_shell_test::WindowsFixture {
 protected:
  void bind() {
    start();
    binding = bind_window_events(app, windows, settings, [this] { cancels.fetch_add(1); });
  }
  WindowEvent close(std::string_view label) { return app.inject_event(label, WindowEvent(WindowEventKind::CloseRequested)); }

  std::atomic<int> cancels{0};
  WindowEventBinding binding;
};

TEST_F(WindowEvents, ClosingResultsHidesItAndTurnsDualWindowOff) {
  bind();
  settings->set_scanner_hidden(false);
  settings->set_dual_window(true);
  ASSERT_TRUE(eventually([&] { return windows->state_store().current().is_visible(WindowKind::Results); }));
  app.clear_calls();
  EXPECT_TRUE(close("Results").close_prevented());
  EXPECT_FALSE(app.window_state("Results")->visible);
  EXPECT_FALSE(windows->state_store().current().is_visible(WindowKind::Results));
  EXPECT_FALSE(settings->get_settings().dual_window);
  settings->flush_saves();
  EXPECT_EQ(json::parse(read_file(settings_path()))["dual_window"], false);
  ASSERT_EQ(settings_events().size(), 1u);
  EXPECT_EQ(json::parse(settings_events()[0])["dual_window"], false);
  // The listener's pass that follows hides Results again and shows the scanner again.
  ASSERT_TRUE(eventually([&] {
    const auto calls = changes(app);
    return std::ranges::count(calls, "Results.hide") >= 3 && std::ranges::count(calls, "Scanner.show") >= 1;
  }));
}

TEST_F(WindowEvents, ClosingScannerHidesItMarksItNotReadyAndTurnsScannerHiddenOn) {
  bind();
  app.set_cursor({10, 10});
  windows->draw_scanner(100, 200, 300, 150);
  settings->set_scanner_hidden(false);
  ASSERT_TRUE(windows->state_store().current().scanner_ready);
  app.clear_calls();
  EXPECT_TRUE(close("Scanner").close_prevented());
  EXPECT_NE(app.get_window("Scanner"), nullptr);
  EXPECT_FALSE(app.window_state("Scanner")->visible);
  const auto states = windows->state_store().current();
  EXPECT_FALSE(states.scanner_ready);
  EXPECT_FALSE(states.is_visible(WindowKind::Scanner));
  EXPECT_TRUE(settings->get_settings().scanner_hidden);
  settings->flush_saves();
  EXPECT_EQ(json::parse(read_file(settings_path()))["scanner_hidden"], true);
  EXPECT_EQ(settings_events().size(), 1u);
  EXPECT_EQ(cancels.load(), 0);  // closing does not cancel a run in flight
}

TEST_F(WindowEvents, ClosingOptionsOrOverlayOnlyHidesIt) {
  bind();
  for (const char* label : {"Options", "Overlay"}) {
    windows->show_window(*window_manager::window_kind_of(label));
    app.clear_calls();
    EXPECT_TRUE(close(label).close_prevented()) << label;
    EXPECT_FALSE(app.window_state(label)->visible) << label;
    EXPECT_FALSE(windows->state_store().current().is_visible(*window_manager::window_kind_of(label))) << label;
    EXPECT_TRUE(settings_events().empty()) << label;
  }
  EXPECT_EQ(app.exit_code(), std::nullopt);  // the tray can bring them back and end the program
}

// Where the desktop shows no tray icon, nothing could bring Options back or end the program.
TEST_F(WindowEvents, ClosingOptionsWithoutATrayEndsTheProgram) {
  bind();
  app.set_tray_host_present(false);
  close("Overlay");
  EXPECT_EQ(app.exit_code(), std::nullopt);
  windows->show_window(WindowKind::Options);
  close("Options");
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(WindowEvents, HideFailureOnCloseIsLoggedAndTheWindowStillMarkedHidden) {
  base::log::ScopedCapture log;
  bind();
  windows->show_window(WindowKind::Options);
  app.fail("Options.hide", {"stuck"});
  EXPECT_TRUE(close("Options").close_prevented());
  const auto errors = log.with_message("failed to hide window on close");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(*errors[0].field_value("e"), "\"stuck\"");
  EXPECT_FALSE(windows->state_store().current().is_visible(WindowKind::Options));
}

TEST_F(WindowEvents, ClosingLoginEndsTheProgramWithCodeZero) {
  bind();
  EXPECT_TRUE(app.get_window("Login")->request_close());
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_EQ(app.get_window("Login"), nullptr);  // the close is not prevented
}

TEST_F(WindowEvents, UserMovesOfTheScannerCancelOurOwnPlacementDoesNot) {
  bind();
  app.set_cursor({10, 10});
  // Placing the scanner moves and resizes it: those events are ours.
  windows->draw_scanner(100, 200, 300, 150);
  ASSERT_EQ(app.window_state("Scanner")->position, (platform::PhysicalPosition{90, 166}));
  EXPECT_EQ(cancels.load(), 0);

  // The user drags it (a stream of moves), then resizes it; a later move back to the placed
  // position is the user's too.
  const struct {
    WindowEvent event;
    int cancels_after;
  } steps[] = {
      {WindowEvent(WindowEventKind::Moved, {95, 170}), 1},
      {WindowEvent(WindowEventKind::Moved, {120, 190}), 2},
      {WindowEvent(WindowEventKind::Resized, {}, {400, 300}), 3},
      {WindowEvent(WindowEventKind::Moved, {90, 166}), 4},
      {WindowEvent(WindowEventKind::Resized, {}, {305, 184}), 5},
      {WindowEvent(WindowEventKind::Focused), 5},
  };
  for (const auto& step : steps) {
    (void)app.inject_event("Scanner", step.event);
    EXPECT_EQ(cancels.load(), step.cancels_after);
  }
  // Moves and resizes of the other windows cancel nothing.
  for (const char* label : {"Results", "Options", "Overlay"}) {
    (void)app.inject_event(label, WindowEvent(WindowEventKind::Moved, {1, 2}));
    (void)app.inject_event(label, WindowEvent(WindowEventKind::Resized, {}, {3, 4}));
  }
  EXPECT_EQ(cancels.load(), 5);

}

TEST_F(WindowEvents, ResultsFollowsTheScannerWhenTheShellAppliesTheSizeLater) {
  bind();
  app.set_cursor({10, 10});
  // The shell takes the request but applies it later, as a window manager does.
  app.fail("Scanner.set_size", {"pending"});
  windows->draw_scanner(100, 200, 300, 150);
  EXPECT_EQ(changes(app, "Results.set_size"), (std::vector<std::string>{"Results.set_size 800 600"}));
  app.clear_calls();
  auto scanner = *app.window_state("Scanner");
  scanner.size = {305, 184};
  app.set_window_state("Scanner", scanner);
  (void)app.inject_event("Scanner", WindowEvent(WindowEventKind::Resized, {}, {305, 184}));
  EXPECT_EQ(changes(app, "Results.set_size"), (std::vector<std::string>{"Results.set_size 305 184"}));
  EXPECT_EQ(cancels.load(), 0);
  // A resize by the user is not followed (only the run is cancelled).
  app.clear_calls();
  (void)app.inject_event("Scanner", WindowEvent(WindowEventKind::Resized, {}, {500, 400}));
  EXPECT_TRUE(changes(app, "Results.set_size").empty());
  EXPECT_EQ(cancels.load(), 1);
}

TEST_F(WindowEvents, OnlyTheKnownLabelsGetHandlers) {
  auto context = app_config::build_app_context();
  platform::WindowConfig extra;
  extra.label = "scanner";  // labels are matched exactly
  context.windows.push_back(extra);
  platform::headless::HeadlessApp other(std::move(context));
  // Its own run time, gone before `other`: the managers' listener must not reach a destroyed application.
  core::runtime::Runtime other_runtime;
  auto other_settings = std::make_shared<settings_manager::SettingsManager>(other);
  auto other_windows =
      std::make_shared<window_manager::WindowManager>(other, other_settings->settings_receiver(), other_runtime);
  auto other_binding = bind_window_events(other, other_windows, other_settings, [this] { cancels.fetch_add(1); });
  EXPECT_FALSE(other.inject_event("scanner", WindowEvent(WindowEventKind::CloseRequested)).close_prevented());
  (void)other.inject_event("scanner", WindowEvent(WindowEventKind::Moved, {5, 5}));
  EXPECT_EQ(cancels.load(), 0);
  EXPECT_TRUE(other.inject_event("Results", WindowEvent(WindowEventKind::CloseRequested)).close_prevented());
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::app_manager
