#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>

namespace platform {
namespace {

std::string unique_id() {
  std::random_device rd;
  return "test.ulmaren." + std::to_string(::getpid()) + "." + std::to_string(rd());
}

TEST(SingleInstance, SecondLaunchIsForwardedToTheFirst) {
  const std::string id = unique_id();
  auto first = SingleInstance::acquire(id, {});
  ASSERT_TRUE(first) << first.error().message;
  auto* server = &first->server;
  ASSERT_FALSE(first->forwarded());
  EXPECT_EQ((*server)->accept_one(), std::nullopt);  // nothing pending

  const SecondLaunch launch{{"ulmaren", "--x", "ü"}, "/tmp"};
  auto second = SingleInstance::acquire(id, launch);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->forwarded());
  const auto received = (*server)->accept_one();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, launch.args);
  EXPECT_EQ(received->cwd, "/tmp");

  // Once the first instance is gone, the next launch is the first again.
  first->server.reset();
  auto third = SingleInstance::acquire(id, {});
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->forwarded());
}

TEST(SingleInstance, MalformedMessagesAreDropped) {
  const std::string id = unique_id();
  auto first = SingleInstance::acquire(id, {});
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->forwarded());
  auto& server = first->server;

  const std::string name = SingleInstance::socket_name(id);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const std::uint32_t huge = 1u << 30;
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(sock, reinterpret_cast<const sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::write(sock, &huge, sizeof huge), 4);  // a length far beyond the limit
  ::close(sock);
  EXPECT_EQ(server->accept_one(), std::nullopt);

  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{R"({"args":["a"],"cwd":"/"})", true}, {R"({"args":"a","cwd":"/"})", false},
                        {R"({"args":[]})", false},             {"{", false}};
  for (const auto& c : cases) EXPECT_EQ(decode_launch(c.text).has_value(), c.ok) << c.text;
}

TEST(SingleInstance, PeersOfAnotherUserAreRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const std::string id = unique_id();
  auto first = SingleInstance::acquire(id, {});
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->forwarded());
  auto& server = first->server;

  const std::string name = SingleInstance::socket_name(id);  // holds root's uid
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As "nobody", the socket name (which holds root's uid) is reachable: the uid check must refuse it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&addr),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0)
      ::_exit(4);
    const std::string body = encode_launch({{"evil"}, "/"});
    const auto size = static_cast<std::uint32_t>(body.size());
    if (::write(sock, &size, 4) != 4 || ::write(sock, body.data(), body.size()) != static_cast<ssize_t>(body.size()))
      ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(server->accept_one(), std::nullopt);
}

}  // namespace
}  // namespace platform
