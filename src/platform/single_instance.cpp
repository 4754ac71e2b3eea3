/*
 * Lets the first launch own an abstract Unix socket and later ones pass their arguments to it.
 * Acquiring tries to bind the name: success makes this process the server, while a name in use
 * leads to connecting, checking the peer's user and sending one length-prefixed JSON message. The
 * socket listens from the moment it is acquired, so launches queue up until serve starts the
 * thread that accepts, reads and delivers them. The pending connections belong to that thread
 * alone, and the destructor stops it through a pipe.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/log.hpp"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxMessage = 64 * 1024;
// Connections being read at once; more wait in the listen queue.
constexpr std::size_t kMaxPending = 16;
constexpr auto kPeerTimeout = std::chrono::seconds(1);
// How long a launch keeps trying while the running instance's queue of connections is full (another
// local user can fill it by connecting in a loop); the instance drains it within milliseconds.
constexpr auto kBusyRetry = std::chrono::seconds(3);
constexpr auto kBusyPause = std::chrono::milliseconds(5);
constexpr std::string_view kTarget = "platform::single_instance";

std::string errno_text(std::string_view call) { return std::string(call) + ": " + std::strerror(errno); }

// Sole owner of a descriptor, -1 when empty. Declaring the moves removes the copies, so no two
// objects close the same number.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

// The returned length is part of an abstract name: passing sizeof addr instead would make the
// trailing zeros count as name bytes. On Linux a 20-byte name gives 2 + 1 + 20 = 23. Names over
// 107 bytes are cut, alike for bind and connect, so both sides still meet.
socklen_t make_address(std::string_view name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::size_t len = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), len);  // sun_path[0] = 0: abstract namespace
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

// The kernel recorded these credentials when the peer connected or, for a listener, when it called
// listen. Callers treat none as a foreign user.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

// Kept within 0 and 60000 for poll, which takes a negative timeout as waiting forever. A deadline
// already past gives 0, one 90 seconds away gives 60000.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Writes everything to a non-blocking socket before the deadline.
bool write_all(int fd, const char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error; a SIGPIPE would by default
    // end the process. A send may take only part of the data, hence the loop.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, milliseconds_until(deadline)) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

enum class Forward : std::uint8_t { Delivered, NobodyListens, ForeignListener };

// A socket connected to the listener; none when nobody listens on the name.
Result<std::optional<Fd>> connect_listener(std::string_view name) {
  sockaddr_un addr;
  const socklen_t len = make_address(name, addr);
  const auto give_up = Clock::now() + kBusyRetry;
  for (;;) {
    // Each try gets a new socket; the previous one closes at the end of the loop body, after errno
    // has been read.
    Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (sock.fd < 0) return error(errno_text("socket"));
    if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) return std::optional<Fd>(std::move(sock));
    // A full listen queue answers EAGAIN on a non-blocking Unix socket: the listener is there but busy.
    if (errno != EAGAIN && errno != EINPROGRESS) return std::optional<Fd>();
    if (Clock::now() >= give_up) return error("the running instance does not accept launches");
    std::this_thread::sleep_for(kBusyPause);
  }
}

Result<Forward> try_forward(std::string_view name, const SecondLaunch& launch) {
  auto connected = connect_listener(name);
  if (!connected) return std::unexpected(connected.error());
  // The outer result reports failures such as a queue that stayed full; the inner optional is
  // empty when no listener took the connection, which sends acquire back to bind.
  if (!*connected) return Forward::NobodyListens;
  const Fd sock = std::move(**connected);
  const auto deadline = Clock::now() + kPeerTimeout;
  // Our arguments and working folder go to a listener of our own user only.
  const auto uid = peer_uid(sock.fd);
  if (!uid || *uid != ::getuid()) return Forward::ForeignListener;
  const std::string body = encode_launch(launch);
  // The length travels in host byte order, which is enough because both ends run on the same
  // machine.
  const auto size = static_cast<std::uint32_t>(body.size());
  if (!write_all(sock.fd, reinterpret_cast<const char*>(&size), sizeof size, deadline) ||
      !write_all(sock.fd, body.data(), body.size(), deadline))
    return error(errno_text("send to the running instance"));
  // This means that all bytes were written to the socket; the protocol has no reply.
  return Forward::Delivered;
}

// One launch being read: a 4-byte length, then that many bytes of JSON.
struct Pending {
  Fd fd;
  // Set once on accept and not moved by arriving bytes, so it bounds the whole message.
  Clock::time_point deadline;
  std::string bytes;
};

// Reads what is there; returns false once the connection is done (complete, closed or invalid).
bool read_some(Pending& pending, const InstanceServer::Deliver& deliver) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(pending.fd.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) return false;
    pending.bytes.append(buffer, static_cast<std::size_t>(n));
    if (pending.bytes.size() < sizeof(std::uint32_t)) continue;
    std::uint32_t size = 0;
    std::memcpy(&size, pending.bytes.data(), sizeof size);
    // Checked as soon as the four length bytes are in, so a huge announced size is never
    // collected. A body of 30 bytes is complete once 34 bytes are held.
    if (size > kMaxMessage) return false;
    if (pending.bytes.size() < sizeof size + size) continue;
    // Runs the callback on the server thread, so other launches wait until it returns. Text that
    // does not decode is dropped.
    if (auto launch = decode_launch(std::string_view(pending.bytes).substr(sizeof size, size))) deliver(std::move(*launch));
    return false;
  }
}

}  // namespace

std::string encode_launch(const SecondLaunch& launch) {
  nlohmann::json doc{{"args", launch.args}, {"cwd", launch.cwd}};
  // Arguments and paths may hold any bytes on Linux. By default dump throws on invalid UTF-8; the
  // replace handler puts U+FFFD there instead.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<SecondLaunch> decode_launch(std::string_view text) {
  try {
    const auto doc = nlohmann::json::parse(text);
    SecondLaunch launch;
    launch.args = doc.at("args").get<std::vector<std::string>>();
    launch.cwd = doc.at("cwd").get<std::string>();
    return launch;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string display_session(std::string_view display) {
  const auto colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::string(display);
  // Searching from the last colon keeps dots in a host name: "my.host:10.0" becomes "my.host:10".
  // Without a dot the whole text stays.
  const auto dot = display.find('.', colon);
  return std::string(display.substr(0, dot));
}

std::string SingleInstance::socket_name(std::string_view app_id) {
  const char* display = std::getenv("DISPLAY");
  return socket_name(app_id, display ? display : "");
}

std::string SingleInstance::socket_name(std::string_view app_id, std::string_view display) {
  std::string name = std::string(app_id) + ".instance." + std::to_string(::getuid());
  // User 1000 with the identifier "demo" on ":0.1" gets "demo.instance.1000.:0".
  if (const std::string session = display_session(display); !session.empty()) name += "." + session;
  return name;
}

Result<Acquired> SingleInstance::acquire(std::string_view app_id, const SecondLaunch& launch) {
  const std::string name = socket_name(app_id);
  // Two launches may race: the loser of bind() forwards; a winner that is not listening yet is retried.
  for (int attempt = 0; attempt < 20; ++attempt) {
    Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (sock.fd < 0) return error(errno_text("socket"));
    sockaddr_un addr;
    const socklen_t len = make_address(name, addr);
    // bind is the atomic test for being first: the kernel gives the name to one socket only and
    // frees it when that socket is closed, so no stale file can remain.
    if (::bind(sock.fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      // A long queue: connections of other users, refused at once, must not crowd out our launches.
      if (::listen(sock.fd, SOMAXCONN) != 0) return error(errno_text("listen"));
      return Acquired{std::unique_ptr<InstanceServer>(new InstanceServer(sock.release()))};
    }
    if (errno != EADDRINUSE) return error(errno_text("bind"));
    auto forwarded = try_forward(name, launch);
    if (!forwarded) return std::unexpected(forwarded.error());
    switch (*forwarded) {
      case Forward::Delivered: return Acquired{nullptr, true};
      case Forward::ForeignListener:
        LOG_WARN(kTarget, "another user holds the single-instance socket; running without the single-instance check",
                 {base::log::field("socket", name)});
        return Acquired{};
      case Forward::NobodyListens: break;
    }
    // Gives a winner time to get from bind to listen, or a closing instance time to free the name.
    // Twenty rounds make about a second of pauses in all.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return error("another instance holds the instance socket but does not answer");
}

InstanceServer::InstanceServer(int fd) : fd_(fd) {}

// Must not run on the server thread, so not from inside the callback: a thread cannot join itself.
// The descriptors close only after the join because the loop still polls them.
InstanceServer::~InstanceServer() {
  if (thread_.joinable()) {
    const char stop = 0;
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (int fd : {wake_[0], wake_[1], fd_})
    if (fd >= 0) ::close(fd);
}

void InstanceServer::serve(Deliver deliver) {
  // The thread is tested first so that a second call does not overwrite the pipe the running loop
  // waits on.
  if (thread_.joinable() || ::pipe2(wake_, O_CLOEXEC) != 0) {
    LOG_ERROR(kTarget, "cannot serve later launches", {base::log::field("error", std::strerror(errno))});
    return;
  }
  thread_ = std::thread([this, deliver = std::move(deliver)] { loop(deliver); });
}

void InstanceServer::loop(const Deliver& deliver) {
  std::vector<Pending> pending;
  for (;;) {
    // Slot 0 is the wake pipe, slot 1 the listener while there is room, then the pending
    // connections. With 16 pending the listener is left out and first_pending is 1, so waiting
    // launches do not wake poll over and over.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
    if (pending.size() < kMaxPending) fds.push_back({fd_, POLLIN, 0});
    const std::size_t first_pending = fds.size();
    auto next_deadline = Clock::now() + std::chrono::hours(1);
    for (const auto& p : pending) {
      fds.push_back({p.fd.fd, POLLIN, 0});
      next_deadline = std::min(next_deadline, p.deadline);
    }
    const int ready = ::poll(fds.data(), fds.size(), pending.empty() ? -1 : milliseconds_until(next_deadline));
    if (ready < 0 && errno != EINTR) {
      LOG_ERROR(kTarget, "waiting for later launches failed", {base::log::field("error", std::strerror(errno))});
      return;
    }
    // Stopping comes before reading: launches still incomplete are discarded.
    if (fds[0].revents != 0) return;

    // Read first, then drop what is done or overdue, then accept: indices into `fds` stay valid.
    std::vector<bool> keep(pending.size(), true);
    for (std::size_t i = 0; i < pending.size(); ++i) {
      // Any event counts, hang-ups included; recv then reports the end and the connection is
      // dropped.
      if (ready > 0 && fds[first_pending + i].revents != 0) keep[i] = read_some(pending[i], deliver);
      if (keep[i] && Clock::now() >= pending[i].deadline) keep[i] = false;
    }
    std::vector<Pending> still;
    for (std::size_t i = 0; i < pending.size(); ++i)
      if (keep[i]) still.push_back(std::move(pending[i]));
    pending = std::move(still);

    // Everything queued at once, so a flood of connections drains as fast as it comes.
    while (ready > 0 && first_pending > 1 && fds[1].revents != 0 && pending.size() < kMaxPending) {
      // The listener is non-blocking, so an empty queue makes accept4 fail and ends the loop. The
      // flags are given again because accepted sockets do not inherit them.
      Fd conn{::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)};
      if (conn.fd < 0) break;
      const auto uid = peer_uid(conn.fd);
      if (!uid || *uid != ::getuid()) {
        LOG_WARN(kTarget, "refused a launch from another user", {base::log::field("uid", uid.value_or(static_cast<uid_t>(-1)))});
        continue;
      }
      Pending p{std::move(conn), Clock::now() + kPeerTimeout, {}};
      // The sender has often written already, so reading at once can finish a launch without
      // another poll round.
      if (read_some(p, deliver)) pending.push_back(std::move(p));
    }
  }
}

}  // namespace platform
