#pragma once
// One running instance per user and display: the first launch listens on an abstract Unix socket whose
// name holds the application identifier, the user id and the X display; a later launch on that display
// sends it its arguments and working folder and stops. A launch on another display (a second session
// of the same user) starts its own instance, whose windows show where it was launched. Both sides
// check the other's user (SO_PEERCRED): abstract names are open to every local user, so another user
// may hold ours first; a launch never hands its arguments to such a listener.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/app.hpp"

namespace platform {

class InstanceServer {
 public:
  using Deliver = std::function<void(SecondLaunch)>;
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Receives later launches on a thread of its own and hands each to `deliver`, on that thread. Peers
  // of another user, malformed messages and peers that stay silent for a second are dropped; a silent
  // peer never holds up the event loop or the other launches. Call once.
  void serve(Deliver deliver);

 private:
  friend struct SingleInstance;
  explicit InstanceServer(int fd);
  void loop(const Deliver& deliver);
  int fd_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// Either this process is the first instance (it holds the server), or its launch was handed to the
// running instance and it should end. When another user holds our socket name, this process runs on
// without the single-instance check (no server, not forwarded).
struct Acquired {
  std::unique_ptr<InstanceServer> server;
  bool handed_over = false;
  [[nodiscard]] bool forwarded() const noexcept { return handed_over; }
};

struct SingleInstance {
  [[nodiscard]] static Result<Acquired> acquire(std::string_view app_id, const SecondLaunch& launch);
  // The socket name (without the leading NUL of the abstract namespace), for the display in DISPLAY.
  [[nodiscard]] static std::string socket_name(std::string_view app_id);
  [[nodiscard]] static std::string socket_name(std::string_view app_id, std::string_view display);
};

// The display a DISPLAY value names, without its screen number (":0.1" and ":0" are one session).
[[nodiscard]] std::string display_session(std::string_view display);

// Serialised form of a launch on the socket; exposed for tests.
[[nodiscard]] std::string encode_launch(const SecondLaunch& launch);
[[nodiscard]] std::optional<SecondLaunch> decode_launch(std::string_view text);

}  // namespace platform
