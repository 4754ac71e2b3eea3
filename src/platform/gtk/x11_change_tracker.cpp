/*
 * Turns the X server's events into one changed flag for each watched area. Once start() has
 * selected the root's events and created the damage objects, drain(), take_arrived() and
 * take_queued() hand events to Impl::handle, which keeps a table of top-level geometry and flags
 * the areas that a touched rectangle meets. A flag stays set until set_changed() clears it, so a
 * caller clears it around its own capture and asks changed() later. The code takes no lock itself,
 * so calls on one tracker must be serialised by the caller.
 */
#include "platform/gtk/x11_change_tracker.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <optional>

namespace platform::gtk {

// The result has a negative width or height when the two do not meet, so test it with empty()
// before use: x ranges 0 to 10 and 20 to 30 give x0 = 20, x1 = 10 and w = -10.
RootRect intersect(const RootRect& a, const RootRect& b) {
  const auto x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const auto x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

namespace {

bool contains(const RootRect& outer, const RootRect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

}  // namespace

struct X11ChangeTracker::Impl {
  Display* display = nullptr;
  Window root = 0;
  int damage_event_base = 0;
  // A scratch region on the server, overwritten by each take_damage() and fetched there at once.
  XserverRegion parts = 0;
  Atom root_pixmap_atoms[2] = {0, 0};

  struct TopLevel {
    RootRect outer;              // with the border, in root coordinates
    std::int64_t border = 0;
    bool viewable = false;
    // Zero until track() creates it; the test there keeps a second track() of the same window from
    // creating another.
    Damage damage = 0;
  };
  std::map<Window, TopLevel> windows;
  // is_protected() does a binary search, so the order must hold after each change of the list.
  std::vector<Window> protected_frames;  // sorted

  struct Area {
    RootRect rect;
    bool changed = true;
  };
  std::map<std::uint64_t, Area> areas;
  // Ids start at 1, so 0 is never the id of an area and changed(0) answers true.
  std::uint64_t next_area = 1;

  [[nodiscard]] bool is_protected(Window window) const {
    return std::ranges::binary_search(protected_frames, window);
  }

  void mark(const RootRect& rect) {
    for (auto& [id, area] : areas)
      if (!intersect(rect, area.rect).empty()) area.changed = true;
  }
  void mark_all() {
    for (auto& [id, area] : areas) area.changed = true;
  }

  // May run twice for one window, in which case it only refreshes the geometry. InputOnly windows
  // have no pixels and stay out of the table. The border counts on both sides: a width of 100 with
  // a border of 2 gives an outer width of 104.
  void track(Window window) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, window, &attrs) || attrs.c_class != InputOutput) return;
    TopLevel& top = windows[window];
    top.outer = {attrs.x, attrs.y, attrs.width + 2 * attrs.border_width, attrs.height + 2 * attrs.border_width};
    top.border = attrs.border_width;
    top.viewable = attrs.map_state == IsViewable;
    // This report level sends an event only when the damage goes from empty to not empty, so each
    // event must be answered with a subtraction or the window falls silent.
    if (!top.damage) top.damage = XDamageCreate(display, window, XDamageReportNonEmpty);
  }

