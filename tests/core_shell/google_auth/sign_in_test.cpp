#include "core_shell/google_auth/sign_in.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <thread>

#include "common/loopback_server.hpp"
#include "core/support/env_guard.hpp"
#include "core_shell/google_auth/browser_stand_in.hpp"
#include "core_shell/google_auth/callback_server.hpp"
#include "core_shell/google_auth/credentials.hpp"
#include "platform/headless/headless_app.hpp"

namespace {

using namespace std::chrono_literals;
using google_auth_test::browser_request;
using google_auth_test::Connection;
using test_support::LoopbackServer;
using test_support::ScriptedReply;
using ulmaren_lib::core::AppResult;
using ulmaren_lib::core::runtime::Runtime;
namespace ga = ulmaren_lib::core_shell::google_auth;

// Nothing connects to this address: the opener only takes it apart.
constexpr const char* kAuthEndpoint = "https://accounts.example/o/oauth2/v2/auth";
constexpr const char* kClientId = "client-1.apps.example";
// The "~" is there to show the encoding of the form body, which must carry it as %7E.
constexpr const char* kClientSecret = "GOCSPX-se~cret";
constexpr const char* kTokens = R"({"access_token":"at","id_token":"it","expires_in":3599,"token_type":"Bearer"})";

// The authorisation address as the browser receives it: the endpoint and the raw query parameters.
struct AuthorizationRequest {
  // Parameters stay percent-encoded and in their order of arrival, duplicates included, so tests
  // can pin the exact spelling and sequence that was sent.
  std::string endpoint;
  std::vector<std::pair<std::string, std::string>> params;

  explicit AuthorizationRequest(std::string_view url) {
    const std::size_t question = url.find('?');
    endpoint = std::string(url.substr(0, question));
    std::string_view query = question == std::string_view::npos ? "" : url.substr(question + 1);
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view part = query.substr(0, amp);
      const std::size_t eq = part.find('=');
      params.emplace_back(std::string(part.substr(0, eq)), eq == std::string_view::npos ? "" : std::string(part.substr(eq + 1)));
      query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
    }
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, value] : params) out.push_back(name);
    return out;
  }
  // Returns the first match. The marker for a missing name makes a failed comparison readable and
  // keeps a missing parameter apart from an empty one.
  [[nodiscard]] std::string raw(std::string_view name) const {
    for (const auto& [key, value] : params) {
      if (key == name) return value;
    }
    return "<absent>";
  }
  [[nodiscard]] std::uint16_t redirect_port() const {
    const std::string redirect = ga::query_param_value("r=" + raw("redirect_uri"), "r").value_or("");
    return static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
  }
};

// The value of a field of a form body, undecoded.
std::string form_field(std::string_view body, std::string_view name) {
  // A form body has the syntax of a query, so a leading "?" is enough for the same parser to read
  // it, with an empty endpoint.
  std::string query = "?";
  query.append(body);
  return AuthorizationRequest(query).raw(name);
}

class GoogleSignIn : public ::testing::Test {
 protected:
  using Target = std::function<std::string(const std::string& state)>;

  // Both variables are set for every test, so results do not depend on the credentials of the
  // machine that runs them.
  GoogleSignIn() {
    env_.set("GOOGLE_OAUTH_CLIENT_ID", kClientId);
    env_.set("GOOGLE_OAUTH_CLIENT_SECRET", kClientSecret);
  }
  // The browser threads use members of this object, and destroying a std::thread that is still
  // joinable ends the program, so they are joined here even when a failed assertion left a test
  // early.
  ~GoogleSignIn() override { join_browsers(); }

