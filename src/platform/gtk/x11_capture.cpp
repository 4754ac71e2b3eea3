#include "platform/gtk/x11_capture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrender.h>
#include <sys/ipc.h>
#include <glib.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "platform/gtk/x11_change_tracker.hpp"
#include "platform/pixels.hpp"

namespace platform::gtk {
namespace {

constexpr std::string_view kTarget = "platform::gtk::capture";

// Xlib's error handler is process-wide: errors on our connection are counted, every other
// connection's go to the handler that was there before (GDK's).
std::atomic<Display*> g_capture_display{nullptr};
std::atomic<int> g_capture_errors{0};
XErrorHandler g_previous_handler = nullptr;
std::once_flag g_handler_once;

int on_x_error(Display* display, XErrorEvent* event) {
  if (display == g_capture_display.load()) {
    g_capture_errors.fetch_add(1);
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

using Rect = RootRect;

// Runs `work` on the GLib main context, the shell's main thread (inline when that is free or ours).
// platform/gtk/main_thread.hpp does the same; its header's names clash with Xlib's here.
void on_main_context(std::function<void()> work) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One shared-memory image, reused while the size stays the same.
struct ShmImage {
  Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo info{};
  void reset() {
    if (!image) return;
    XShmDetach(display, &info);
    XDestroyImage(image);
    shmdt(info.shmaddr);
    image = nullptr;
  }
  ~ShmImage() { reset(); }
  Result<void> ensure(Display* dpy, Visual* visual, int depth, std::uint32_t w, std::uint32_t h) {
    if (image && static_cast<std::uint32_t>(image->width) == w && static_cast<std::uint32_t>(image->height) == h)
      return {};
    reset();
    display = dpy;
    image = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info, w, h);
    if (!image) return error("XShmCreateImage failed");
    info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * h, IPC_CREAT | 0600);
    if (info.shmid < 0) {
      XDestroyImage(image);
      image = nullptr;
      return error(std::string("shmget: ") + std::strerror(errno));
    }
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    shmctl(info.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    if (info.shmaddr == reinterpret_cast<char*>(-1)) {
      image->data = nullptr;
      XDestroyImage(image);
      image = nullptr;
      return error(std::string("shmat: ") + std::strerror(errno));
    }
    info.readOnly = False;
    if (!XShmAttach(dpy, &info)) {
      shmdt(info.shmaddr);
      image->data = nullptr;
      XDestroyImage(image);
      image = nullptr;
      return error("XShmAttach failed");
    }
    return {};
  }
};

}  // namespace

struct X11Capture::Impl {
  Display* display = nullptr;
  Window root = 0;
  Visual* visual = nullptr;
  int depth = 0;
  bool composite = false;  // protection available
  Atom cm_selection = 0;
  Atom root_pixmap_atoms[2] = {0, 0};
  std::mutex mutex;
  ShmImage main_image;
  ShmImage patch_image;

  // Started with the first watch; what each watch covers and the protected windows of its last capture.
  std::unique_ptr<X11ChangeTracker> tracker;
  bool tracker_tried = false;
  struct WatchRecord {
    Rect area;
    std::vector<std::uint64_t> protected_windows;  // sorted
  };
  std::map<std::uint64_t, WatchRecord> watches;
  // Main thread only: the timer that takes the server's reports while there are watches. It holds a
  // weak reference, so it ends by itself should the capture go first.
  guint drain_source = 0;

  ~Impl() {
    tracker.reset();
    main_image.reset();
    patch_image.reset();
    if (display) {
      g_capture_display.store(nullptr);
      XCloseDisplay(display);
    }
  }

  // The root's child that holds `window` (its window-manager frame, or itself when unmanaged).
  Window top_level(Window window) {
    for (int depth_guard = 0; depth_guard < 64; ++depth_guard) {
      Window root_return = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display, window, &root_return, &parent, &children, &count)) return 0;
      if (children) XFree(children);
      if (parent == root || parent == 0) return window;
      window = parent;
    }
    return 0;
  }

