/*
 * Runs TokenResponse::from_json over a table of accepted bodies and a table of refused ones, then
 * compares the exact text that GoogleSignInResult::to_json writes. The accepted bodies come in two
 * shapes, a JSON object with named members and an array of four positional values, and both fill
 * the same struct. The tests share no state, and each row prints its body when it fails.
 */
#include "core_shell/google_auth/token_response.hpp"

#include <gtest/gtest.h>

namespace {

using ulmaren_lib::core_shell::google_auth::GoogleSignInResult;
using ulmaren_lib::core_shell::google_auth::TokenResponse;

TEST(TokenResponse, AcceptedBodies) {
  struct Case {
    const char* body;
    TokenResponse expected;
  };
  const Case cases[] = {
      {R"({})", {}},
      {R"( {"access_token":"at","expires_in":3599,"token_type":"Bearer"} )", {"at", {}, {}, {}}},
      {R"({"access_token":"at","id_token":"it","scope":["a",{"b":null}],"x":{"y":[1,2]}})", {"at", "it", {}, {}}},
      {R"({"error":"invalid_grant","error_description":"Bad Request"})", {{}, {}, "invalid_grant", "Bad Request"}},
      {R"({"id_token":null,"error":"invalid_client"})", {{}, {}, "invalid_client", {}}},
      {R"({"access_token":"a\u00e9\n\"q\""})", {"a\xC3\xA9\n\"q\"", {}, {}, {}}},
      {R"(["at","it",null,null])", {"at", "it", {}, {}}},
      {"\r\n[null,null,\"e\",\"d\"]\t", {{}, {}, "e", "d"}},
  };
  for (const auto& c : cases) {
    const auto parsed = TokenResponse::from_json(c.body);
    // Has to be an ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << c.body << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.body;
  }
}

// A repeated name is refused even when the parser has no use for that member, as with "other".
TEST(TokenResponse, RefusedBodies) {
  const char* cases[] = {
      "",
      "   ",
      "<html><body>Internal Server Error</body></html>",
      "null",
      "42",
      R"("access_token")",
      R"({"access_token":"a","access_token":"b"})",  // a member twice
      R"({"other":1,"other":2})",
      R"({"access_token":"a"} x)",                   // trailing text
      R"({"access_token":"a"}{})",
      R"({"access_token":1})",                       // neither a string nor null
      R"({"error":true})",
      R"({"id_token":["x"]})",
      R"({"error_description":{"a":"b"}})",
      R"(["a","b",null])",                           // the array form needs exactly four values
      R"(["a","b",null,null,null])",
      R"(["a","b",1,null])",
      R"(["a",["b"],null,null])",
      R"({"access_token":"a")",
  };
  for (const char* body : cases) {
    EXPECT_FALSE(TokenResponse::from_json(body)) << body;
  }
}

// An empty optional is written as null, but an empty string stays "". The extra parentheses keep
// the commas inside the braces from splitting the macro's arguments.
TEST(GoogleSignInResult, CompactJsonInMemberOrder) {
  EXPECT_EQ((GoogleSignInResult{"it", "at"}.to_json()), R"({"oauthIdToken":"it","oauthAccessToken":"at"})");
  EXPECT_EQ((GoogleSignInResult{{}, "at"}.to_json()), R"({"oauthIdToken":null,"oauthAccessToken":"at"})");
  EXPECT_EQ((GoogleSignInResult{}.to_json()), R"({"oauthIdToken":null,"oauthAccessToken":null})");
  EXPECT_EQ((GoogleSignInResult{"a\"b\\c\n", ""}.to_json()), R"({"oauthIdToken":"a\"b\\c\n","oauthAccessToken":""})");
}

}  // namespace