  // An opener that records the address and plays the browser on its own thread: it follows the
  // redirect with the target that `target` builds from the state. Without a target it only records.
  ga::BrowserOpener browser(Target target) {
    // Returns at once and leaves the redirect to a thread. The sign-in waits for its opener to
    // return, so an opener that waited for the page itself would hold up the very server that has
    // to answer it.
    return [this, target](const std::string& url) -> platform::Result<void> {
      std::lock_guard lock(mutex_);
      opened_.push_back(url);
      // The address and target are copied into the thread because the opener's arguments may be
      // gone before it runs.
      if (target) browsers_.emplace_back([this, url, target] { follow_redirect(url, target); });
      return {};
    };
  }
  // Sends the state back exactly as it stood in the address, without decoding it, as its URL-safe
  // alphabet allows. The lock is taken only to store the page, not during the socket exchange, so
  // opened() and the opener are not blocked while the server is slow.
  void follow_redirect(const std::string& url, const Target& target) {
    const AuthorizationRequest request(url);
    Connection connection(request.redirect_port());
    connection.send(browser_request(target(request.raw("state"))));
    auto page = connection.read_to_close();
    std::lock_guard lock(mutex_);
    page_ = std::move(page);
  }
  // The threads are moved out under the lock and joined without it. Each needs the mutex to store
  // its page, so joining while holding it would deadlock. The swap also leaves the list empty,
  // which makes a second call, as from the destructor, harmless.
  void join_browsers() {
    std::vector<std::thread> browsers;
    {
      std::lock_guard lock(mutex_);
      browsers.swap(browsers_);
    }
    for (auto& browser : browsers) browser.join();
  }

  // Only the endpoints are replaced; the callback wait and the random source keep their defaults
  // unless a test changes them.
  static ga::SignInSetup setup_for(const std::string& token_endpoint) {
    ga::SignInSetup setup;
    setup.endpoints = {kAuthEndpoint, token_endpoint};
    return setup;
  }
  // Joining before returning means that page_ is final and can be read by the tests without the
  // lock.
  AppResult<ga::GoogleSignInResult> sign_in(ga::BrowserOpener opener, ga::SignInSetup setup) {
    auto result = runtime_.block_on(ga::google_sign_in(std::move(opener), std::move(setup)));
    join_browsers();
    return result;
  }
  [[nodiscard]] std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  // The code goes into the target as given, so a caller must pass it already percent-encoded. The
  // extra scope parameter stands for the ones a callback may carry beyond those needed.
  static Target code(std::string code_value) {
    return [code_value](const std::string& state) { return "/?state=" + state + "&code=" + code_value + "&scope=email"; };
  }

  core_test::EnvGuard env_;
  Runtime runtime_;
  // Guards the three members below it, which both the test's thread and the browser threads use.
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> page_;
  std::vector<std::thread> browsers_;
};

TEST_F(GoogleSignIn, WholeFlowAgainstStandIns) {
  LoopbackServer google({ScriptedReply::ok(kTokens)});
  // The code changes spelling on its way: "4%2F0Ab~x" in the redirect is decoded to "4/0Ab~x" and
  // encoded again for the form, where it must read "4%2F0Ab%7Ex".
  const auto result = sign_in(browser(code("4%2F0Ab~x")), setup_for(google.url("/token")));
  ASSERT_TRUE(result) << result.error().chain_text();
  EXPECT_EQ(result->oauth_id_token, "it");
  EXPECT_EQ(result->oauth_access_token, "at");
  EXPECT_EQ(page_, ga::callback_response(true));

  ASSERT_EQ(opened().size(), 1u);
  const AuthorizationRequest auth(opened()[0]);
  EXPECT_EQ(auth.endpoint, kAuthEndpoint);
  EXPECT_EQ(auth.names(), (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope",
                                                    "code_challenge", "code_challenge_method", "state"}));
  const std::string port = std::to_string(auth.redirect_port());
  EXPECT_EQ(auth.raw("client_id"), "client-1.apps.example");
  // The redirect address carries the port actually bound, and the token request below has to
  // repeat the same address.
  EXPECT_EQ(auth.raw("redirect_uri"), "http%3A%2F%2F127.0.0.1%3A" + port);
  EXPECT_EQ(auth.raw("response_type"), "code");
  EXPECT_EQ(auth.raw("scope"), "openid%20email%20profile");
  EXPECT_EQ(auth.raw("code_challenge_method"), "S256");
  EXPECT_EQ(auth.raw("code_challenge").size(), 43u);
  EXPECT_EQ(auth.raw("state").size(), 22u);
  EXPECT_EQ(opened()[0].find(kClientSecret), std::string::npos);  // the secret never reaches the browser

  const auto requests = google.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& token = requests[0];
  EXPECT_EQ(token.method, "POST");
  EXPECT_EQ(token.target, "/token");
  EXPECT_EQ(token.header("Content-Type"), "application/x-www-form-urlencoded");
  // The client identifies itself in the form body, so no Authorization header may be sent as well.
  EXPECT_EQ(token.header("Authorization"), std::nullopt);
  const std::string verifier = form_field(token.body, "code_verifier");
  EXPECT_EQ(verifier.size(), 43u);
  // Ties the two halves of PKCE together: the verifier is sent only now, and its hash must be the
  // challenge that the browser carried earlier. Each being well formed would not show that they
  // belong to one sign-in.
  EXPECT_EQ(ga::code_challenge_s256(verifier), auth.raw("code_challenge"));
  EXPECT_EQ(token.body, "code=4%2F0Ab%7Ex&client_id=client-1.apps.example&client_secret=GOCSPX-se%7Ecret"
                        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + port + "&code_verifier=" + verifier +
                        "&grant_type=authorization_code");

  // The listener went away with the sign-in: a late callback finds nobody.
  EXPECT_FALSE(Connection(auth.redirect_port()).valid());
}

