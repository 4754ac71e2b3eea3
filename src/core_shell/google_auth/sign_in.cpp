/*
 * Runs the browser sign-in as one coroutine chain. start_session first gathers what needs no user
 * (credentials, HTTP client, listener, random values) into a Session; then the browser opens the
 * session's address, the session's listener serves the callback, and exchange_code trades the code
 * for tokens. The listener has to be bound before the address is built, because its port is part
 * of the redirect address. That same redirect address and the verifier are used again in the token
 * request, so the Session must live until the exchange ends. The first failure ends the flow, and
 * run_google_sign_in_command turns the outcome into the page's answer.
 */
#include "core_shell/google_auth/sign_in.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "base/expected.hpp"
#include "core/http/client.hpp"
#include "core_shell/google_auth/callback_server.hpp"
#include "core_shell/google_auth/credentials.hpp"

namespace ulmaren_lib::core_shell::google_auth {
namespace {

namespace runtime = core::runtime;
namespace http = core::http;
using core::AppError;
using core::AppResult;
using asio::ip::tcp;

void append_percent_encoded(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // A plain char may be negative, and its shifted value would then index before the start of
    // kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (kept) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

std::unexpected<AppError> failure(std::string message) { return std::unexpected(AppError(std::move(message))); }

// The listener of the callback, on loopback only, port chosen by the system.
std::expected<tcp::acceptor, std::error_code> bind_loopback_listener(const asio::any_io_executor& executor) {
  tcp::acceptor listener(executor);
  std::error_code ec;
  listener.open(tcp::v4(), ec);
  // Each step runs only while ec is clear, so the first error is the one returned. Port 0 asks the
  // system for a free port.
  if (!ec) listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  // Listening starts before the browser opens, so a callback that arrives before the server
  // accepts waits in the queue instead of being refused.
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  return listener;
}

// The opener may wait for the desktop (starting a browser); it runs off the event thread.
runtime::Task<platform::Result<void>> open_in_browser(const BrowserOpener& open_browser, std::string url) {
  // Named first: GCC destroys a lambda temporary inside a co_await expression twice.
  auto work = [open_browser, url = std::move(url)](runtime::CancellationToken) { return open_browser(url); };
  co_return co_await runtime::run_blocking(std::move(work));
}

// The values of one sign-in, made in this order before the browser is opened. The listener is
// closed when the session goes away with the sign-in's task; connections still queued are dropped.
struct Session {
  // start_session fills the members by position, and most are strings: two swapped here or there
  // would still compile.
  std::string client_id;
  std::string client_secret;
  http::Client client;
  tcp::acceptor listener;
  std::string redirect_uri;
  std::string verifier;
  std::string state;
  std::string authorization_address;
};

// Does every step that can fail without the user before a browser window appears. An early return
// after the bind also closes the listener.
AppResult<Session> start_session(const asio::any_io_executor& executor, const SignInSetup& setup) {
  auto client_id = oauth_client_id();
  if (!client_id) return failure("GOOGLE_OAUTH_CLIENT_ID not set \xE2\x80\x94 checked runtime and build-time .env");
  auto client_secret = oauth_client_secret();
  if (!client_secret) return failure("GOOGLE_OAUTH_CLIENT_SECRET not set \xE2\x80\x94 checked runtime and build-time .env");

  auto client = http::Client::create(kTokenRequestTimeout);
  if (!client) return std::unexpected(AppError(client.error()).context("failed to build HTTP client"));

  auto listener = bind_loopback_listener(executor);
  if (!listener) {
    return std::unexpected(AppError(listener.error().message()).context("failed to bind local callback server"));
  }
  std::error_code ec;
  const tcp::endpoint local = listener->local_endpoint(ec);
  if (ec) return failure(ec.message());
  std::string redirect_uri = "http://127.0.0.1:" + std::to_string(local.port());

  auto verifier = TRY(generate_code_verifier(setup.random));
  // Only the challenge travels in the browser's address. The verifier stays in the session until
  // the token request, which proves that both come from the same sign-in.
  const std::string challenge = code_challenge_s256(verifier);
  auto state = TRY(generate_state(setup.random));
  std::string url = authorization_url(setup.endpoints.authorization, *client_id, redirect_uri, challenge, state);
  // The moves come last because the address above still reads client_id, redirect_uri and state.
  return Session{std::move(*client_id), std::move(*client_secret), *client,  std::move(*listener),
                 std::move(redirect_uri), std::move(verifier),      std::move(state), std::move(url)};
}

// The redirect address must equal the one in the authorisation address, so both are taken from the
// same string.
http::FormFields token_request_fields(const Session& session, const std::string& code) {
  return {{"code", code},
          {"client_id", session.client_id},
          {"client_secret", session.client_secret},
          {"redirect_uri", session.redirect_uri},
          {"code_verifier", session.verifier},
          {"grant_type", "authorization_code"}};
}

// Sends the code to the token endpoint. The reply's status is not looked at: only whether a whole
// body arrived and what it says.
runtime::Task<AppResult<GoogleSignInResult>> exchange_code(const Session& session, const std::string& token_endpoint,
                                                           const std::string& code) {
  // The three parameters are references held across this wait. The caller must keep them alive
  // until the task ends, as google_sign_in does by awaiting it directly.
  auto reply = co_await session.client.post_form(token_endpoint, token_request_fields(session, code), std::nullopt);
  if (!reply) {
    const char* outer = reply.error().phase == http::Phase::Request ? "token exchange request failed"
                                                                     : "failed to parse token response";
    co_return std::unexpected(AppError(std::move(reply.error().message)).context(outer));
  }
  auto tokens = TokenResponse::from_json(reply->body);
  if (!tokens) co_return std::unexpected(AppError(std::move(tokens).error()).context("failed to parse token response"));
  // Tested before the tokens are used, so a reply with both an error and tokens counts as a
  // failure.
  if (tokens->error) {
    co_return failure("token exchange failed: " + *tokens->error + " \xE2\x80\x94 " +
                      tokens->error_description.value_or(""));
  }
  // A token the reply left out stays empty here and reaches the page as null.
  co_return GoogleSignInResult{std::move(tokens->id_token), std::move(tokens->access_token)};
}

}  // namespace

std::string authorization_url(std::string_view authorization_endpoint, std::string_view client_id,
                              std::string_view redirect_uri, std::string_view code_challenge, std::string_view state) {
  // The query starts with "?", so the endpoint must not carry a query of its own.
  std::string url(authorization_endpoint);
  url += "?client_id=";
  append_percent_encoded(url, client_id);
  url += "&redirect_uri=";
  append_percent_encoded(url, redirect_uri);
  url += "&response_type=code&scope=openid%20email%20profile&code_challenge=";
  url += code_challenge;  // URL-safe Base64 only
  url += "&code_challenge_method=S256&state=";
  url += state;  // URL-safe Base64 only
  return url;
}

runtime::Task<AppResult<GoogleSignInResult>> google_sign_in(BrowserOpener open_browser, SignInSetup setup) {
  auto session = start_session(co_await asio::this_coro::executor, setup);
  if (!session) co_return std::unexpected(std::move(session).error());

  // A browser that cannot be opened ends the sign-in at once instead of letting the callback wait
  // run out.
  if (auto opened = co_await open_in_browser(open_browser, session->authorization_address); !opened) {
    co_return std::unexpected(AppError(opened.error().message).context("failed to open browser for Google sign-in"));
  }

  // Two results are nested: the outer one fails when the wait runs out, the inner one when serving
  // the callback fails. The time starts after the opener has returned.
  auto served = co_await runtime::with_timeout(setup.callback_wait, serve_oauth_callback(session->listener, session->state));
  if (!served) co_return failure("Google sign-in timed out \xE2\x80\x94 please try again");
  if (!*served) co_return std::unexpected(std::move(*served).error());
  // Refers into `served`, which stays in this coroutine's frame while exchange_code reads the
  // code.
  const OAuthCallback& callback = **served;
  if (callback.error) co_return failure("Google sign-in was denied: " + *callback.error);
  if (!callback.code) co_return failure("no authorization code in OAuth callback");

  co_return co_await exchange_code(*session, setup.endpoints.token, *callback.code);
}

runtime::Task<void> run_google_sign_in_command(platform::App& app, platform::Responder responder, SignInSetup setup) {
  // open_in_browser copies this opener into blocking work, so app.open_url is called off the event
  // thread.
  BrowserOpener open_browser = [&app](const std::string& url) { return app.open_url(url); };
  auto result = co_await google_sign_in(std::move(open_browser), std::move(setup));
  if (!result) {
    responder.reject(result.error().message());
    co_return;
  }
  // The answer's own writer: "oauthIdToken" first, then "oauthAccessToken".
  responder.resolve_ordered(nlohmann::ordered_json::parse(result->to_json()));
}

}  // namespace ulmaren_lib::core_shell::google_auth
