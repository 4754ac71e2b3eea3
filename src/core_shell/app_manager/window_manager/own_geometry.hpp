#pragma once
// The position and size the program itself last asked of a window. The shell reports every move and
// resize alike, so the window events use this to tell the configure events of our own placement from
// the user's: an event that reports the geometry we asked for is ours, and it is used up. Until the
// shell has reported a whole placement, the placement asked for is the window's true geometry: the
// shell's own answer still reports the old one.
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/app.hpp"

namespace ulmaren_lib::core_shell::app_manager::window_manager {

class OwnGeometry {
 public:
  // Call before asking the shell. `tolerance` is in physical pixels: a shell that positions windows in
  // logical pixels reports the request rounded down to a multiple of the scale factor.
  void expect_position(platform::PhysicalPosition position, std::uint32_t tolerance);
  void expect_size(platform::PhysicalSize size, std::uint32_t tolerance);
  // Both of the above, and the placement stays pending until both are reported.
  void expect_placement(platform::PhysicalPosition position, platform::PhysicalSize size, std::uint32_t tolerance);

  struct Placement {
    platform::PhysicalPosition position;
    platform::PhysicalSize size;
    friend bool operator==(const Placement&, const Placement&) = default;
  };
  // The placement asked for while the shell has not reported all of it; a move or resize that is not
  // ours ends it (the window is where the user put it).
  [[nodiscard]] std::optional<Placement> pending_placement() const;

  // True when the event is a move or resize that reports what was asked; that expectation is then
  // used up, so a later event with the same geometry counts as the user's again.
  [[nodiscard]] bool absorb(const platform::WindowEvent& event);

 private:
  mutable std::mutex mutex_;
  std::optional<Placement> placement_;
  std::optional<platform::PhysicalPosition> position_;
  std::optional<platform::PhysicalSize> size_;
  std::uint32_t position_tolerance_ = 0;
  std::uint32_t size_tolerance_ = 0;
};

}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