// Local processes that connect to the callback port and send nothing (each held for the read limit of
// 3 s) must not keep the browser's redirect waiting until the sign-in gives up.
TEST_F(GoogleSignIn, IdleLocalConnectionsDoNotStarveTheRedirect) {
  LoopbackServer google({ScriptedReply::ok(kTokens)});
  // Held by pointer because a Connection can be neither copied nor moved, which a growing vector
  // would require. The vector outlives the sign-in, so the peers do not close by themselves in the
  // meantime.
  std::vector<std::unique_ptr<Connection>> idle;
  const auto follow = browser(code("c"));
  // The 50 silent connections are made before the redirect is followed, so they all stand ahead of
  // the browser in the queue. This works inside the opener because the listener is already open
  // when the address is handed out.
  const ga::BrowserOpener opener = [&](const std::string& url) {
    for (int i = 0; i < 50; ++i) {
      idle.push_back(std::make_unique<Connection>(AuthorizationRequest(url).redirect_port()));
      EXPECT_TRUE(idle.back()->valid());
    }
    return follow(url);
  };
  auto setup = setup_for(google.url("/token"));
  // Must stay well above the 3 s read limit but far below 50 times 3 s, or the test could no
  // longer tell serving side by side from serving in turn.
  setup.callback_wait = std::chrono::seconds(20);  // one at a time, the idle ones alone would take 150 s
  const auto result = sign_in(opener, setup);
  ASSERT_TRUE(result) << result.error().chain_text();
  EXPECT_EQ(result->oauth_access_token, "at");
  EXPECT_EQ(page_, ga::callback_response(true));
  // The idle ones were never answered: closed when the serving ended, or to make room.
  for (const auto& connection : idle) EXPECT_EQ(connection->read_to_close(std::chrono::seconds(5)), "");
}

// The body decides, not the HTTP status: an error member fails the exchange even in a 200 reply
// that also holds a token, and a missing description leaves the text after the dash empty. Absent
// tokens are no failure, so "{}" succeeds with neither. An array is read by position with the
// access token first, whereas the result type lists the ID token first.
TEST_F(GoogleSignIn, TokenEndpointAnswers) {
  struct Case {
    ScriptedReply reply;
    std::optional<ga::GoogleSignInResult> success;
    const char* failure;
  };
  const Case cases[] = {
      {ScriptedReply::ok(kTokens), ga::GoogleSignInResult{"it", "at"}, nullptr},
      {ScriptedReply::ok("{}"), ga::GoogleSignInResult{}, nullptr},
      {ScriptedReply::ok(R"({"access_token":"at","expires_in":3599,"token_type":"Bearer"})"),
       ga::GoogleSignInResult{std::nullopt, "at"}, nullptr},
      {ScriptedReply::ok(R"(["at",null,null,null])"), ga::GoogleSignInResult{std::nullopt, "at"}, nullptr},
      {ScriptedReply::with(400, "Bad Request", R"({"error":"invalid_grant","error_description":"Bad Request"})"),
       std::nullopt, "token exchange failed: invalid_grant \xE2\x80\x94 Bad Request"},
      {ScriptedReply::with(401, "Unauthorized", R"({"error":"invalid_client"})"), std::nullopt,
       "token exchange failed: invalid_client \xE2\x80\x94 "},
      {ScriptedReply::ok(R"({"access_token":"at","error":"e","error_description":"d"})"), std::nullopt,
       "token exchange failed: e \xE2\x80\x94 d"},
      {ScriptedReply::with(500, "Internal Server Error", "<html><body>oops</body></html>"), std::nullopt,
       "failed to parse token response"},
      {ScriptedReply::ok(R"({"access_token":"a","access_token":"b"})"), std::nullopt, "failed to parse token response"},
      {ScriptedReply::ok(R"({"access_token":"a"} trailing)"), std::nullopt, "failed to parse token response"},
      {ScriptedReply::ok(R"(["a","b"])"), std::nullopt, "failed to parse token response"},
      {ScriptedReply::ok(""), std::nullopt, "failed to parse token response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    // Each case gets a new server with one scripted reply, so nothing left from an earlier case
    // can answer this one.
    LoopbackServer google({c.reply});
    const auto result = sign_in(browser(code("c")), setup_for(google.url("/token")));
    if (c.success) {
      ASSERT_TRUE(result) << result.error().chain_text();
      EXPECT_EQ(result->oauth_id_token, c.success->oauth_id_token);
      EXPECT_EQ(result->oauth_access_token, c.success->oauth_access_token);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.failure);
    }
  }
}

