#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>

namespace platform {
namespace {

using namespace std::chrono_literals;

std::string unique_id() {
  std::random_device rd;
  return "test.ulmaren." + std::to_string(::getpid()) + "." + std::to_string(rd());
}

// Launches the server delivers, collected for the test thread.
class Received {
 public:
  InstanceServer::Deliver sink() {
    return [this](SecondLaunch launch) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(launch));
      changed_.notify_all();
    };
  }
  std::optional<SecondLaunch> next(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return !launches_.empty(); })) return std::nullopt;
    auto launch = std::move(launches_.front());
    launches_.pop_front();
    return launch;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return launches_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<SecondLaunch> launches_;
};

sockaddr_un abstract_address(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
}

int connect_to(const std::string& name) {
  socklen_t len = 0;
  const sockaddr_un addr = abstract_address(name, len);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

TEST(SingleInstance, SecondLaunchIsForwardedToTheFirst) {
  const std::string id = unique_id();
  auto first = SingleInstance::acquire(id, {});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_FALSE(first->forwarded());
  ASSERT_NE(first->server, nullptr);
  Received received;
  first->server->serve(received.sink());

  const SecondLaunch launch{{"ulmaren", "--x", "ü"}, "/tmp"};
  auto second = SingleInstance::acquire(id, launch);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->forwarded());
  EXPECT_EQ(second->server, nullptr);
  const auto got = received.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, launch.args);
  EXPECT_EQ(got->cwd, "/tmp");

  // Once the first instance is gone, the next launch is the first again.
  first->server.reset();
  auto third = SingleInstance::acquire(id, {});
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->forwarded());
  EXPECT_NE(third->server, nullptr);
}

// One instance per display: a launch in another X session of the same user starts its own instance,
// whose windows show on the display it was launched on.
TEST(SingleInstance, ALaunchOnAnotherDisplayStartsItsOwnInstance) {
  const char* saved = std::getenv("DISPLAY");
  const std::string restore = saved ? saved : "";
  const std::string id = unique_id();
  ::setenv("DISPLAY", ":91", 1);
  auto on_91 = SingleInstance::acquire(id, {});
  ::setenv("DISPLAY", ":92.0", 1);
  auto on_92 = SingleInstance::acquire(id, {});
  ::setenv("DISPLAY", ":91.1", 1);  // another screen of the first display: the same session
  auto on_91_again = SingleInstance::acquire(id, {});
  if (saved) ::setenv("DISPLAY", restore.c_str(), 1);
  else ::unsetenv("DISPLAY");
  ASSERT_TRUE(on_91 && on_92 && on_91_again);
  EXPECT_FALSE(on_91->forwarded());
  EXPECT_FALSE(on_92->forwarded());
  EXPECT_NE(on_92->server, nullptr);
  EXPECT_TRUE(on_91_again->forwarded());
}

TEST(SingleInstance, TheDisplaySessionDropsTheScreenNumber) {
  const std::pair<const char*, const char*> cases[] = {
      {":0", ":0"}, {":0.1", ":0"}, {"localhost:10.0", "localhost:10"}, {"host.example:3", "host.example:3"},
      {"", ""},     {"/tmp/launch-x/org.xquartz:0", "/tmp/launch-x/org.xquartz:0"},
  };
  for (const auto& [display, session] : cases) EXPECT_EQ(display_session(display), session) << display;
  EXPECT_EQ(SingleInstance::socket_name("a.b", ""), "a.b.instance." + std::to_string(::getuid()));
  EXPECT_EQ(SingleInstance::socket_name("a.b", ":1.0"), "a.b.instance." + std::to_string(::getuid()) + ".:1");
}

TEST(SingleInstance, MalformedMessagesAreDropped) {
  const std::string id = unique_id();
  auto first = SingleInstance::acquire(id, {});
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->forwarded());
  Received received;
  first->server->serve(received.sink());
  const std::string name = SingleInstance::socket_name(id);

  const auto send_raw = [&](const std::string& bytes) {
    const int sock = connect_to(name);
    ASSERT_GE(sock, 0);
    ASSERT_EQ(::write(sock, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(sock);
  };
  const auto framed = [](const std::string& body) {
    const auto size = static_cast<std::uint32_t>(body.size());
    return std::string(reinterpret_cast<const char*>(&size), sizeof size) + body;
  };
  const std::uint32_t huge = 1u << 30;
  send_raw(std::string(reinterpret_cast<const char*>(&huge), sizeof huge));  // a length far beyond the limit
  send_raw(framed(R"({"args":"a","cwd":"/"})"));
  send_raw(framed("{"));
  send_raw(framed(R"({"args":["a","b"],"cwd":"/"})").substr(0, 10));  // cut short
  // A good launch after the bad ones still arrives, and is the only one.
  send_raw(framed(R"({"args":["good"],"cwd":"/"})"));
  const auto got = received.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"good"});
  EXPECT_EQ(received.count(), 0u);

  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{R"({"args":["a"],"cwd":"/"})", true}, {R"({"args":"a","cwd":"/"})", false},
                        {R"({"args":[]})", false},             {"{", false}};
  for (const auto& c : cases) EXPECT_EQ(decode_launch(c.text).has_value(), c.ok) << c.text;
}

