#pragma once
// Which rectangles of the root window may show other pixels to the capture since they were last
// cleared, from the X server's own accounts: DAMAGE on every top-level window and on the root (the
// root's own background), and the root's structure events (windows created, mapped, moved, restacked)
// and background properties. Damage and moves of protected windows are left out, as the capture
// leaves out their pixels; what changes below them still counts, through the other windows' damage.
// Works on the capture's connection and under its lock; no X11 header leaks.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

struct _XDisplay;

namespace platform::gtk {

struct RootRect {
  std::int64_t x = 0, y = 0, w = 0, h = 0;
  [[nodiscard]] bool empty() const { return w <= 0 || h <= 0; }
  friend bool operator==(const RootRect&, const RootRect&) = default;
};
[[nodiscard]] RootRect intersect(const RootRect& a, const RootRect& b);

class X11ChangeTracker {
 public:
  // Selects the root's events and starts damage tracking of every top-level window; nullptr when the
  // server lacks DAMAGE 1.1 or XFIXES 2.
  [[nodiscard]] static std::unique_ptr<X11ChangeTracker> start(_XDisplay* display, std::uint64_t root);
  ~X11ChangeTracker();
  X11ChangeTracker(const X11ChangeTracker&) = delete;
  X11ChangeTracker& operator=(const X11ChangeTracker&) = delete;

  // Reads every event the server sent up to now (a round trip) and marks the watched areas they touch.
  void drain();
  // Takes the events already received, without a round trip (to keep the queue short between passes).
  void take_queued();
  // Sends what waits to be sent (the tracker's own requests among it) and takes the events already
  // received, without a round trip: a look that costs the server nothing. A change the server has not
  // reported yet is seen at a later look.
  void take_arrived();

  // The top-level frames whose pixels the capture leaves out.
  void set_protected_frames(std::span<const std::uint64_t> frames);

  [[nodiscard]] std::uint64_t add_area(RootRect area);
  void remove_area(std::uint64_t id);
  [[nodiscard]] bool changed(std::uint64_t id) const;
  void set_changed(std::uint64_t id, bool changed);

  struct Impl;

 private:
  explicit X11ChangeTracker(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::gtk