// The state matches in every case, so the server accepts the callback and the outcome rests on the
// other parameters. An error wins over a code wherever it stands in the query, and its text is
// shown decoded: "server%20error" becomes "server error".
TEST_F(GoogleSignIn, JudgingTheCallback) {
  struct Case {
    const char* query_after_state;
    const char* failure;  // nullptr: the code is exchanged
    const char* sent_code;
  };
  const Case cases[] = {
      {"&error=access_denied", "Google sign-in was denied: access_denied", nullptr},
      {"&error=access_denied&code=c", "Google sign-in was denied: access_denied", nullptr},
      {"&code=c&error=server%20error", "Google sign-in was denied: server error", nullptr},
      {"", "no authorization code in OAuth callback", nullptr},
      {"&code=", nullptr, ""},  // an empty code counts as present
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query_after_state);
    LoopbackServer google({ScriptedReply::ok("{}")});
    const std::string rest = c.query_after_state;
    const auto result =
        sign_in(browser([rest](const std::string& state) { return "/?state=" + state + rest; }), setup_for(google.url("/token")));
    EXPECT_EQ(page_, ga::callback_response(true));  // the browser sees the success page either way
    const auto requests = google.requests();
    if (c.failure) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.failure);
      // A denied or incomplete callback must end the sign-in before anything is sent to the token
      // endpoint.
      EXPECT_TRUE(requests.empty());
    } else {
      EXPECT_TRUE(result) << result.error().chain_text();
      ASSERT_EQ(requests.size(), 1u);
      // An empty code must arrive as an empty field; had the field been left out, form_field would
      // return its marker for a missing name.
      EXPECT_EQ(form_field(requests[0].body, "code"), c.sent_code);
    }
  }
}

TEST_F(GoogleSignIn, FailuresBeforeTheTokenExchange) {
  LoopbackServer google({ScriptedReply::ok(kTokens)});
  const std::string token_url = google.url("/token");

  // The opener fails: the command ends at once and the listener is closed, never having accepted.
  std::optional<std::uint16_t> port;
  // Notes the port before failing, since the address is the only way for the test to learn which
  // listener has to be closed afterwards.
  auto failing = [&](const std::string& url) -> platform::Result<void> {
    port = AuthorizationRequest(url).redirect_port();
    return platform::error("no browser");
  };
  auto result = sign_in(failing, setup_for(token_url));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "failed to open browser for Google sign-in");
  // The chain starts with the opener's own error, so the cause stays available beneath the general
  // message.
  EXPECT_EQ(result.error().chain().front(), "no browser");
  ASSERT_TRUE(port);
  EXPECT_FALSE(Connection(*port).valid());

  // Nobody comes back in time.
  auto setup = setup_for(token_url);
  setup.callback_wait = 300ms;
  // An empty target makes the opener record the address and send no browser, so the sign-in can
  // only run into its 300 ms wait.
  result = sign_in(browser(nullptr), setup);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Google sign-in timed out \xE2\x80\x94 please try again");
  // One address and not two, because the failing opener above did not record its own.
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_FALSE(Connection(AuthorizationRequest(opened()[0]).redirect_port()).valid());

  // The random source fails: an answer, and no browser opened.
  setup = setup_for(token_url);
  // The setup is built anew so that the short wait of the previous step does not carry over.
  setup.random = [](std::span<std::uint8_t>) noexcept { return false; };
  result = sign_in(browser(nullptr), setup);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "OS RNG unavailable");
  // The count is unchanged from the step before, which shows that the random values are drawn
  // before the browser is opened.
  EXPECT_EQ(opened().size(), 1u);

  // A token endpoint the client refuses to send to.
  result = sign_in(browser(code("c")), setup_for("http://oauth2.example.org/token"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "token exchange request failed");

  // Checked once at the end for all four failures, since they share this server; the last one was
  // directed at another address.
  EXPECT_TRUE(google.requests().empty());
}

