#pragma once
// Which event names each window's page listens to, as its listen and unlisten calls tell the shell. A
// page's dispatch hands an event only to its own listeners, so an event for a name a page has no
// listener for is dropped there; the shell skips such deliveries instead (the scanner's tick ends a
// pipeline run ~60 times a second, and most pages never listen to it).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class EventSubscriptions {
 public:
  // Any thread. A page that listens (again, as after a reload) gets the event's next level value
  // whatever it is.
  void add(std::string_view window, std::uint64_t id, std::string_view event);
  // Only the window's own listener: one page cannot end another's.
  void remove(std::string_view window, std::uint64_t id);
  [[nodiscard]] bool listens(std::string_view window, std::string_view event) const;
  // The window's page is gone (a new load committed, or the window destroyed): its listeners went with
  // it, and a new page has received nothing yet. The back-ends call it; any thread.
  void forget_window(std::string_view window);

  // A level event states a value that holds until its next one (a run's end is sent after every pass
  // of the scanner's tick): a page that last received this very value of it has nothing to learn from
  // a repeat. Returns the windows listening to `event` whose page has not, and notes `payload` as the
  // value each of them now receives.
  [[nodiscard]] std::vector<std::string> level_receivers(std::string_view event, std::string_view payload);
  // The event went out by another path: what each page last received of it is unknown.
  void forget_level(std::string_view event);

 private:
  struct Listener {
    std::string window;
    std::uint64_t id = 0;
    std::string event;
  };
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::map<std::pair<std::string, std::string>, std::string> last_level_;  // (window, event)
};

}  // namespace platform
