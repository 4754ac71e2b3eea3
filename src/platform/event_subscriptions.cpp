/*
 * Keeps, under one mutex, the listeners of each window's page and the last level value noted per
 * window and event. Adding a listener or sending the event by another path erases the noted value,
 * so the next level goes out again even if it is unchanged.
 */
#include "platform/event_subscriptions.hpp"

#include <algorithm>

namespace platform {

void EventSubscriptions::add(std::string_view window, std::uint64_t id, std::string_view event) {
  std::lock_guard lock(mutex_);
  listeners_.push_back({std::string(window), id, std::string(event)});
  last_level_.erase(std::pair(std::string(window), std::string(event)));
}

void EventSubscriptions::remove(std::string_view window, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // The noted level stays: another listener of the page may still depend on it, and a later add
  // erases it.
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.window == window; });
}

bool EventSubscriptions::listens(std::string_view window, std::string_view event) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(listeners_, [&](const Listener& l) { return l.window == window && l.event == event; });
}

void EventSubscriptions::forget_window(std::string_view window) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
  std::erase_if(last_level_, [&](const auto& entry) { return entry.first.first == window; });
}

std::vector<std::string> EventSubscriptions::level_receivers(std::string_view event, std::string_view payload) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> receivers;
  for (const Listener& listener : listeners_) {
    // A window with two listeners for the event is returned once.
    if (listener.event != event || std::ranges::find(receivers, listener.window) != receivers.end()) continue;
    auto key = std::pair(listener.window, listener.event);
    // Compared as text: after "true", a second "true" is skipped and "false" is sent.
    if (const auto last = last_level_.find(key); last != last_level_.end() && last->second == payload) continue;
    last_level_.insert_or_assign(std::move(key), std::string(payload));
    receivers.push_back(listener.window);
  }
  return receivers;
}

void EventSubscriptions::forget_level(std::string_view event) {
  std::lock_guard lock(mutex_);
  std::erase_if(last_level_, [&](const auto& entry) { return entry.first.second == event; });
}

}  // namespace platform
