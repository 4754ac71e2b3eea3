/*
 * Checks how the account address is derived from the translation service address, and what
 * deleting an account sends, refuses and reports. Most request cases point ULMAREN_URL at a local
 * scripted server, run the call to its end, then compare what the server recorded with the error's
 * message and chain. The address is not a parameter of delete_account, so the variable has to be
 * set before each call.
 */
#include "core_shell/account.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <future>

#include "common/loopback_server.hpp"
#include "core/support/env_guard.hpp"
#include "core/translate.hpp"

namespace {

using test_support::LoopbackServer;
using test_support::ScriptedReply;
using ulmaren_lib::core::runtime::Runtime;
using ulmaren_lib::core_shell::account_url;
using ulmaren_lib::core_shell::delete_account;

// The suffix counts only at the very end. "/translate/" ends in a slash, so nothing is removed and
// the join gives "//account"; "/v1/translatex" stays whole too.
TEST(AccountUrl, TrailingTranslateRemovedRepeatedlyThenAccount) {
  struct Case {
    const char* service_url;
    const char* account;
  };
  const Case cases[] = {
      {"https://svc.example/translate", "https://svc.example/account"},
      {"https://svc.example/api/translate/translate", "https://svc.example/api/account"},
      {"https://svc.example/translate/", "https://svc.example/translate//account"},
      {"https://svc.example", "https://svc.example/account"},
      {"https://svc.example/v1/translatex", "https://svc.example/v1/translatex/account"},
      {"/translate", "/account"},
      {"", "/account"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(account_url(c.service_url), c.account) << c.service_url;
  }
}

TEST(AccountUrl, BuiltInDefaultWhenUlmarenUrlIsAbsent) {
  core_test::EnvGuard env;
  env.unset("ULMAREN_URL");
  std::string expected(ulmaren_lib::core::translate::default_translation_service_url());
  // Everything from the last "/translate" on is replaced. If the default address lacked that part,
  // rfind would give npos and replace would throw, failing the test.
  expected.replace(expected.rfind("/translate"), std::string::npos, "/account");
  EXPECT_EQ(account_url(ulmaren_lib::core::translate::translation_service_url()), expected);
}

// Members are destroyed in reverse order, so the runtime goes before the environment guard.
class DeleteAccount : public ::testing::Test {
 protected:
  // Blocks until the task has finished, so callers can read the server's requests straight
  // afterwards. An absent token and an empty one stay distinct: the first is refused, the second
  // is sent.
  ulmaren_lib::core::AppResult<void> run(std::optional<std::string> token) {
    return runtime_.block_on(delete_account(std::move(token)));
  }
  core_test::EnvGuard env_;
  Runtime runtime_;
};

TEST_F(DeleteAccount, SendsOneDeleteWithTheBearerToken) {
  // One reply for each of the two calls. The 204 carries a body to show that a success ignores it.
  LoopbackServer service({ScriptedReply::with(204, "No Content", "ignored"), ScriptedReply::ok("")});
  env_.set("ULMAREN_URL", service.url("/translate/translate"));
  ASSERT_TRUE(run("tok-1"));
  ASSERT_TRUE(run(""));  // present but empty: sent as it is
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/account");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
  // nullopt means the header is absent, which differs from present but empty.
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer ");
}

TEST_F(DeleteAccount, StatusOutsideSuccessNamesStatusAndBodyPreview) {
  const std::string kToken = "eyJhbGciOiJub25lIn0.eyJ1c2VyX2lkIjoiUTdrMnBYIn0.Zm9vYmFy";
  // The last case sends back the first 30 characters of this copy: the 19 before the first dot,
  // the dot and 10 more. Redaction therefore has to ignore case and recognise a cut-off token.
  std::string lowered_token = kToken;
  std::ranges::transform(lowered_token, lowered_token.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Case {
    ScriptedReply reply;
    std::string message;
  };
  // The reason phrase comes from the status code, not from the server: 401 sent as "Whatever"
  // reads "Unauthorized". Bodies are trimmed, and 600 characters become 512 plus an ellipsis,
  // which is three bytes in UTF-8.
  const Case cases[] = {
      {ScriptedReply::with(401, "Whatever", ""), "delete account error 401 Unauthorized: "},
      {ScriptedReply::with(500, "Internal Server Error", std::string(600, 'x')),
       "delete account error 500 Internal Server Error: " + std::string(512, 'x') + "\xE2\x80\xA6"},
      {ScriptedReply::with(403, "Forbidden", "  {\"error\":\"nope\"}\n"), "delete account error 403 Forbidden: {\"error\":\"nope\"}"},
      {ScriptedReply::with(599, "Odd", "\xFF\xFE"), "delete account error 599 <unknown status code>: <non-utf8 body>"},
      {ScriptedReply::with(302, "Found", "").header("Location", "https://elsewhere.example/account"),
       "delete account error 302 Found: "},
      // A service that echoes the request's headers: the token never reaches the page.
      {ScriptedReply::with(400, "Bad Request", "got Authorization: Bearer " + kToken),
       "delete account error 400 Bad Request: got Authorization: Bearer <redacted>"},
      // Cut short and lower-cased, it goes all the same.
      {ScriptedReply::with(400, "Bad Request", "token " + lowered_token.substr(0, 30) + "... rejected"),
       "delete account error 400 Bad Request: token <redacted>... rejected"},
  };
  for (const auto& c : cases) {
    LoopbackServer service({c.reply});
    env_.set("ULMAREN_URL", service.url("/translate"));
    const auto result = run(kToken);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(result.error().chain().size(), 1u);
    // A single request also shows that no status is retried.
    EXPECT_EQ(service.requests().size(), 1u);
  }
}

TEST_F(DeleteAccount, RefusedBeforeAnythingIsSent) {
  // The scripted reply is a success, so a request that slipped through would make the call succeed
  // and show up in requests().
  LoopbackServer service({ScriptedReply::with(204, "No Content", "")});
  env_.set("ULMAREN_URL", service.url("/translate"));

  auto result = run(std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "not authenticated");

  result = run("tok\r\nX-Injected: 1");  // not a valid header value
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "delete account request failed");
  EXPECT_TRUE(service.requests().empty());

  // The token would travel in the clear, or the address is not absolute.
  for (const char* url : {"http://svc.example/translate", "", "svc.example/translate"}) {
    // An empty value is set rather than absent, so it must fail instead of falling back to the
    // built-in address.
    env_.set("ULMAREN_URL", url);
    result = run("tok");
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().message(), "delete account request failed") << url;
    EXPECT_EQ(result.error().chain().size(), 2u) << url;  // the client's reason beneath
  }
}

}  // namespace
