#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8SplitWhiteSpace, RunsOfAnyUnicodeWhiteSpaceSeparateLikeOne) {
  using Words = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"GET /?a=1 HTTP/1.1", {"GET", "/?a=1", "HTTP/1.1"}},
      {"  GET\t\t/x  ", {"GET", "/x"}},
      {"GET\xC2\xA0/x", {"GET", "/x"}},               // U+00A0
      {"GET\xE3\x80\x80\xE2\x80\x83/x", {"GET", "/x"}},  // U+3000 then U+2003
      {"\xC3\xA9t\xC3\xA9 x", {"\xC3\xA9t\xC3\xA9", "x"}},
      {"a\xEF\xBF\xBD" "b c", {"a\xEF\xBF\xBD" "b", "c"}},  // U+FFFD is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::utf8::split_white_space(c.text), c.words) << c.text;
  }
}

}  // namespace
