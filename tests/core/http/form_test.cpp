/*
 * Checks form encoding as HTML forms do it, first for single values, then for whole field lists.
 */
#include "core/http/form.hpp"

#include <gtest/gtest.h>

namespace {

using ulmaren_lib::core::http::form_urlencode;

TEST(FormUrlencode, HtmlFormRules) {
  struct Case {
    const char* value;
    const char* encoded;
  };
  // Encoding works per byte: the two bytes C3 A9 become %C3%A9. A literal plus must turn into %2B,
  // since a bare plus stands for a space.
  const Case cases[] = {
      {"", ""},
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b", "a+b"},
      {"~", "%7E"},
      {"+", "%2B"},
      {"&=%?#/:", "%26%3D%25%3F%23%2F%3A"},
      {"http://127.0.0.1:4711", "http%3A%2F%2F127.0.0.1%3A4711"},
      {"\xC3\xA9", "%C3%A9"},
      {"\n\x7F", "%0A%7F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_urlencode({{"k", c.value}}), std::string("k=") + c.encoded) << c.value;
  }
}

TEST(FormUrlencode, FieldsInOrderAndNamesEncodedToo) {
  EXPECT_EQ(form_urlencode({}), "");
  EXPECT_EQ(form_urlencode({{"code", "4/x y"}, {"a b", ""}, {"", "v"}}), "code=4%2Fx+y&a+b=&=v");
}

}  // namespace
