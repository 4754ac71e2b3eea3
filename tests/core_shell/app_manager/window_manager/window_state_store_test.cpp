/*
 * Checks the store that records window visibility and scanner readiness. Marks go in through the
 * store or a copy of it, and come out as a snapshot from current(), as a change seen by a
 * receiver, and as a trace line.
 */
#include "core_shell/app_manager/window_manager/window_state_store.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace ulmaren_lib::core_shell::app_manager::window_manager {
namespace {

TEST(WindowStateStore, StartsEmptyAndNotReady) {
  const WindowStateStore store;
  const WindowStates states = store.current();
  EXPECT_TRUE(states.windows.empty());
  EXPECT_FALSE(states.scanner_ready);
  // A kind without an entry counts as not visible, so callers need not check for the entry first.
  for (const WindowKind kind : kWindowKinds) EXPECT_FALSE(states.is_visible(kind));
}

TEST(WindowStateStore, EveryMarkIsAChangeAndIsTraced) {
  // The filter lets trace level through for this target; the marks are logged at that level.
  base::log::ScopedCapture log("window_state=trace");
  const WindowStateStore store;
  auto receiver = store.receiver();
  const auto copies_share = store;  // a copy of the store writes the same channel

  store.mark_hidden(WindowKind::Results);  // never marked before: the entry is created hidden
  EXPECT_TRUE(receiver.has_changed());
  (void)receiver.borrow_and_update();
  // is_visible would be false without an entry too, so contains is what proves that one was
  // created.
  ASSERT_TRUE(store.current().windows.contains(WindowKind::Results));
  EXPECT_FALSE(store.current().is_visible(WindowKind::Results));

  copies_share.mark_visible(WindowKind::Overlay);
  const auto first = store.current().windows.at(WindowKind::Overlay).updated_at;
  (void)receiver.borrow_and_update();
  store.mark_visible(WindowKind::Overlay);  // the same value again still counts
  EXPECT_TRUE(receiver.has_changed());
  // Not strictly greater, as two quick marks may read the same clock value.
  EXPECT_GE(store.current().windows.at(WindowKind::Overlay).updated_at, first);

  store.mark_scanner_not_ready();
  // Visibility and readiness are separate: showing the scanner does not make it ready.
  store.mark_visible(WindowKind::Scanner);
  EXPECT_TRUE(store.current().is_visible(WindowKind::Scanner));
  EXPECT_FALSE(store.current().scanner_ready);
  store.mark_scanner_ready();

  const auto traces = log.with_message("window state updated");
  // One trace for each of the six marks above, the repeated one included.
  ASSERT_EQ(traces.size(), 6u);
  EXPECT_EQ(traces[0].target, "window_state");
  std::vector<std::pair<std::string, std::string>> last;
  for (const auto& f : traces.back().fields) last.emplace_back(f.name, f.value);
  EXPECT_EQ(last, (std::vector<std::pair<std::string, std::string>>{{"scanner_ready", "true"},
                                                                     {"overlay_visible", "true"},
                                                                     {"scanner_visible", "true"},
                                                                     {"results_visible", "false"},
                                                                     {"options_visible", "false"}}));
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
