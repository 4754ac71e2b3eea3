#pragma once
// A raw HTTP client for the translation service: it sends exactly the bytes it is given to a loopback
// port and reads the reply until the service closes the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace service_test {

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

// The bytes of a POST of `body` to `path`, with a JSON content type and `extra_headers`.
inline std::string post(const std::string& path, const std::string& body,
                        const std::vector<std::string>& extra_headers = {}, const std::string& host = "127.0.0.1") {
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\n";
  for (const auto& header : extra_headers) request += header + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return request;
}

}  // namespace service_test
