#pragma once
// One running instance per user: the first launch listens on an abstract Unix socket whose name holds
// the application identifier and the user id; a later launch sends it its arguments and working folder
// and stops. The listener accepts only peers of the same user (SO_PEERCRED).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace platform {

class InstanceServer {
 public:
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Listening descriptor, for the event loop to watch for readability.
  [[nodiscard]] int fd() const noexcept { return fd_; }
  // Takes one pending connection, if any. Peers of another user and malformed messages give nothing.
  [[nodiscard]] std::optional<SecondLaunch> accept_one();

 private:
  friend struct SingleInstance;
  explicit InstanceServer(int fd) : fd_(fd) {}
  int fd_;
};

// Either this process is the first instance (it holds the server) or its launch was handed to the
// running instance and it should end.
struct Acquired {
  std::unique_ptr<InstanceServer> server;
  [[nodiscard]] bool forwarded() const noexcept { return server == nullptr; }
};

struct SingleInstance {
  [[nodiscard]] static Result<Acquired> acquire(std::string_view app_id, const SecondLaunch& launch);
  // The socket name (without the leading NUL of the abstract namespace).
  [[nodiscard]] static std::string socket_name(std::string_view app_id);
};

// Serialised form of a launch on the socket; exposed for tests.
[[nodiscard]] std::string encode_launch(const SecondLaunch& launch);
[[nodiscard]] std::optional<SecondLaunch> decode_launch(std::string_view text);

}  // namespace platform
