/*
 * Serves HTTP on a loopback address, one request per connection. start() binds the listener and
 * starts the acceptor thread, which gives each connection below the limit a detached thread of its
 * own. There serve() reads up to the blank line, lets parse_head() check the request or choose an
 * error answer, reads the body, calls the handler and sends what serialize() makes of the
 * response. active_, guarded by mutex_, counts the connection threads: it caps them and lets the
 * destructor wait for the last one. The handler may therefore run on several threads at once.
 */
#include "translation_service/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/http/status.hpp"

namespace ulmaren_lib::translation_service {
namespace {

bool same_name(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// vanished peer into an error return instead of a SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Ends a connection whose request was not read to its end: what the peer still sends is read and
// dropped for a moment, so that closing does not reset the connection before it has read the answer.
void close_after_answer(int fd) {
  ::shutdown(fd, SHUT_WR);
  // The drain ends when the peer closes, after one second of silence, or once 8 MiB have been
  // dropped, whichever comes first.
  timeval brief{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
  char sink[16384];
  std::size_t drained = 0;
  while (drained < (std::size_t{8} << 20)) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

struct Parsed {
  HttpRequest request;
  std::size_t content_length = 0;
};

// The request line and headers of `head` (without the blank line), or the answer to give instead.
std::expected<Parsed, HttpResponse> parse_head(std::string_view head, std::size_t max_body) {
  Parsed parsed;
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t first = request_line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : request_line.find(' ', first + 1);
  if (second == std::string_view::npos || !request_line.substr(second + 1).starts_with("HTTP/1."))
    return std::unexpected(HttpResponse::text(400, "malformed request line"));
  // For "GET /a HTTP/1.1", `first` is 3 and `second` is 6, so the target is the 6 - 3 - 1 = 2
  // characters from position 4.
  parsed.request.method = request_line.substr(0, first);
  parsed.request.target = request_line.substr(first + 1, second - first - 1);
  std::optional<std::size_t> length;
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::unexpected(HttpResponse::text(400, "malformed header line"));
    std::string name(line.substr(0, colon));
    std::string value(trim(line.substr(colon + 1)));
    if (same_name(name, "Transfer-Encoding"))
      return std::unexpected(HttpResponse::text(501, "only bodies with a Content-Length are accepted"));
    if (same_name(name, "Content-Length")) {
      std::size_t n = 0;
      // At most 15 digits keep the number below 10^15, which cannot overflow a 64-bit size_t. A
      // second Content-Length is refused even when it repeats the first, because `length` is
      // already set.
      if (value.empty() || value.size() > 15 || length) return std::unexpected(HttpResponse::text(400, "malformed Content-Length"));
      for (const char c : value) {
        if (c < '0' || c > '9') return std::unexpected(HttpResponse::text(400, "malformed Content-Length"));
        n = n * 10 + static_cast<std::size_t>(c - '0');
      }
      length = n;
    }
    parsed.request.headers.emplace_back(std::move(name), std::move(value));
  }
  parsed.content_length = length.value_or(0);
  if (parsed.content_length > max_body)
    return std::unexpected(HttpResponse::text(413, "request body over the limit of " + std::to_string(max_body) + " bytes"));
  // `length` tells a missing header from an explicit zero: a POST with "Content-Length: 0" passes.
  if (!length && (parsed.request.method == "POST" || parsed.request.method == "PUT"))
    return std::unexpected(HttpResponse::text(411, "a request body needs a Content-Length"));
  return parsed;
}

}  // namespace

// The first match wins. The view points into this request's headers and is valid only while they
// stay unchanged.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return std::string_view(value);
  return std::nullopt;
}

HttpResponse HttpResponse::text(int status, std::string message) {
  HttpResponse response;
  response.status = status;
  response.content_type = "text/plain; charset=utf-8";
  response.body = std::move(message);
  return response;
}

// A 204 answer gets neither a body nor the headers describing one, even when response.body is set.
// "Connection: close" matches serve(), which ends the connection after one answer.
std::string serialize(const HttpResponse& response) {
  std::string out = "HTTP/1.1 " + core::http::status_text(response.status) + "\r\n";
  if (response.status != 204) {
    out += "Content-Type: " + response.content_type + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  if (response.status != 204) out += response.body;
  return out;
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::start(HttpServerOptions options, Handler handler) {
  in_addr address{};
  if (::inet_pton(AF_INET, options.address.c_str(), &address) != 1) return std::unexpected("not an IPv4 address: " + options.address);
  // The top byte in host order decides: the whole 127 block passes, while the wildcard address has
  // 0 there and is refused.
  if ((ntohl(address.s_addr) >> 24) != 127) return std::unexpected("the service listens on loopback addresses only");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr = address;
  bound.sin_port = htons(options.port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 || ::listen(fd, 64) != 0) {
    const std::string reason = std::string("cannot listen on ") + options.address + ":" + std::to_string(options.port) +
                               ": " + std::strerror(errno);
    ::close(fd);
    return std::unexpected(reason);
  }
  // Reads back the port in use: when options.port is 0 the kernel has picked one, and port_ must
  // hold that.
  socklen_t size = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  std::unique_ptr<HttpServer> server(new HttpServer(std::move(options), std::move(handler), fd, ntohs(bound.sin_port)));
  // Started only once the object is complete. The raw pointer stays good because the destructor
  // joins this thread.
  server->acceptor_ = std::thread([raw = server.get()] { raw->accept_loop(); });
  return server;
}

HttpServer::HttpServer(HttpServerOptions options, Handler handler, int listener, std::uint16_t port)
    : options_(std::move(options)), handler_(std::move(handler)), listener_(listener), port_(port) {}

// The acceptor is joined first, so active_ can no longer rise during the wait, and the listener
// stays open while the loop still polls it. The detached connection threads use this object's
// members, so destruction waits until their handlers have returned.
HttpServer::~HttpServer() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listener_);
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return active_ == 0; });
}