  // The damage accumulated on `damage` since its last subtraction, in the drawable's coordinates, and
  // subtracted at once, so drawing after this gives a new event.
  std::vector<RootRect> take_damage(Damage damage) {
    // With None as the repair region, the whole damage moves into `parts` and the damage object is
    // left empty.
    XDamageSubtract(display, damage, None, parts);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(display, parts, &count);
    std::vector<RootRect> out;
    for (int i = 0; i < count; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    if (rects) XFree(rects);
    return out;
  }

  // Each path subtracts the damage, including those that ignore it, because otherwise the next
  // drawing would send no event.
  void on_damage(const XDamageNotifyEvent& event) {
    if (event.drawable == root) {
      // The root's own pixels (its background) and everything composed onto it. What lies inside a
      // protected frame is that window's drawing or hidden by it: the capture composes it anew there.
      for (const RootRect& rect : take_damage(event.damage)) {
        // Only a rectangle wholly inside one visible protected frame is dropped. With a frame
        // spanning x 100 to 300, damage from 250 to 350 reaches outside it and is marked.
        const bool inside_protected = std::ranges::any_of(windows, [&](const auto& entry) {
          return entry.second.viewable && is_protected(entry.first) && contains(entry.second.outer, rect);
        });
        if (!inside_protected) mark(rect);
      }
      return;
    }
    if (is_protected(event.drawable)) {
      // The region is not needed here, so it is discarded on the server without the round trip of
      // take_damage().
      XDamageSubtract(display, event.damage, None, None);
      return;
    }
    const auto it = windows.find(event.drawable);
    if (it == windows.end()) {
      // Without a table entry the damage cannot be placed on the root, so every area counts as
      // touched.
      XDamageSubtract(display, event.damage, None, None);
      mark_all();
      return;
    }
    const TopLevel& top = it->second;
    for (RootRect rect : take_damage(event.damage)) {
      // Window coordinates start inside the border: with outer.x = 100 and a border of 2, damage
      // at x = 5 lies at root x = 107.
      rect.x += top.outer.x + top.border;
      rect.y += top.outer.y + top.border;
      mark(rect);
    }
  }

  // Windows of the program moving or showing change nothing the capture returns; other windows
  // change what they covered and what they cover now.
  void on_moved(Window window, const RootRect* to, std::optional<bool> viewable) {
    // A null `to` means the geometry is unchanged, and an empty `viewable` means the visibility is
    // unchanged.
    const auto it = windows.find(window);
    if (it == windows.end()) return;
    TopLevel& top = it->second;
    const bool counts = !is_protected(window);
    // The old rectangle must be marked before it is overwritten below, or the place the window
    // left would go unnoticed.
    if (counts && (top.viewable || viewable.value_or(false))) mark(top.outer);
    if (to) top.outer = *to;
    if (viewable) top.viewable = *viewable;
    if (counts && top.viewable) mark(top.outer);
  }

  // Extension event codes are relative to a base given at run time, so damage cannot be a case of
  // the switch.
  void handle(XEvent& event) {
    if (event.type == damage_event_base + XDamageNotify) {
      on_damage(*reinterpret_cast<XDamageNotifyEvent*>(&event));
      return;
    }
    switch (event.type) {
      case CreateNotify:
        if (event.xcreatewindow.parent == root) track(event.xcreatewindow.window);
        break;
      case DestroyNotify:
        // Nothing is marked here: a mapped window is unmapped by the server first, and that event
        // has marked its place.
        windows.erase(event.xdestroywindow.window);  // its damage went with it
        break;
      case MapNotify:
        on_moved(event.xmap.window, nullptr, true);
        break;
      case UnmapNotify:
        on_moved(event.xunmap.window, nullptr, false);
        break;
      case ConfigureNotify: {
        const XConfigureEvent& c = event.xconfigure;
        if (c.window == root) {  // the screen itself changed size
          mark_all();
          break;
        }
        if (auto it = windows.find(c.window); it != windows.end()) it->second.border = c.border_width;
        const RootRect to{c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width};
        on_moved(c.window, &to, std::nullopt);  // also a change of stacking
        break;
      }
      case GravityNotify: {
        // This event carries only a position, so the size is kept from the table.
        const auto it = windows.find(event.xgravity.window);
        if (it == windows.end()) break;
        RootRect to = it->second.outer;
        to.x = event.xgravity.x;
        to.y = event.xgravity.y;
        on_moved(event.xgravity.window, &to, std::nullopt);
        break;
      }
      case CirculateNotify:
        on_moved(event.xcirculate.window, nullptr, std::nullopt);
        break;
      case ReparentNotify: {
        const XReparentEvent& r = event.xreparent;
        // A child given to the root becomes a top-level window. One taken away is treated as
        // hidden, and on_moved() must run before the erase because it looks the window up in the
        // table.
        if (r.parent == root) {
          track(r.window);
          on_moved(r.window, nullptr, std::nullopt);
        } else if (const auto it = windows.find(r.window); it != windows.end()) {
          on_moved(r.window, nullptr, false);
          if (it->second.damage) XDamageDestroy(display, it->second.damage);
          windows.erase(it);
        }
        break;
      }
      case PropertyNotify:
        if (event.xproperty.window == root && (event.xproperty.atom == root_pixmap_atoms[0] ||
                                               event.xproperty.atom == root_pixmap_atoms[1]))
          mark_all();
        break;
      default:
        break;
    }
  }
};

X11ChangeTracker::X11ChangeTracker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11ChangeTracker::~X11ChangeTracker() {
  // The damage objects and the region go with the connection; only the selection is ours to undo.
  XSelectInput(impl_->display, impl_->root, NoEventMask);
  XFixesDestroyRegion(impl_->display, impl_->parts);
}

std::unique_ptr<X11ChangeTracker> X11ChangeTracker::start(_XDisplay* display, std::uint64_t root) {
  int event_base = 0, error_base = 0, major = 1, minor = 1;
  if (!XDamageQueryExtension(display, &event_base, &error_base) || !XDamageQueryVersion(display, &major, &minor) ||
      (major < 1 || (major == 1 && minor < 1)))
    return nullptr;
  int fixes_event = 0, fixes_error = 0, fixes_major = 2, fixes_minor = 0;
  if (!XFixesQueryExtension(display, &fixes_event, &fixes_error) ||
      !XFixesQueryVersion(display, &fixes_major, &fixes_minor) || fixes_major < 2)
    return nullptr;

  auto impl = std::make_unique<Impl>();
  impl->display = display;
  impl->root = static_cast<Window>(root);
  impl->damage_event_base = event_base;
  // Server-side regions came with XFIXES 2, hence the version check above.
  impl->parts = XFixesCreateRegion(display, nullptr, 0);
  impl->root_pixmap_atoms[0] = XInternAtom(display, "_XROOTPMAP_ID", False);
  impl->root_pixmap_atoms[1] = XInternAtom(display, "ESETROOT_PMAP_ID", False);
  // Events first, then the tree: a window made in between is in both, and tracked once.
  XSelectInput(display, impl->root, StructureNotifyMask | SubstructureNotifyMask | PropertyChangeMask);
  // The id need not be kept, since each damage event carries it.
  XDamageCreate(display, impl->root, XDamageReportNonEmpty);
  Window root_return = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, impl->root, &root_return, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) impl->track(children[i]);
    if (children) XFree(children);
  }
  XSync(display, False);
  return std::unique_ptr<X11ChangeTracker>(new X11ChangeTracker(std::move(impl)));
}

