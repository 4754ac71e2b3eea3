#include "platform/event_subscriptions.hpp"

#include <algorithm>

namespace platform {

void EventSubscriptions::add(std::string_view window, std::uint64_t id, std::string_view event) {
  std::lock_guard lock(mutex_);
  listeners_.push_back({std::string(window), id, std::string(event)});
}

void EventSubscriptions::remove(std::string_view window, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.window == window; });
}

bool EventSubscriptions::listens(std::string_view window, std::string_view event) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(listeners_, [&](const Listener& l) { return l.window == window && l.event == event; });
}

}  // namespace platform
