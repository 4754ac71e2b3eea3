#pragma once
// Screen capture on X11 with content protection, on a private X connection (so it can run on any
// thread): XShm copies of the root window; where a protected window lies in the area, that footprint
// is composed again on the server from the root background and every other top-level window's own
// pixmap (Composite + Render), so the protected window's pixels never appear. No X11 header leaks.
#include <cstdint>
#include <memory>
#include <span>

#include "platform/types.hpp"

namespace platform::gtk {

class X11Capture {
 public:
  // Opens the connection and takes the automatic redirection of the root's children. Call before any
  // window that may be protected is mapped.
  [[nodiscard]] static Result<std::unique_ptr<X11Capture>> open(const char* display_name);
  ~X11Capture();
  X11Capture(const X11Capture&) = delete;
  X11Capture& operator=(const X11Capture&) = delete;

  // `protected_windows`: X window ids of protected windows (any window inside their top-level frame).
  [[nodiscard]] Result<RgbaImage> capture(std::int32_t root_x, std::int32_t root_y, std::uint32_t width,
                                          std::uint32_t height, std::span<const std::uint64_t> protected_windows);

  // Watching a root rectangle for changes between its captures (see platform::WatchedArea). Returns 0
  // when the server cannot tell (no DAMAGE or XFIXES): such a watch has always changed. While there
  // are watches, a timer on the GLib main context takes the server's reports between captures.
  [[nodiscard]] std::uint64_t watch(std::int32_t root_x, std::int32_t root_y, std::uint32_t width, std::uint32_t height);
  void unwatch(std::uint64_t id);
  // Captures the watched rectangle; the watch's account starts again from this capture.
  [[nodiscard]] Result<RgbaImage> capture_watched(std::uint64_t id, std::span<const std::uint64_t> protected_windows);
  // Whether a capture now may differ from the watch's last successful one, with these windows protected,
  // by the server's reports received so far: no round trip, so a report on its way shows at a later
  // call (a capture of any watch takes every report sent before it).
  [[nodiscard]] bool may_have_changed(std::uint64_t id, std::span<const std::uint64_t> protected_windows);

  struct Impl;

 private:
  explicit X11Capture(std::shared_ptr<Impl> impl);
  // Shared with the main thread's drain timer (weakly): whichever thread drops the capture, the
  // timer never runs on a freed one.
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::gtk
