/*
 * Runs a scripted HTTP server on background threads. The constructor opens the listening socket
 * and starts the accept loop, which hands each connection to a thread of its own; that thread
 * reads one request, picks the reply, records the request and sends. The threads share the request
 * list under a mutex, and the counters and the stop flag as atomics. Waiting is done in short
 * slices that look at the stop flag, so the destructor can join the threads soon after setting it.
 */
#include "common/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace test_support {
namespace {

constexpr std::size_t kMaxRequestBytes = 4u << 20;
constexpr auto kSlice = std::chrono::milliseconds(10);

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because tolower is undefined for negative values, which a plain char
    // may hold.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// send may accept only part of the data, so the rest is offered again until none is left.
// MSG_NOSIGNAL turns a peer that has gone into an error return; otherwise SIGPIPE could end the
// whole test process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// head_end must be the offset of the blank line's "\r\n\r\n" in raw, because the body is taken
// from four bytes after it.
RecordedRequest parse_request(std::string raw, std::size_t head_end) {
  RecordedRequest request;
  const std::string head = raw.substr(0, head_end);
  std::size_t pos = head.find("\r\n");
  const std::string first = head.substr(0, pos);
  const auto sp1 = first.find(' ');
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2 characters
  // from offset 4.
  const auto sp2 = first.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 != std::string::npos) {
    request.method = first.substr(0, sp1);
    request.target = first.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
  }
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string line = head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    const auto colon = line.find(':');
    // pos already points to the next line end, so skipping a line without a colon still moves the
    // loop on.
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  request.body = raw.substr(head_end + 4);
  // raw is moved last because the head and body were copied out of it above.
  request.raw = std::move(raw);
  return request;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

LoopbackServer::LoopbackServer(std::vector<ScriptedReply> script, Options options)
    : script_(std::move(script)), options_(options) {
  // A default reply stands in for an empty script, which also keeps script_.size() - 1 in handle()
  // from wrapping around.
  if (script_.empty()) script_.push_back(ScriptedReply{});
  start();
}

LoopbackServer::LoopbackServer(Responder responder, Options options)
    : responder_(std::move(responder)), options_(options) {
  start();
}

void LoopbackServer::start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, and getsockname below reads back which one it was.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    // The socket is closed by hand before this throw because the destructor does not run for an
    // object whose constructor fails.
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts only once the socket is listening, so a client may connect as soon as the
  // constructor returns.
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  // The order matters: the accept loop polls the listening socket until it has been joined, so the
  // socket is closed last.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackServer::pause(std::chrono::milliseconds duration) const {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    if (stop_) return false;
    std::this_thread::sleep_for(kSlice);
  }
  return !stop_;
}

void LoopbackServer::serve() {
  const auto deadline = std::chrono::steady_clock::now() + options_.lifetime;
  std::size_t served = 0;
  std::vector<std::thread> connections;
  // These limits end only the accepting. Connections already taken run on until they finish or the
  // server is stopped.
  while (!stop_ && served < options_.max_connections && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(kSlice.count())) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The index is fixed here, on the accepting thread, so the choice of scripted reply does not
    // depend on which connection thread runs first.
    const std::size_t index = served++;
    // One thread per connection, so a slow scripted reply does not hold up the next request.
    connections.emplace_back([this, fd, index] {
      handle(fd, index);
      ::close(fd);
    });
  }
  // The connection threads use this object, and destroying a std::thread that is still joinable
  // would terminate the process.
  for (auto& connection : connections) connection.join();
}

void LoopbackServer::handle(int fd, std::size_t index) {
  // Read the head, then as many body bytes as Content-Length says.
  std::string raw;
  std::size_t head_end = std::string::npos;
  std::size_t want = 0;
  const auto read_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[8192];
  while (!stop_ && std::chrono::steady_clock::now() < read_deadline && raw.size() < kMaxRequestBytes) {
    // want stays 0 until the head is complete. With the blank line at 50 and a Content-Length of
    // 10, reading ends at 50 + 4 + 10 = 64 bytes.
    if (head_end != std::string::npos && raw.size() >= head_end + 4 + want) break;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(kSlice.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    raw.append(buffer, static_cast<std::size_t>(n));
    if (head_end == std::string::npos) {
      // The whole text is searched, not just the new bytes, because the blank line may be split
      // between two reads.
      head_end = raw.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const RecordedRequest head = parse_request(raw.substr(0, head_end + 4), head_end);
        if (auto length = head.header("Content-Length")) want = std::stoul(*length);
      }
    }
  }
  if (head_end == std::string::npos) return;
  RecordedRequest request = parse_request(raw, head_end);
  // A responder takes precedence over the script. With two scripted replies, connection index 5
  // gets min(5, 1) = 1, the last one.
  const ScriptedReply reply = responder_ ? responder_(request) : script_[std::min(index, script_.size() - 1)];
  {
    // The request is recorded before anything is sent, so a client that has received its reply
    // will find the request in requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }

  if (!pause(reply.delay_before_head)) return;
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : reply.headers) {
    has_length = has_length || iequals(name, "Content-Length");
    head += name + ": " + value + "\r\n";
  }
  // Without a Content-Length, the client learns the end of an endless body only from the closing
  // connection.
  const bool endless = !reply.stream_chunk.empty() && reply.stream_bytes == 0;
  if (!has_length && !endless) {
    head += "Content-Length: " + std::to_string(reply.body.size() + reply.stream_bytes) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  // The split is limited to the body's size. With a 10-byte body and 4 bytes before the pause, the
  // head goes out with 4 bytes and the other 6 follow after it.
  const std::size_t split = std::min(reply.body_bytes_before_pause, reply.body.size());
  if (!send_all(fd, head + reply.body.substr(0, split))) return;
  if (reply.body_pause.count() > 0 && !pause(reply.body_pause)) return;
  if (!send_all(fd, std::string_view(reply.body).substr(split))) return;
  if (!reply.stream_chunk.empty()) {
    std::uint64_t left = reply.stream_bytes;
    while (!stop_ && (endless || left > 0)) {
      std::string_view chunk = reply.stream_chunk;
      // The last chunk is shortened to meet the announced length: 2500 bytes in chunks of 1000 go
      // out as 1000, 1000 and 500.
      if (!endless && left < chunk.size()) chunk = chunk.substr(0, static_cast<std::size_t>(left));
      if (!send_all(fd, chunk)) return;
      streamed_ += chunk.size();
      if (!endless) left -= chunk.size();
    }
    // A stream ended by the stop flag does not count as completed, and the failed sends above
    // return without counting either.
    if (stop_) return;
  }
  ++completed_;
}

}  // namespace test_support
