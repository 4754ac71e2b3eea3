#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/log.hpp"

namespace platform {
namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr std::string_view kTarget = "platform::single_instance";

std::string errno_text(std::string_view call) { return std::string(call) + ": " + std::strerror(errno); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

socklen_t make_address(std::string_view name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::size_t len = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), len);  // sun_path[0] = 0: abstract namespace
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly `size` bytes, waiting at most one second in total.
bool read_exact(int fd, char* data, std::size_t size) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

Result<bool> try_forward(std::string_view name, const SecondLaunch& launch) {
  Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return error(errno_text("socket"));
  sockaddr_un addr;
  const socklen_t len = make_address(name, addr);
  if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) return false;
  const std::string body = encode_launch(launch);
  const std::uint32_t size = static_cast<std::uint32_t>(body.size());
  if (!write_all(sock.fd, reinterpret_cast<const char*>(&size), sizeof size) || !write_all(sock.fd, body.data(), body.size()))
    return error(errno_text("send to the running instance"));
  return true;
}

}  // namespace

std::string encode_launch(const SecondLaunch& launch) {
  nlohmann::json doc{{"args", launch.args}, {"cwd", launch.cwd}};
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

std::string SingleInstance::socket_name(std::string_view app_id) {
  return std::string(app_id) + ".instance." + std::to_string(::getuid());
}

Result<Acquired> SingleInstance::acquire(std::string_view app_id, const SecondLaunch& launch) {
  const std::string name = socket_name(app_id);
  // Two launches may race: the loser of bind() forwards; a winner that is not listening yet is retried.
  for (int attempt = 0; attempt < 20; ++attempt) {
    Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (sock.fd < 0) return error(errno_text("socket"));
    sockaddr_un addr;
    const socklen_t len = make_address(name, addr);
    if (::bind(sock.fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      if (::listen(sock.fd, 8) != 0) return error(errno_text("listen"));
      return Acquired{std::unique_ptr<InstanceServer>(new InstanceServer(sock.release()))};
    }
    if (errno != EADDRINUSE) return error(errno_text("bind"));
    auto forwarded = try_forward(name, launch);
    if (!forwarded) return std::unexpected(forwarded.error());
    if (*forwarded) return Acquired{};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return error("another instance holds the instance socket but does not answer");
}

InstanceServer::~InstanceServer() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<SecondLaunch> InstanceServer::accept_one() {
  Fd conn{::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)};
  if (conn.fd < 0) return std::nullopt;
  ucred cred{};
  socklen_t cred_len = sizeof cred;
  if (::getsockopt(conn.fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 || cred.uid != ::getuid()) {
    LOG_WARN(kTarget, "refused a launch from another user", {base::log::field("uid", cred.uid)});
    return std::nullopt;
  }
  std::uint32_t size = 0;
  if (!read_exact(conn.fd, reinterpret_cast<char*>(&size), sizeof size) || size > kMaxMessage) return std::nullopt;
  std::string body(size, '\0');
  if (!read_exact(conn.fd, body.data(), size)) return std::nullopt;
  return decode_launch(body);
}

}  // namespace platform
