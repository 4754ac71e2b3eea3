#pragma once
// A small HTTP server on 127.0.0.1 for tests. Each accepted connection (served on its own thread)
// reads one request (head and Content-Length body), records its raw bytes and answers with the next
// scripted reply in order of acceptance (the last one repeats when the script runs out), then closes
// the connection. Delays are interrupted when the
// server goes away, so a test never waits for a long scripted pause.
//
// Bounded: it binds the loopback address only, serves at most `max_connections` connections, reads
// at most 4 MiB per request, and stops by itself after `lifetime`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct ScriptedReply {
  int status = 200;
  std::string reason = "OK";  // as sent on the status line
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added unless given
  std::string body;
  // Waits before anything of the reply is sent.
  std::chrono::milliseconds delay_before_head{0};
  // Sends the head and this many body bytes, then waits `body_pause` before the rest.
  std::size_t body_bytes_before_pause = 0;
  std::chrono::milliseconds body_pause{0};
  // After the body, sends `stream_chunk` again and again: `stream_bytes` bytes in all (announced in
  // Content-Length), or, when 0, until the peer goes away (no Content-Length).
  std::string stream_chunk;
  std::uint64_t stream_bytes = 0;

  // Builders, for scripts written in one expression.
  static ScriptedReply with(int status_code, std::string reason_phrase, std::string body_text) {
    ScriptedReply reply;
    reply.status = status_code;
    reply.reason = std::move(reason_phrase);
    reply.body = std::move(body_text);
    return reply;
  }
  static ScriptedReply ok(std::string body_text) { return with(200, "OK", std::move(body_text)); }
  ScriptedReply&& header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
  ScriptedReply&& delay_head(std::chrono::milliseconds delay) && {
    delay_before_head = delay;
    return std::move(*this);
  }
  ScriptedReply&& stream(std::string chunk, std::uint64_t total_bytes) && {
    stream_chunk = std::move(chunk);
    stream_bytes = total_bytes;
    return std::move(*this);
  }
  ScriptedReply&& pause_body_after(std::size_t bytes, std::chrono::milliseconds pause) && {
    body_bytes_before_pause = bytes;
    body_pause = pause;
    return std::move(*this);
  }
};

struct RecordedRequest {
  std::string raw;  // head and body as received
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;

  // The value of the first header with this name (case-insensitive).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct LoopbackServerOptions {
  std::size_t max_connections = 32;
  std::chrono::seconds lifetime{60};
};

class LoopbackServer {
 public:
  using Options = LoopbackServerOptions;
  // Computes the reply of a request (called on the connection's thread).
  using Responder = std::function<ScriptedReply(const RecordedRequest&)>;

  explicit LoopbackServer(std::vector<ScriptedReply> script) : LoopbackServer(std::move(script), Options{}) {}
  LoopbackServer(std::vector<ScriptedReply> script, Options options);
  explicit LoopbackServer(Responder responder) : LoopbackServer(std::move(responder), Options{}) {}
  LoopbackServer(Responder responder, Options options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  [[nodiscard]] std::string url(std::string_view path = "/translate") const;

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  // Replies whose last byte was sent.
  [[nodiscard]] std::size_t replies_completed() const noexcept { return completed_.load(); }
  // Bytes of streamed bodies that the peer accepted, over all connections.
  [[nodiscard]] std::uint64_t streamed_bytes() const noexcept { return streamed_.load(); }

 private:
  void serve();
  void start();
  void handle(int fd, std::size_t index);
  bool pause(std::chrono::milliseconds duration) const;  // false when stopping

  std::vector<ScriptedReply> script_;
  Responder responder_;
  Options options_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> completed_{0};
  std::atomic<std::uint64_t> streamed_{0};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace test_support
