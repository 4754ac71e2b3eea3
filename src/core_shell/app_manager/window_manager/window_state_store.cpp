/*
 * Records what was shown or hidden by changing one WindowStates value inside a watch channel. The
 * public methods each hand a small lambda to update, which applies it through the channel, then
 * reads the record back and traces it.
 */
#include "core_shell/app_manager/window_manager/window_state_store.hpp"

#include "base/log.hpp"

namespace ulmaren_lib::core_shell::app_manager::window_manager {
namespace {

void mark(WindowStates& states, WindowKind kind, bool visible) {
  const auto now = std::chrono::system_clock::now();
  // An existing entry is left alone by try_emplace, so the assignments below serve new and old
  // entries alike. The time moves forward even when the visibility stays the same.
  auto [entry, created] = states.windows.try_emplace(kind, WindowState{false, now});
  entry->second.visible = visible;
  entry->second.updated_at = now;
}

}  // namespace

// The receiver subscribes to the channel created just before it, so channel_ must stay declared
// ahead of receiver_.
WindowStateStore::WindowStateStore()
    : channel_(std::make_shared<core::runtime::WatchChannel<WindowStates>>(WindowStates{})),
      receiver_(channel_->subscribe()) {}

template <class F>
void WindowStateStore::update(F&& change) const {
  channel_->send_modify(std::forward<F>(change));
  // Read after the change is released: it may already hold a later writer's change too.
  const WindowStates now = receiver_.borrow();
  LOG_TRACE("window_state", "window state updated",
            {base::log::field("scanner_ready", now.scanner_ready),
             base::log::field("overlay_visible", now.is_visible(WindowKind::Overlay)),
             base::log::field("scanner_visible", now.is_visible(WindowKind::Scanner)),
             base::log::field("results_visible", now.is_visible(WindowKind::Results)),
             base::log::field("options_visible", now.is_visible(WindowKind::Options))});
}

void WindowStateStore::mark_scanner_ready() const {
  update([](WindowStates& s) { s.scanner_ready = true; });
}
void WindowStateStore::mark_scanner_not_ready() const {
  update([](WindowStates& s) { s.scanner_ready = false; });
}
void WindowStateStore::mark_visible(WindowKind kind) const {
  update([kind](WindowStates& s) { mark(s, kind, true); });
}
void WindowStateStore::mark_hidden(WindowKind kind) const {
  update([kind](WindowStates& s) { mark(s, kind, false); });
}

}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
