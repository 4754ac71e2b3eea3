#pragma once
// The core's own record of which managed windows it last showed or hid, and whether the scanner has
// been placed over a selection (and may be captured). It is what the core did, not a query of the
// real windows. One watch channel; copies of the store share it.
#include <chrono>
#include <map>
#include <memory>

#include "core/runtime/watch.hpp"
#include "core_shell/app_manager/window_manager/window_kind.hpp"

namespace ulmaren_lib::core_shell::app_manager::window_manager {

struct WindowState {
  bool visible = false;
  std::chrono::system_clock::time_point updated_at;
};

struct WindowStates {
  std::map<WindowKind, WindowState> windows;
  bool scanner_ready = false;

  // A window never marked counts as not visible.
  [[nodiscard]] bool is_visible(WindowKind kind) const {
    const auto it = windows.find(kind);
    return it != windows.end() && it->second.visible;
  }
  // A result can be seen: over the region in the scanner, or in the Results window.
  [[nodiscard]] bool shows_results() const { return is_visible(WindowKind::Scanner) || is_visible(WindowKind::Results); }
};

using WindowStatesReceiver = core::runtime::WatchReceiver<WindowStates>;

class WindowStateStore {
 public:
  // A new channel holding no window entries and scanner_ready false.
  WindowStateStore();

  // Each changes the value, bumps the version (also when nothing really changed) and logs the record.
  void mark_scanner_ready() const;
  void mark_scanner_not_ready() const;
  void mark_visible(WindowKind kind) const;
  void mark_hidden(WindowKind kind) const;

  // The current record, without marking it seen.
  [[nodiscard]] WindowStates current() const { return receiver_.borrow(); }
  // A copy of the store's own receiver.
  [[nodiscard]] WindowStatesReceiver receiver() const { return receiver_; }

 private:
  template <class F>
  void update(F&& change) const;

  std::shared_ptr<core::runtime::WatchChannel<WindowStates>> channel_;
  WindowStatesReceiver receiver_;
};

}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
