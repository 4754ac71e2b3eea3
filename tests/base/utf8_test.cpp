/*
 * Checks splitting at Unicode white space and decoding of the characters at both ends of a string.
 * Each row gives UTF-8 text, mostly as raw bytes, with the words or code points wanted.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8SplitWhiteSpace, RunsOfAnyUnicodeWhiteSpaceSeparateLikeOne) {
  using Words = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Words words;
  };
  // Leading, trailing and repeated white space yields no empty words, so a blank text gives an
  // empty list.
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

TEST(Utf8EndCharacters, DecodeTheFirstAndLastCharacterOfAnyLength) {
  struct Case {
    std::string_view text;
    char32_t first, last;
  };
  // Empty text gives 0 for both ends, and a single character is both first and last. The rows use
  // characters of one to four bytes, so finding the last one means going back to its lead byte.
  const Case cases[] = {
      {"", 0, 0},
      {"a", U'a', U'a'},
      {"\xC3\xA9t\xC3\xA9", U'\u00E9', U'\u00E9'},
      {"\xE6\xB0\xB4\xEF\xBC\x8C", U'\u6C34', U'\uFF0C'},
      {"\xF0\x9F\x98\x80x\xF0\x9F\x98\x81", U'\U0001F600', U'\U0001F601'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::utf8::first_character(c.text), c.first) << c.text;
    EXPECT_EQ(base::utf8::last_character(c.text), c.last) << c.text;
  }
}