TEST_F(GoogleSignIn, Credentials) {
  LoopbackServer google({ScriptedReply::ok(kTokens)});
  const std::string token_url = google.url("/token");

  // Present but empty: used as it is.
  env_.set("GOOGLE_OAUTH_CLIENT_ID", "");
  auto result = sign_in(browser(code("c")), setup_for(token_url));
  EXPECT_TRUE(result) << result.error().chain_text();
  ASSERT_EQ(opened().size(), 1u);
  // The empty id has to appear as an empty parameter in its usual place, not be dropped from the
  // address.
  EXPECT_NE(opened()[0].find("?client_id=&redirect_uri="), std::string::npos) << opened()[0];

  env_.unset("GOOGLE_OAUTH_CLIENT_SECRET");
  // With the variable unset, a value set at build time still counts. The refusal can be expected
  // only where there is none, so the check is skipped on builds that carry one.
  if (!ga::oauth_client_secret()) {
    result = sign_in(browser(code("c")), setup_for(token_url));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "GOOGLE_OAUTH_CLIENT_SECRET not set \xE2\x80\x94 checked runtime and build-time .env");
  }
  // The secret is still unset at this point, yet the message has to name the id.
  env_.unset("GOOGLE_OAUTH_CLIENT_ID");
  if (!ga::oauth_client_id()) {
    result = sign_in(browser(code("c")), setup_for(token_url));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "GOOGLE_OAUTH_CLIENT_ID not set \xE2\x80\x94 checked runtime and build-time .env");
  }
  // Only the first sign-in opened a browser: a missing credential is reported before the user is
  // sent anywhere.
  EXPECT_EQ(opened().size(), 1u);
}

// Runs the command as the shell does, with the app's own opener and a responder in place of the
// fixture's browser, and checks both a successful answer and a refused one.
TEST_F(GoogleSignIn, CommandAnswersThePage) {
  LoopbackServer google({ScriptedReply::ok(R"({"access_token":"at"})")});
  platform::headless::HeadlessApp app(platform::AppContext{});
  std::promise<platform::Result<nlohmann::ordered_json>> answer;
  // The ordered reply type matters here: a plain nlohmann::json sorts its keys and would put
  // oauthAccessToken first, which the comparison of the dumped text would reject.
  const auto responder = platform::Responder::keeping_order(
      [&](platform::Result<nlohmann::ordered_json> reply) { answer.set_value(std::move(reply)); });

  // The shell's opener records the address; the browser follows it from here.
  std::thread player([&] {
    for (int i = 0; i < 1000 && app.opened_urls().empty(); ++i) std::this_thread::sleep_for(10ms);
    if (!app.opened_urls().empty()) follow_redirect(app.opened_urls()[0], code("c"));
  });
  runtime_.block_on(ga::run_google_sign_in_command(app, responder, setup_for(google.url("/token"))));
  player.join();
  // The future throws if it is read twice, so the answer is fetched once and kept. A second answer
  // from the command would throw in set_value.
  const auto reply = answer.get_future().get();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->dump(), R"({"oauthIdToken":null,"oauthAccessToken":"at"})");  // the members in this order

  // The second round needs a new promise, since a promise takes one value only. No browser thread
  // is started, because the opener is made to fail and the command must answer without any
  // callback.
  std::promise<platform::Result<nlohmann::json>> refusal;
  platform::Responder refused([&](platform::Result<nlohmann::json> second) { refusal.set_value(std::move(second)); });
  app.fail("open_url", platform::Error{"no browser"});
  runtime_.block_on(ga::run_google_sign_in_command(app, refused, setup_for(google.url("/token"))));
  const auto failed = refusal.get_future().get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to open browser for Google sign-in");
}

}  // namespace
