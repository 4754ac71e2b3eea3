#pragma once
// The loopback HTTP server that receives the browser at the end of a Google sign-in. It answers
// every request with one of two fixed pages: the success page for the first request whose `state`
// is the expected one (and then returns that request's `code` and `error`), the not-found page for
// anything else. Method, path, headers and body are never looked at.
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/runtime/runtime.hpp"

namespace ulmaren_lib::core_shell::google_auth {

struct OAuthCallback {
  std::optional<std::string> code;   // percent-decoded
  std::optional<std::string> error;  // percent-decoded
  friend bool operator==(const OAuthCallback&, const OAuthCallback&) = default;
};

inline constexpr std::string_view kNotFoundBody = "<html><body>Not found.</body></html>";
inline constexpr std::string_view kSuccessBody =
    "<html><head><meta charset='utf-8'></head><body style='font-family:sans-serif;display:flex;"
    "align-items:center;justify-content:center;height:100vh;margin:0;background:#1a1a2e;color:#e7ebf3'>"
    "<p>Sign-in complete &mdash; you can close this tab.</p></body></html>";

// Bytes of one request that are looked at; also the most read from a connection.
inline constexpr std::size_t kRequestBufferBytes = 8192;

// How long one connection may take to send its request line. A browser's speculative connection
// that never sends anything would otherwise hold the server until the sign-in gives up.
inline constexpr std::chrono::seconds kRequestReadTimeout{3};

// The percent-decoded value of the first parameter `name` of `query`; keys are compared undecoded.
// "%" and two hexadecimal digits become that byte; everything else, "+" included, stays. When the
// decoded bytes are not UTF-8 the value is returned undecoded.
[[nodiscard]] std::optional<std::string> query_param_value(std::string_view query, std::string_view name);

// The query of a request's target: after the target's first "?" up to the next "?" or its end.
// The target is the second word of the first line ("/" when there is none); invalid UTF-8 is
// replaced by U+FFFD first.
[[nodiscard]] std::string request_query(std::string_view request);

// The complete response: 200 with the success page, or 404 with the not-found page.
[[nodiscard]] std::string callback_response(bool matched);

// Connections served at once; a further one closes the oldest unanswered.
inline constexpr std::size_t kMaxConcurrentConnections = 32;

// Serves connections on `listener`, up to kMaxConcurrentConnections at once (so idle local
// connections cannot keep the browser's redirect waiting), until a request carries
// `expected_state`, and returns its code and error once its answer is written. Fails with "failed to
// accept OAuth callback" when accepting fails. A connection that sends no complete request line
// within `read_timeout`, or whose read fails, is closed unanswered. Both arguments are borrowed; when
// the serving ends, and when the wait is abandoned, every connection still open is closed without an
// answer.
[[nodiscard]] core::runtime::Task<core::AppResult<OAuthCallback>> serve_oauth_callback(
    asio::ip::tcp::acceptor& listener, const std::string& expected_state,
    std::chrono::steady_clock::duration read_timeout = kRequestReadTimeout);

}  // namespace ulmaren_lib::core_shell::google_auth
