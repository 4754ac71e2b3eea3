#pragma once
// The rest of the desktop around the shell under test, each on its own X connection or in its own
// process: a solid-colour backdrop, a compositor, a window manager's close request.
// Include it last: Xlib's macros (None, Bool, Status) would break headers included after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include <X11/Xlib.h>

extern char** environ;

namespace platform::gui_test {

// A helper program started from PATH and stopped by its process id when this goes.
class ChildProcess {
 public:
  // What becomes of the program's output: kept, or thrown away so that a helper outliving a dying
  // test program cannot hold the test's output open and keep ctest waiting.
  enum class Output : std::uint8_t { Keep, Discard };

  explicit ChildProcess(std::initializer_list<const char*> argv, Output output = Output::Keep) {
    // The helper dies with the test program: one left behind by a crashed test would hold the X
    // selections (the tray's) the next tests need.
    std::vector<char*> args{const_cast<char*>("setpriv"), const_cast<char*>("--pdeathsig"), const_cast<char*>("KILL"),
                            const_cast<char*>("--")};
    for (const char* arg : argv) args.push_back(const_cast<char*>(arg));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == Output::Discard) {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The process id; not positive when the program could not be started.
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// xcompmgr, so that transparent windows really show what is below them.
struct Compositor : ChildProcess {
  Compositor() : ChildProcess({"xcompmgr"}) {}
};

// Whether a compositing manager owns the screen's compositing selection.
inline bool compositor_running() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  const bool owned = XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False)) != 0;
  XCloseDisplay(dpy);
  return owned;
}

// An unmanaged window of one solid colour covering the screen, on its own connection, below
// everything else.
struct SolidWindow {
  Display* dpy = XOpenDisplay(nullptr);
  explicit SolidWindow(unsigned long rgb) {
    if (!dpy) return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = rgb;
    const ::Window window = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapWindow(dpy, window);
    XLowerWindow(dpy, window);
    XSync(dpy, False);
  }
  ~SolidWindow() {
    if (dpy) XCloseDisplay(dpy);
  }
  SolidWindow(const SolidWindow&) = delete;
  SolidWindow& operator=(const SolidWindow&) = delete;
};

// What a window manager sends when the user clicks the close button.
inline void send_close_request(std::uint64_t xid) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<::Window>(xid);
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, static_cast<::Window>(xid), False, NoEventMask, &event);
  XCloseDisplay(dpy);
}

}  // namespace platform::gui_test
