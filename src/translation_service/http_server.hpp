#pragma once
// A small HTTP/1.1 server on a loopback address: one request per connection (the answer says
// "Connection: close"), each connection served on a thread of its own, at most `max_connections` at
// once (a further one is answered 503 at once). Bounded: a head larger than `max_head_bytes`, a body
// larger than `max_body_bytes` or a peer slower than `io_timeout` is answered with the status that
// says so, or dropped, and never read further. The handler may block (it runs on the connection's
// thread) and must not throw.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ulmaren_lib::translation_service {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive).
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  // A plain-text answer: the status and a short message naming the cause.
  [[nodiscard]] static HttpResponse text(int status, std::string message);
};

// The bytes of a response as sent: status line with its standard phrase, headers, body.
[[nodiscard]] std::string serialize(const HttpResponse& response);

struct HttpServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free port
  std::size_t max_head_bytes = 16 * 1024;
  std::size_t max_body_bytes = 1024 * 1024;
  std::chrono::milliseconds io_timeout{10000};
  std::size_t max_connections = 32;
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Binds and listens; fails with the reason (an address that is not loopback is refused).
  [[nodiscard]] static std::expected<std::unique_ptr<HttpServer>, std::string> start(HttpServerOptions options,
                                                                                    Handler handler);
  // Stops accepting and waits for the connections being served.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

 private:
  HttpServer(HttpServerOptions options, Handler handler, int listener, std::uint16_t port);
  void accept_loop();
  void serve(int connection);

  HttpServerOptions options_;
  Handler handler_;
  int listener_;
  std::uint16_t port_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t active_ = 0;
  std::thread acceptor_;
};

}  // namespace ulmaren_lib::translation_service
