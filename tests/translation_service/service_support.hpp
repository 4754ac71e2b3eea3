#pragma once
// The service in this process on a free loopback port, with a raw HTTP client that sends exactly the
// bytes a test gives it, and a stand-in for the offline engine that records what it was asked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "translation_service/http_server.hpp"
#include "translation_service/service.hpp"

namespace service_test {

using namespace ulmaren_lib::translation_service;

struct RawReply {
  int status = 0;
  std::string head;
  std::string body;
};

// Sends `bytes` to 127.0.0.1:port and reads the reply until the service closes the connection.
inline RawReply exchange(std::uint16_t port, const std::string& bytes) {
  RawReply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return reply;
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the service may answer and close before it read everything
    sent += static_cast<std::size_t>(n);
  }
  std::string received;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t head_end = received.find("\r\n\r\n");
  if (received.size() < 12 || head_end == std::string::npos) return reply;
  reply.status = std::stoi(received.substr(9, 3));
  reply.head = received.substr(0, head_end);
  reply.body = received.substr(head_end + 4);
  return reply;
}

inline std::string post(const std::string& path, const std::string& body,
                        const std::vector<std::string>& extra_headers = {}, const std::string& host = "127.0.0.1") {
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\n";
  for (const auto& header : extra_headers) request += header + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return request;
}

// Answers every text with "<target>:" and the text.
class RecordingTranslator final : public OfflineTranslator {
 public:
  std::expected<std::vector<std::string>, EngineError> translate(const std::vector<std::string>& texts,
                                                                 const std::string& target,
                                                                 const std::optional<std::string>& source) override {
    const std::lock_guard lock(mutex_);
    ++calls_;
    last_source_ = source;
    if (target == "zh-CN") return std::unexpected(EngineError{EngineError::Kind::NoPair, "no offline engine translates en to zh-CN"});
    std::vector<std::string> out;
    for (const auto& text : texts) out.push_back(target + ":" + text);
    return out;
  }
  [[nodiscard]] int calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  [[nodiscard]] std::optional<std::string> last_source() const {
    const std::lock_guard lock(mutex_);
    return last_source_;
  }

 private:
  mutable std::mutex mutex_;
  int calls_ = 0;
  std::optional<std::string> last_source_;
};

class RunningService {
 public:
  explicit RunningService(ServiceConfig config, HttpServerOptions options = {})
      : translator_(std::make_shared<RecordingTranslator>()),
        service_(std::make_shared<TranslationService>(std::move(config), translator_)) {
    auto server = HttpServer::start(options, [service = service_](const HttpRequest& r) { return service->handle(r); });
    if (server) server_ = std::move(*server);
  }
  [[nodiscard]] std::uint16_t port() const { return server_ ? server_->port() : 0; }
  [[nodiscard]] RecordingTranslator& offline() { return *translator_; }
  RawReply send(const std::string& bytes) const { return exchange(port(), bytes); }

 private:
  std::shared_ptr<RecordingTranslator> translator_;
  std::shared_ptr<TranslationService> service_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace service_test
