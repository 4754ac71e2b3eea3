#pragma once
// Which event names each window's page listens to, as its listen and unlisten calls tell the shell. A
// page's dispatch hands an event only to its own listeners, so an event for a name a page has no
// listener for is dropped there; the shell skips such deliveries instead (the scanner's tick ends a
// pipeline run ~60 times a second, and most pages never listen to it).
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class EventSubscriptions {
 public:
  // Any thread.
  void add(std::string_view window, std::uint64_t id, std::string_view event);
  // Only the window's own listener: one page cannot end another's.
  void remove(std::string_view window, std::uint64_t id);
  [[nodiscard]] bool listens(std::string_view window, std::string_view event) const;

 private:
  struct Listener {
    std::string window;
    std::uint64_t id = 0;
    std::string event;
  };
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
};

}  // namespace platform