  Pixmap root_background() {
    for (Atom atom : root_pixmap_atoms) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, root, atom, 0, 1, False, XA_PIXMAP, &type, &format, &items, &after, &data) ==
              Success &&
          data) {
        Pixmap pixmap = 0;
        if (type == XA_PIXMAP && format == 32 && items == 1) pixmap = *reinterpret_cast<Pixmap*>(data);
        XFree(data);
        if (pixmap) return pixmap;
      } else if (data) {
        XFree(data);
      }
    }
    return 0;
  }

  // Draws, into `target` (covering `area` in root coordinates), what the screen would show there
  // without the protected frames.
  void compose_without(Picture target, const Rect& area, const std::vector<Window>& skip, bool compositor) {
    XRenderColor black{0, 0, 0, 0xffff};
    XRenderFillRectangle(display, PictOpSrc, target, &black, 0, 0, static_cast<unsigned>(area.w),
                         static_cast<unsigned>(area.h));
    if (Pixmap background = root_background()) {
      XRenderPictureAttributes attrs{};
      attrs.repeat = RepeatNormal;
      XRenderPictFormat* format = XRenderFindVisualFormat(display, visual);
      Picture source = XRenderCreatePicture(display, background, format, CPRepeat, &attrs);
      XRenderComposite(display, PictOpSrc, source, None, target, static_cast<int>(area.x), static_cast<int>(area.y), 0,
                       0, 0, 0, static_cast<unsigned>(area.w), static_cast<unsigned>(area.h));
      XRenderFreePicture(display, source);
    }
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {  // bottom to top
      const Window child = children[i];
      if (std::ranges::find(skip, child) != skip.end()) continue;
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(display, child, &attrs)) continue;
      if (attrs.map_state != IsViewable || attrs.c_class != InputOutput) continue;
      const Rect outer{attrs.x, attrs.y, attrs.width + 2 * attrs.border_width, attrs.height + 2 * attrs.border_width};
      const Rect part = intersect(outer, area);
      if (part.empty()) continue;
      XRenderPictFormat* format = XRenderFindVisualFormat(display, attrs.visual);
      if (!format) continue;
      const Pixmap pixmap = XCompositeNameWindowPixmap(display, child);
      XRenderPictureAttributes pattrs{};
      pattrs.subwindow_mode = IncludeInferiors;
      const Picture source = XRenderCreatePicture(display, pixmap, format, CPSubwindowMode, &pattrs);
      // Without a compositor the server copies a 32-bit window's pixels as they are.
      const int op = (attrs.depth == 32 && compositor) ? PictOpOver : PictOpSrc;
      XRenderComposite(display, op, source, None, target, static_cast<int>(part.x - outer.x),
                       static_cast<int>(part.y - outer.y), 0, 0, static_cast<int>(part.x - area.x),
                       static_cast<int>(part.y - area.y), static_cast<unsigned>(part.w), static_cast<unsigned>(part.h));
      XRenderFreePicture(display, source);
      XFreePixmap(display, pixmap);
    }
    if (children) XFree(children);
  }

  // A window unmapped or moved mid-capture gives X errors: try again rather than return a frame with a
  // window silently missing.
  Result<RgbaImage> capture_retrying(const Rect& area, std::span<const std::uint64_t> protected_windows) {
    Result<RgbaImage> result = error("capture not attempted");
    for (int attempt = 0; attempt < 3; ++attempt) {
      result = capture_once(area, protected_windows);
      if (result) return result;
      LOG_DEBUG(kTarget, "capture attempt failed", {base::log::field("error", result.error().message)});
    }
    return result;
  }

  // Between passes (or with no passes at all) the server's reports are taken now and then, so they
  // never pile up; skipped while a capture holds the connection.
  static gboolean take_reports(gpointer data) {
    const std::shared_ptr<Impl> impl = static_cast<std::weak_ptr<Impl>*>(data)->lock();
    if (!impl) return G_SOURCE_REMOVE;
    std::unique_lock lock(impl->mutex, std::try_to_lock);
    if (lock && impl->tracker) impl->tracker->take_queued();
    return G_SOURCE_CONTINUE;
  }

  // On the main thread: the drain timer runs exactly while there are watches. Posted whenever the
  // first watch comes or the last one goes, from whichever thread that happens on.
  static void keep_draining(const std::weak_ptr<Impl>& weak) {
    on_main_context([weak] {
      const std::shared_ptr<Impl> impl = weak.lock();
      if (!impl) return;
      bool wanted = false;
      {
        std::lock_guard lock(impl->mutex);
        wanted = impl->tracker && !impl->watches.empty();
      }
      if (wanted && !impl->drain_source) {
        impl->drain_source = g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, 1, &Impl::take_reports, new std::weak_ptr<Impl>(impl),
            [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
      } else if (!wanted && impl->drain_source) {
        g_source_remove(std::exchange(impl->drain_source, 0));
      }
    });
  }

  Result<RgbaImage> capture_once(const Rect& area, std::span<const std::uint64_t> protected_windows) {
    TRY(main_image.ensure(display, visual, depth, static_cast<std::uint32_t>(area.w), static_cast<std::uint32_t>(area.h)));
    g_capture_errors.store(0);

    // Footprints of the protected windows that are on screen inside the area.
    std::vector<Window> frames;
    std::vector<Rect> patches;
    for (std::uint64_t id : protected_windows) {
      const Window frame = top_level(static_cast<Window>(id));
      if (!frame) continue;
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(display, frame, &attrs) || attrs.map_state != IsViewable) continue;
      const Rect outer{attrs.x, attrs.y, attrs.width + 2 * attrs.border_width, attrs.height + 2 * attrs.border_width};
      const Rect part = intersect(outer, area);
      frames.push_back(frame);
      if (!part.empty()) patches.push_back(part);
    }
    if (tracker) tracker->set_protected_frames(std::vector<std::uint64_t>(frames.begin(), frames.end()));
    if (!patches.empty() && !composite) return error("content protection unavailable: no Composite extension");

    const bool compositor = cm_selection && XGetSelectionOwner(display, cm_selection) != None;
    XRenderPictFormat* format = XRenderFindVisualFormat(display, visual);
    // The usual case: the area lies wholly under the protected scanner. Then the whole area is composed
    // on the server and read once, instead of reading the root and then overwriting all of it.
    const bool covered = std::ranges::any_of(patches, [&](const Rect& patch) {
      return patch.x == area.x && patch.y == area.y && patch.w == area.w && patch.h == area.h;
    });
    if (covered) {
      const Pixmap scratch = XCreatePixmap(display, root, static_cast<unsigned>(area.w), static_cast<unsigned>(area.h),
                                           static_cast<unsigned>(depth));
      const Picture target = XRenderCreatePicture(display, scratch, format, 0, nullptr);
      compose_without(target, area, frames, compositor);
      XRenderFreePicture(display, target);
      const bool copied = XShmGetImage(display, scratch, main_image.image, 0, 0, AllPlanes);
      XFreePixmap(display, scratch);
      if (!copied) return error("reading the composed area failed");
      patches.clear();
    } else if (!XShmGetImage(display, root, main_image.image, static_cast<int>(area.x), static_cast<int>(area.y),
                             AllPlanes)) {
      return error("XShmGetImage of the root window failed");
    }
    for (const Rect& patch : patches) {
      const Pixmap scratch = XCreatePixmap(display, root, static_cast<unsigned>(patch.w), static_cast<unsigned>(patch.h),
                                           static_cast<unsigned>(depth));
      const Picture target = XRenderCreatePicture(display, scratch, format, 0, nullptr);
      compose_without(target, patch, frames, compositor);
      XRenderFreePicture(display, target);
      auto ready = patch_image.ensure(display, visual, depth, static_cast<std::uint32_t>(patch.w),
                                      static_cast<std::uint32_t>(patch.h));
      const bool copied = ready && XShmGetImage(display, scratch, patch_image.image, 0, 0, AllPlanes);
      XFreePixmap(display, scratch);
      if (!copied) return error("reading the composed area failed");
      const std::size_t row_bytes = static_cast<std::size_t>(patch.w) * 4;
      for (std::int64_t row = 0; row < patch.h; ++row) {
        std::memcpy(main_image.image->data + (patch.y - area.y + row) * main_image.image->bytes_per_line +
                        (patch.x - area.x) * 4,
                    patch_image.image->data + row * patch_image.image->bytes_per_line, row_bytes);
      }
    }
    XSync(display, False);
    if (g_capture_errors.load() != 0) return error("a window changed during the capture");

    RgbaImage out{static_cast<std::uint32_t>(area.w), static_cast<std::uint32_t>(area.h), {}};
    out.rgba.resize(static_cast<std::size_t>(area.w) * static_cast<std::size_t>(area.h) * 4);
    bgrx_to_rgba(reinterpret_cast<const std::uint8_t*>(main_image.image->data),
                 static_cast<std::size_t>(main_image.image->bytes_per_line), out.width, out.height, out.rgba.data());
    return out;
  }
};