// A peer of our own user that connects and says nothing is handled beside the others: a launch that
// comes meanwhile is delivered while the silent connection is still open.
TEST(SingleInstance, SilentPeerHoldsUpNothing) {
  const std::string id = unique_id();
  auto first = SingleInstance::acquire(id, {});
  ASSERT_TRUE(first);
  Received received;
  first->server->serve(received.sink());  // returns at once: reading happens on the server's thread

  const int silent = connect_to(SingleInstance::socket_name(id));
  ASSERT_GE(silent, 0);
  auto second = SingleInstance::acquire(id, {{"ulmaren"}, "/"});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->forwarded());
  ASSERT_TRUE(received.next());
  char byte = 0;
  EXPECT_EQ(::recv(silent, &byte, 1, MSG_DONTWAIT), -1) << "the silent peer was dropped before the launch was read";
  EXPECT_EQ(errno, EAGAIN);
  ::close(silent);
}

// Runs `body` in a child process as the unprivileged user "nobody"; returns its exit status.
template <class Body>
int as_nobody(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  if (child < 0) return -1;
  pid_t waited = 0;
  while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != child) return -1;
  if (!WIFEXITED(status)) return 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return WEXITSTATUS(status);
}

TEST(SingleInstance, PeersOfAnotherUserAreRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const std::string id = unique_id();
  auto first = SingleInstance::acquire(id, {});
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->forwarded());
  Received received;
  first->server->serve(received.sink());

  const std::string name = SingleInstance::socket_name(id);  // holds root's uid
  const std::string body = encode_launch({{"evil"}, "/"});
  // As "nobody", the socket name (which holds root's uid) is reachable: the uid check must refuse it.
  // The child makes system calls only: the server's thread runs in this process.
  const int status = as_nobody([&] {
    const int sock = connect_to(name);
    if (sock < 0) return 4;
    // The server may hang up before the launch is written (it refuses at once): no SIGPIPE for that.
    const auto size = static_cast<std::uint32_t>(body.size());
    (void)::send(sock, &size, 4, MSG_NOSIGNAL);
    (void)::send(sock, body.data(), body.size(), MSG_NOSIGNAL);
    return 0;
  });
  ASSERT_EQ(status, 0);
  // A launch of our own user after it is the only one delivered.
  ASSERT_TRUE(SingleInstance::acquire(id, {{"mine"}, "/"}));
  const auto got = received.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"mine"});
  EXPECT_EQ(received.count(), 0u);
}

// Another local user connecting to our socket in a loop keeps its queue full much of the time; our
// own launches must still all get through (they wait for room briefly instead of giving up).
TEST(SingleInstance, AConnectFloodOfAnotherUserBlocksNoLaunch) {
  const bool root = ::getuid() == 0;  // as root the flood runs as "nobody", else as ourselves
  const std::string id = unique_id();
  auto first = SingleInstance::acquire(id, {});
  ASSERT_TRUE(first);
  Received received;
  first->server->serve(received.sink());
  const std::string name = SingleInstance::socket_name(id);

  // The flooders connect and hang up as fast as they can until the test closes `stop`.
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  std::vector<pid_t> flooders;
  for (int i = 0; i < 4; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(stop[1]);
      if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
      socklen_t len = 0;
      const sockaddr_un addr = abstract_address(name, len);
      for (;;) {
        pollfd p{stop[0], POLLIN, 0};
        if (::poll(&p, 1, 0) != 0) ::_exit(0);
        for (int n = 0; n < 64; ++n) {
          const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
          (void)::connect(sock, reinterpret_cast<const sockaddr*>(&addr), len);
          ::close(sock);
        }
      }
    }
    flooders.push_back(child);
  }
  ::close(stop[0]);

  int forwarded = 0;
  std::string failures;
  for (int i = 0; i < 40; ++i) {
    auto launch = SingleInstance::acquire(id, {{"ulmaren", std::to_string(i)}, "/"});
    if (launch && launch->forwarded()) {
      ++forwarded;
    } else {
      failures += (launch ? std::string("not forwarded") : launch.error().message) + "; ";
    }
  }
  ::close(stop[1]);
  for (const pid_t child : flooders) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(forwarded, 40) << failures;
  for (int i = 0; i < forwarded; ++i) ASSERT_TRUE(received.next()) << i;
}

// Abstract socket names are open to every local user: one may take ours before we start. Our launch
// must not hand it the arguments and working folder, and runs on without the single-instance check.
TEST(SingleInstance, ListenerOfAnotherUserIsNotTrusted) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const std::string id = unique_id();
  const std::string name = SingleInstance::socket_name(id);  // root's name, taken by "nobody"
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    socklen_t len = 0;
    const sockaddr_un addr = abstract_address(name, len);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(sock, 8) != 0) ::_exit(91);
    char go = 1;
    if (::write(ready[1], &go, 1) != 1) ::_exit(92);
    // Everything the launch sends until it hangs up.
    std::size_t received = 0;
    const int conn = ::accept(sock, nullptr, nullptr);
    char buffer[256];
    for (ssize_t n; conn >= 0 && (n = ::read(conn, buffer, sizeof buffer)) > 0;) received += static_cast<std::size_t>(n);
    ::_exit(received == 0 ? 0 : 93);
  }
  char go = 0;
  ASSERT_EQ(::read(ready[0], &go, 1), 1);

  const auto acquired = SingleInstance::acquire(id, {{"ulmaren", "secret-argument"}, "/home/someone"});
  ASSERT_TRUE(acquired) << acquired.error().message;
  EXPECT_FALSE(acquired->forwarded());
  EXPECT_EQ(acquired->server, nullptr);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign listener received the launch";
  for (int fd : ready) ::close(fd);
}

}  // namespace
}  // namespace platform
