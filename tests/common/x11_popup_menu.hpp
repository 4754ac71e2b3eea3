#pragma once
// Whether a popup menu is on the screen, for GUI tests that open a menu and then type into it: keys
// sent before the menu is mapped go to whatever had the keyboard, and a fixed wait is too short on a
// loaded machine. Include it after GTK's and the project's headers (Xlib's macros).
#include <algorithm>
#include <iterator>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace test_support {

// True while a mapped override-redirect window of a menu type (a popup or drop-down menu, or the list
// of a select) sits on the root window. GTK grabs the keyboard for such a window as it maps it, so
// keys typed once this holds reach the menu.
inline bool popup_menu_shown() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  // The server serves this connection alone meanwhile: no window listed can go before it is asked
  // about (an error would end the test program, and the error handler is the whole process's).
  XGrabServer(dpy);
  const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
  const Atom menus[] = {XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False),
                        XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False),
                        XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_COMBO", False)};
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  bool shown = false;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) && children) {
    for (unsigned int i = 0; i < count && !shown; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(dpy, children[i], &attributes) || !attributes.override_redirect ||
          attributes.map_state != IsViewable)
        continue;
      Atom actual = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy, children[i], type, 0, 16, False, XA_ATOM, &actual, &format, &items, &after,
                             &data) == Success &&
          data) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long k = 0; k < items && format == 32; ++k) shown |= std::ranges::find(menus, atoms[k]) != std::end(menus);
        XFree(data);
      }
    }
    XFree(children);
  }
  XUngrabServer(dpy);
  XCloseDisplay(dpy);
  return shown;
}

}  // namespace test_support