void X11ChangeTracker::drain() {
  // Once this returns, events the server sent before its reply are in the local queue; False keeps
  // them there instead of discarding them.
  XSync(impl_->display, False);
  take_queued();
}

void X11ChangeTracker::take_arrived() {
  // The damage subtractions must reach the server, or it reports no further damage.
  XFlush(impl_->display);
  take_queued();
}

void X11ChangeTracker::take_queued() {
  // Handling an event may read more of them (the damage region is a round trip).
  while (XEventsQueued(impl_->display, QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(impl_->display, &event);
    impl_->handle(event);
  }
}

void X11ChangeTracker::set_protected_frames(std::span<const std::uint64_t> frames) {
  // Events are judged by the list in force when they are handled, so set it before taking the
  // queue. Replacing the list marks no area by itself.
  impl_->protected_frames.assign(frames.begin(), frames.end());
  std::ranges::sort(impl_->protected_frames);
}

std::uint64_t X11ChangeTracker::add_area(RootRect area) {
  const std::uint64_t id = impl_->next_area++;
  impl_->areas[id] = Impl::Area{area, true};
  return id;
}

void X11ChangeTracker::remove_area(std::uint64_t id) { impl_->areas.erase(id); }

bool X11ChangeTracker::changed(std::uint64_t id) const {
  const auto it = impl_->areas.find(id);
  // An unknown or removed id reads as changed, so the caller captures again instead of reusing an
  // old image.
  return it == impl_->areas.end() || it->second.changed;
}

void X11ChangeTracker::set_changed(std::uint64_t id, bool changed) {
  if (const auto it = impl_->areas.find(id); it != impl_->areas.end()) it->second.changed = changed;
}

}  // namespace platform::gtk