void HttpServer::accept_loop() {
  while (!stopping_) {
    pollfd listening{listener_, POLLIN, 0};
    // The 100 ms limit brings the loop back to stopping_ even when nobody connects.
    if (::poll(&listening, 1, 100) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    {
      const std::lock_guard lock(mutex_);
      if (active_ >= options_.max_connections) {
        (void)send_all(connection, serialize(HttpResponse::text(503, "the service is busy; try again")));
        ::close(connection);
        continue;
      }
      // Counted before the thread exists; otherwise the destructor could find zero while a thread
      // was about to begin.
      ++active_;
    }
    std::thread([this, connection] {
      serve(connection);
      // Notifying under the lock keeps the destructor from passing its wait and destroying idle_
      // before notify_all has returned.
      const std::lock_guard lock(mutex_);
      --active_;
      idle_.notify_all();
    }).detach();
  }
}

void HttpServer::serve(int fd) {
  // Milliseconds split into seconds and microseconds: 1500 becomes 1 and 500000. The limit applies
  // to each recv or send.
  timeval timeout{static_cast<time_t>(options_.io_timeout.count() / 1000),
                  static_cast<suseconds_t>((options_.io_timeout.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const auto answer_early = [&](const HttpResponse& response) {
    (void)send_all(fd, serialize(response));
    close_after_answer(fd);
  };

  std::string received;
  std::size_t head_end = std::string::npos;
  char buffer[16384];
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    if (received.size() > options_.max_head_bytes) return answer_early(HttpResponse::text(431, "request head too large"));
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  // The loop checks the size only before reading on, so its last read can bring in a blank line
  // that lies past the limit.
  if (head_end > options_.max_head_bytes) return answer_early(HttpResponse::text(431, "request head too large"));
  auto parsed = parse_head(std::string_view(received).substr(0, head_end), options_.max_body_bytes);
  if (!parsed) return answer_early(parsed.error());
  HttpRequest& request = parsed->request;
  // The last read may have brought part of the body along, 4 bytes after head_end. Bytes past
  // Content-Length are dropped.
  request.body = received.substr(head_end + 4);
  if (request.body.size() > parsed->content_length) request.body.resize(parsed->content_length);
  while (request.body.size() < parsed->content_length) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, parsed->content_length - request.body.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return;
    }
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  (void)send_all(fd, serialize(handler_(request)));
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace ulmaren_lib::translation_service