X11Capture::X11Capture(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Capture::~X11Capture() {
  // The drain timer belongs to the main thread: it is removed there, and the connection closed after it.
  on_main_context([impl = std::move(impl_)] {
    if (impl->drain_source) g_source_remove(std::exchange(impl->drain_source, 0));
  });
}

Result<std::unique_ptr<X11Capture>> X11Capture::open(const char* display_name) {
  auto impl = std::make_shared<Impl>();
  impl->display = XOpenDisplay(display_name);
  if (!impl->display) return error("cannot open the X display for screen capture");
  Display* dpy = impl->display;
  std::call_once(g_handler_once, [] { g_previous_handler = XSetErrorHandler(on_x_error); });
  g_capture_display.store(dpy);

  const int screen = DefaultScreen(dpy);
  impl->root = RootWindow(dpy, screen);
  impl->visual = DefaultVisual(dpy, screen);
  impl->depth = DefaultDepth(dpy, screen);
  if (!XShmQueryExtension(dpy)) return error("the X server has no MIT-SHM extension");
  if (impl->depth != 24 && impl->depth != 32) return error("unsupported screen depth " + std::to_string(impl->depth));
  if (impl->visual->red_mask != 0xff0000 || impl->visual->green_mask != 0xff00 || impl->visual->blue_mask != 0xff ||
      ImageByteOrder(dpy) != LSBFirst)
    return error("unsupported screen pixel layout");

  int event_base = 0, error_base = 0, major = 0, minor = 2;
  const bool has_composite = XCompositeQueryExtension(dpy, &event_base, &error_base) &&
                             XCompositeQueryVersion(dpy, &major, &minor) && (major > 0 || minor >= 2);
  const bool has_render = XRenderQueryExtension(dpy, &event_base, &error_base);
  if (has_composite && has_render) {
    // Held for the life of the connection: every top-level window keeps its own pixmap.
    XCompositeRedirectSubwindows(dpy, impl->root, CompositeRedirectAutomatic);
    XSync(dpy, False);
    impl->composite = g_capture_errors.exchange(0) == 0;
  }
  if (!impl->composite)
    LOG_WARN(kTarget, "content protection is off: the X server lacks Composite 0.2 or Render");
  impl->cm_selection = XInternAtom(dpy, ("_NET_WM_CM_S" + std::to_string(screen)).c_str(), False);
  impl->root_pixmap_atoms[0] = XInternAtom(dpy, "_XROOTPMAP_ID", False);
  impl->root_pixmap_atoms[1] = XInternAtom(dpy, "ESETROOT_PMAP_ID", False);
  return std::unique_ptr<X11Capture>(new X11Capture(std::move(impl)));
}

Result<RgbaImage> X11Capture::capture(std::int32_t root_x, std::int32_t root_y, std::uint32_t width,
                                      std::uint32_t height, std::span<const std::uint64_t> protected_windows) {
  std::lock_guard lock(impl_->mutex);
  return impl_->capture_retrying(Rect{root_x, root_y, width, height}, protected_windows);
}

std::uint64_t X11Capture::watch(std::int32_t root_x, std::int32_t root_y, std::uint32_t width, std::uint32_t height) {
  std::uint64_t id = 0;
  bool first = false;
  {
    std::lock_guard lock(impl_->mutex);
    if (!std::exchange(impl_->tracker_tried, true)) {
      impl_->tracker = X11ChangeTracker::start(impl_->display, impl_->root);
      if (!impl_->tracker) LOG_WARN(kTarget, "the X server cannot report changes (no DAMAGE 1.1 or XFIXES 2)");
    }
    if (!impl_->tracker) return 0;
    const Rect area{root_x, root_y, width, height};
    id = impl_->tracker->add_area(area);
    impl_->watches[id] = Impl::WatchRecord{area, {}};
    first = impl_->watches.size() == 1;
  }
  if (first) Impl::keep_draining(impl_);  // outside the lock: it may run at once, on this thread
  return id;
}

void X11Capture::unwatch(std::uint64_t id) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->tracker || !impl_->watches.erase(id)) return;
    impl_->tracker->remove_area(id);
    if (!impl_->watches.empty()) return;
  }
  Impl::keep_draining(impl_);
}

