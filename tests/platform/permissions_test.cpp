#include "platform/permissions.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Permissions, GlobMatching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"https://*", "https://example.com/a?b", true}, {"https://*", "https://", true},
      {"https://*", "http://example.com", false},     {"http://*", "https://example.com", false},
      {"mailto:*", "mailto:a@b.c", true},             {"tel:*", "tel:+4912345", true},
      {"tel:*", "xtel:1", false},                     {"*", "", true},
      {"a*b*c", "axxbyyc", true},                     {"a*b*c", "axxbyy", false},
      {"", "", true},                                 {"", "a", false},
      {"*.js", "a.js.map", false},                    {"**a", "bba", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

TEST(Permissions, EveryOperationNameRoundTrips) {
  for (int i = 0; i <= static_cast<int>(ShellOp::GlobalShortcutUnregister); ++i) {
    const auto op = static_cast<ShellOp>(i);
    const auto name = shell_op_name(op);
    ASSERT_NE(name, "unknown") << i;
    EXPECT_EQ(parse_shell_op(name), op) << name;
  }
  EXPECT_EQ(parse_shell_op("window.Hide"), std::nullopt);
  EXPECT_EQ(parse_shell_op(""), std::nullopt);
}

TEST(Permissions, AccessFollowsTheWindowsOfEachSet) {
  const std::vector<PermissionSet> sets{
      {"main", {"A", "B"}, {ShellOp::WindowHide, ShellOp::EventListen}, {"https://*"}},
      {"extra", {"B"}, {ShellOp::ProcessRestart}, {"mailto:*"}},
  };
  struct Case {
    const char* label;
    ShellOp op;
    bool allowed;
  };
  const Case cases[] = {
      {"A", ShellOp::WindowHide, true},      {"B", ShellOp::EventListen, true},  {"B", ShellOp::ProcessRestart, true},
      {"A", ShellOp::ProcessRestart, false}, {"C", ShellOp::WindowHide, false},  {"a", ShellOp::WindowHide, false},
      {"A", ShellOp::ProcessExit, false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_access(sets, c.label, c.op).has_value(), c.allowed) << c.label;
  const auto refused = check_access(sets, "C", ShellOp::EventListen);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "shell operation event.listen not allowed on window 'C'");

  EXPECT_TRUE(check_opener_url(sets, "A", "https://x"));
  EXPECT_FALSE(check_opener_url(sets, "A", "mailto:x"));  // that scope belongs to B only
  EXPECT_TRUE(check_opener_url(sets, "B", "mailto:x"));
  EXPECT_FALSE(check_opener_url(sets, "A", "https://x y"));  // no spaces or control characters
  EXPECT_FALSE(check_opener_url(sets, "A", "https://x\n"));
  EXPECT_FALSE(check_opener_url(sets, "C", "https://x"));
}

}  // namespace
}  // namespace platform
