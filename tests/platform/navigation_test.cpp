#include "platform/navigation.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Navigation, OwnPagesAreTheAppSchemeOnLocalhostOnly) {
  struct Case {
    const char* url;
    bool own;
  };
  const Case cases[] = {
      {"app://localhost/index.html#/options", true},
      {"app://localhost/", true},
      {"app://localhost", true},
      {"APP://LocalHost/index.html", true},
      {"app://localhost?x=1", true},
      {"app://localhost.evil.example/index.html", false},
      {"app://localhost@evil.example/index.html", false},
      {"app://localhost:8080/index.html", false},
      {"app://evil.example/index.html", false},
      {"app:/localhost/index.html", false},
      {"apps://localhost/", false},
      {"https://localhost/", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"data:text/html,<p>hi", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.url), c.own) << c.url;
}

TEST(Navigation, DecisionsForLinksRedirectsScriptsAndFrames) {
  using enum NavigationDecision;
  struct Case {
    const char* what;
    NavigationRequest request;
    NavigationDecision decision;
  };
  const auto link = [](const char* url) {
    return NavigationRequest{.url = url, .link_click = true, .primary_button = true};
  };
  const auto blank = [&](const char* url) {
    auto r = link(url);
    r.new_window = true;
    return r;
  };
  auto ctrl_click = link("https://example.com/");
  ctrl_click.ctrl_or_shift = true;
  auto alt_blank = blank("https://example.com/");
  alt_blank.alt_or_super = true;
  auto middle_blank = blank("https://example.com/");
  middle_blank.primary_button = false;
  const Case cases[] = {
      {"our route", {.url = "app://localhost/index.html#/login"}, Allow},
      {"a link within our pages", link("app://localhost/index.html#/options"), Allow},
      {"plain link elsewhere", link("https://example.com/"), Refuse},
      {"window.location elsewhere", {.url = "http://127.0.0.1:9/"}, Refuse},
      {"redirect elsewhere", {.url = "https://evil.example/"}, Refuse},
      {"blank document", {.url = "about:blank"}, Refuse},
      {"data document", {.url = "data:text/html,<script>1</script>"}, Refuse},
      {"blank-target web link", blank("https://example.com/a?b#c"), OpenInBrowser},
      {"blank-target http link", blank("http://example.com/"), OpenInBrowser},
      {"blank-target mail link", blank("mailto:someone@example.com"), OpenInBrowser},
      {"blank-target phone link", blank("tel:+4912345"), OpenInBrowser},
      {"ctrl-click web link", ctrl_click, OpenInBrowser},
      {"blank-target file link", blank("file:///etc/passwd"), Refuse},
      {"blank-target script link", blank("javascript:alert(1)"), Refuse},
      {"blank-target custom scheme", blank("ms-settings:display"), Refuse},
      {"blank-target own page", blank("app://localhost/index.html"), Refuse},
      {"alt with the click", alt_blank, Refuse},
      {"not the primary button", middle_blank, Refuse},
      {"window.open by script", {.url = "https://example.com/", .new_window = true}, Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.request), c.decision) << c.what;
}

// A development build asked to show the development server's pages: that origin exactly, and no
// longer the embedded one.
TEST(Navigation, DevelopmentPagesAreTheDevelopmentServerOnly) {
  constexpr auto kDev = PageSource::DevelopmentServer;
  struct Case {
    const char* url;
    bool own;
  };
  const Case cases[] = {
      {"http://localhost:1420/index.html#/options", true},
      {"http://LOCALHOST:1420", true},
      {"http://localhost:1420?x", true},
      {"http://localhost:14200/index.html", false},
      {"http://localhost:1421/index.html", false},
      {"http://localhost/index.html", false},
      {"https://localhost:1420/index.html", false},
      {"http://localhost:1420@evil.example/", false},
      {"http://127.0.0.1:1420/index.html", false},
      {"app://localhost/index.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.url, kDev), c.own) << c.url;
  EXPECT_EQ(decide_navigation({.url = "http://localhost:1420/index.html#/login"}, kDev), NavigationDecision::Allow);
  EXPECT_EQ(decide_navigation({.url = "http://localhost:1420/index.html#/login"}), NavigationDecision::Refuse);
  EXPECT_EQ(page_url("index.html#/options", kDev), "http://localhost:1420/index.html#/options");
  EXPECT_EQ(page_url("index.html#/options"), "app://localhost/index.html#/options");
}

}  // namespace
}  // namespace platform
