#include "platform/event_subscriptions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using Labels = std::vector<std::string>;

class LevelEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    subscriptions.add("Results", 1, "pipeline-running");
    subscriptions.add("Results", 2, "pipeline-running");  // a second store of the same page
    subscriptions.add("Scanner", 3, "pipeline-running");
    subscriptions.add("Options", 4, "settings:updated");
  }
  EventSubscriptions subscriptions;
};

TEST_F(LevelEvents, APageGetsEachChangeOnceAndNoRepeat) {
  const struct {
    const char* payload;
    Labels receivers;
  } steps[] = {
      {"true", {"Results", "Scanner"}},  // nothing received yet
      {"false", {"Results", "Scanner"}},
      {"false", {}},
      {"false", {}},
      {"true", {"Results", "Scanner"}},
      {"true", {}},
  };
  for (const auto& step : steps)
    EXPECT_EQ(subscriptions.level_receivers("pipeline-running", step.payload), step.receivers) << step.payload;
  EXPECT_EQ(subscriptions.level_receivers("unheard", "1"), Labels{});
}

TEST_F(LevelEvents, APageThatListensAgainGetsTheNextValueWhateverItIs) {
  ASSERT_EQ(subscriptions.level_receivers("pipeline-running", "false"), (Labels{"Results", "Scanner"}));
  // The Scanner page reloaded: its new document listens afresh.
  subscriptions.add("Scanner", 5, "pipeline-running");
  EXPECT_EQ(subscriptions.level_receivers("pipeline-running", "false"), Labels{"Scanner"});
  EXPECT_EQ(subscriptions.level_receivers("pipeline-running", "false"), Labels{});
  // A page that starts listening gets the value the others already have.
  subscriptions.add("Login", 6, "pipeline-running");
  EXPECT_EQ(subscriptions.level_receivers("pipeline-running", "false"), Labels{"Login"});
}

TEST_F(LevelEvents, AValueSentByAnotherPathIsNotTakenForKnown) {
  ASSERT_EQ(subscriptions.level_receivers("pipeline-running", "false"), (Labels{"Results", "Scanner"}));
  subscriptions.forget_level("settings:updated");
  EXPECT_EQ(subscriptions.level_receivers("pipeline-running", "false"), Labels{});
  subscriptions.forget_level("pipeline-running");  // e.g. a page emitted the event itself
  EXPECT_EQ(subscriptions.level_receivers("pipeline-running", "false"), (Labels{"Results", "Scanner"}));
}

}  // namespace
}  // namespace platform