Result<RgbaImage> X11Capture::capture_watched(std::uint64_t id, std::span<const std::uint64_t> protected_windows) {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->watches.find(id);
  if (it == impl_->watches.end()) return error("capture of an area that is not watched");
  // Every change the server reported before the pixels are read is in them; a change after this
  // drain marks the area again.
  impl_->tracker->drain();
  impl_->tracker->set_changed(id, false);
  it->second.protected_windows.assign(protected_windows.begin(), protected_windows.end());
  std::ranges::sort(it->second.protected_windows);
  auto result = impl_->capture_retrying(it->second.area, protected_windows);
  if (!result) impl_->tracker->set_changed(id, true);
  return result;
}

bool X11Capture::may_have_changed(std::uint64_t id, std::span<const std::uint64_t> protected_windows) {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->watches.find(id);
  if (it == impl_->watches.end()) return true;
  std::vector<std::uint64_t> now(protected_windows.begin(), protected_windows.end());
  std::ranges::sort(now);
  if (now != it->second.protected_windows) return true;
  // Asked at every pass of the scanner's loop, every 16 ms: without a round trip, which would wake the
  // X server as often. What the server reports a moment later is seen at the next pass; a capture
  // still takes every report before it reads the pixels.
  impl_->tracker->take_arrived();
  return impl_->tracker->changed(id);
}

}  // namespace platform::gtk
