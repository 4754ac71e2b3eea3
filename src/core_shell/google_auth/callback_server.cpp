#include "core_shell/google_auth/callback_server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <list>
#include <memory>

#include "base/utf8.hpp"

namespace ulmaren_lib::core_shell::google_auth {
namespace {

namespace runtime = core::runtime;
using asio::ip::tcp;

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool head_complete(std::string_view received) noexcept {
  return received.find("\r\n\r\n") != std::string_view::npos || received.find("\n\n") != std::string_view::npos;
}

// Reads into `received` until the request's head is complete, the buffer is full or the peer
// closes. False when a read fails.
runtime::Task<bool> read_head(tcp::socket& socket, std::string& received) {
  std::array<char, kRequestBufferBytes> buffer{};
  while (received.size() < kRequestBufferBytes && !head_complete(received)) {
    std::error_code ec;
    const std::size_t n = co_await socket.async_read_some(
        asio::buffer(buffer.data(), kRequestBufferBytes - received.size()), asio::redirect_error(asio::use_awaitable, ec));
    received.append(buffer.data(), n);
    if (ec == asio::error::eof) co_return true;
    if (ec) co_return false;
  }
  co_return true;
}

// The request's bytes, or nothing when the connection is to be closed unanswered: a failed read, or
// no complete request line within the time-out. A browser sends its whole head at once; a peer
// that closes early gets its partial request judged as it stands.
runtime::Task<std::optional<std::string>> read_request(tcp::socket& socket,
                                                       std::chrono::steady_clock::duration timeout) {
  std::string received;
  const auto read = co_await runtime::with_timeout(timeout, read_head(socket, received));
  if (!read) {
    if (received.find('\n') != std::string::npos) co_return received;
    co_return std::nullopt;
  }
  if (!*read) co_return std::nullopt;
  co_return received;
}

void close_quietly(tcp::socket& socket) {
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

std::optional<std::string> query_param_value(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find('&', start);
    const std::string_view part = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (const std::size_t eq = part.find('='); eq != std::string_view::npos && part.substr(0, eq) == name) {
      const std::string_view value = part.substr(eq + 1);
      std::string decoded = percent_decode(value);
      if (!base::utf8::is_valid(decoded)) return std::string(value);
      return decoded;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    start = amp + 1;
  }
}

std::string request_query(std::string_view request) {
  const std::string text = base::utf8::to_lossy(request);
  std::string_view target = "/";
  if (!text.empty()) {
    std::string_view line = text;
    if (const std::size_t lf = line.find('\n'); lf != std::string_view::npos) {
      line = line.substr(0, lf);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    const auto words = base::utf8::split_white_space(line);
    if (words.size() >= 2) target = words[1];
  }
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return {};
  const std::string_view rest = target.substr(question + 1);
  return std::string(rest.substr(0, rest.find('?')));
}

std::string callback_response(bool matched) {
  const std::string_view status = matched ? "200 OK" : "404 Not Found";
  const std::string_view body = matched ? kSuccessBody : kNotFoundBody;
  std::string response = "HTTP/1.1 ";
  response += status;
  response += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  response += std::to_string(body.size());
  response += "\r\nConnection: close\r\n\r\n";
  response += body;
  return response;
}

namespace {

// The connections of one serving, shared with the task that serves each. Everything runs on the run
// time's one event thread, so nothing here needs a lock.
struct Serving {
  asio::ip::tcp::acceptor* listener;  // null once the serving has ended: it may be gone
  std::list<std::shared_ptr<tcp::socket>> open;  // oldest first
  bool matched = false;                           // a request carried the state: no further match
  std::optional<OAuthCallback> result;            // set once its answer is written

  // Ends the serving: every connection still open is closed unanswered.
  void finish() {
    listener = nullptr;
    for (auto& socket : open) close_quietly(*socket);
  }
};

runtime::Task<void> serve_connection(std::shared_ptr<Serving> serving, std::shared_ptr<tcp::socket> socket,
                                     std::string expected_state, std::chrono::steady_clock::duration read_timeout) {
  const std::optional<std::string> request = co_await read_request(*socket, read_timeout);
  if (request && serving->listener) {
    const std::string query = request_query(*request);
    const auto state = query_param_value(query, "state");
    const bool matched = state && *state == expected_state;
    // A second request with the state is never answered: the first one ends the serving.
    if (!(matched && serving->matched)) {
      serving->matched = serving->matched || matched;
      const std::string response = callback_response(matched);
      std::error_code ignored;
      co_await asio::async_write(*socket, asio::buffer(response), asio::redirect_error(asio::use_awaitable, ignored));
      if (matched && serving->listener) {
        serving->result = OAuthCallback{query_param_value(query, "code"), query_param_value(query, "error")};
        serving->listener->cancel();  // wakes the accepting loop, which returns the result
      }
    }
  }
  close_quietly(*socket);
  serving->open.remove(socket);
}

}  // namespace

runtime::Task<core::AppResult<OAuthCallback>> serve_oauth_callback(asio::ip::tcp::acceptor& listener,
                                                                   const std::string& expected_state,
                                                                   std::chrono::steady_clock::duration read_timeout) {
  const auto executor = co_await asio::this_coro::executor;
  auto serving = std::make_shared<Serving>();
  serving->listener = &listener;
  // However the serving ends (a result, an accept failure, or the sign-in abandoning the wait), the
  // connections still open are closed unanswered and their tasks end.
  struct FinishOnExit {
    std::shared_ptr<Serving> serving;
    ~FinishOnExit() { serving->finish(); }
  } finish_on_exit{serving};

  for (;;) {
    // Bounded: the oldest connection makes room for a new one, so idle connections can only delay
    // the browser's redirect by their read time-out, never hold it back.
    if (serving->open.size() >= kMaxConcurrentConnections) {
      close_quietly(*serving->open.front());
      serving->open.pop_front();
    }
    std::error_code ec;
    tcp::socket socket = co_await listener.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (serving->result) co_return std::move(*serving->result);
    if (ec) co_return std::unexpected(core::AppError(ec.message()).context("failed to accept OAuth callback"));
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    serving->open.push_back(shared);
    asio::co_spawn(executor, serve_connection(serving, std::move(shared), expected_state, read_timeout),
                   asio::detached);
  }
}

}  // namespace ulmaren_lib::core_shell::google_auth
