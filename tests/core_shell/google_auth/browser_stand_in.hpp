#pragma once
// Plays a browser against the sign-in's loopback listener with plain sockets: connects, sends a
// request (possibly in pieces), and reads the answer until the server closes. Every wait is bounded,
// so a server that never answers fails the test instead of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace google_auth_test {

class Connection {
 public:
  // Connects to 127.0.0.1:`port`; valid() is false when the connection was refused.
  explicit Connection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }

  void send(std::string_view bytes) const {
    while (valid() && !bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Everything the server sends until it closes the connection; nothing when it has not closed
  // within `limit` (or the connection ended with a reset before any byte).
  [[nodiscard]] std::optional<std::string> read_to_close(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0) return received.empty() ? std::nullopt : std::optional<std::string>(received);
      if (n == 0) return received;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A request line and the head a browser sends with it.
inline std::string browser_request(std::string_view target) {
  return "GET " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: stand-in\r\nAccept: text/html\r\nConnection: keep-alive\r\n\r\n";
}

}  // namespace google_auth_test
