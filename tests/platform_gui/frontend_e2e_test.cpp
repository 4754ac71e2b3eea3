// The program's five windows with the real, embedded web front-end: every window shows its page (no
// placeholder left), and the windows declared transparent show what lies below wherever their page
// paints nothing; a language stored by one window reaches the others. Prints the time from start to all five pages rendered (bench/shell_capture_bench
// measures it, with the web processes' memory, in the optimised build).
// Run in a session made by scripts/test (Xvfb, D-Bus, openbox).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app-config/app_context.hpp"
#include "platform/gtk/gtk_app.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

extern char** environ;

namespace platform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Page {
  const char* label;
  const char* route;
  bool transparent;
};
constexpr Page kPages[] = {
    {"Results", "Results", true}, {"Login", "Login", false},     {"Options", "Options", false},
    {"Scanner", "Scanner", true}, {"Overlay", "Overlay", true},
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

json eval(App& app, const char* label, const std::string& body) {
  auto result = gtk::evaluate_in_page(app, label, body);
  if (!result) return json{{"error", result.error().message}};
  return *result;
}

// An unmanaged window of one solid colour, on its own connection, below everything else.
struct SolidWindow {
  Display* dpy = XOpenDisplay(nullptr);
  explicit SolidWindow(unsigned long rgb) {
    if (!dpy) return;
    const ::Window root = DefaultRootWindow(dpy);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = rgb;
    const ::Window window = XCreateWindow(dpy, root, 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput, CopyFromParent,
                                          CWOverrideRedirect | CWBackPixel, &attrs);
    XMapWindow(dpy, window);
    XLowerWindow(dpy, window);
    XSync(dpy, False);
  }
  ~SolidWindow() {
    if (dpy) XCloseDisplay(dpy);
  }
};

// xcompmgr, so that transparent windows really show what is below them.
struct Compositor {
  pid_t pid = -1;
  Compositor() {
    char arg0[] = "xcompmgr";
    char* argv[] = {arg0, nullptr};
    if (posix_spawnp(&pid, "xcompmgr", nullptr, nullptr, argv, environ) != 0) pid = -1;
  }
  ~Compositor() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

void save_png(const RgbaImage& image, const std::string& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(image.width), static_cast<int>(image.height),
                                               static_cast<int>(image.width * 4), nullptr, nullptr);
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

// The colour at the centre of a window on screen.
std::uint32_t centre_colour(App& app, const char* label) {
  auto window = app.get_window(label);
  const auto pos = window->inner_position();
  const auto size = window->inner_size();
  if (!pos || !size) return 0xffffffffu;
  auto screens = app.screen_capture().screens();
  if (!screens || screens->empty()) return 0xffffffffu;
  auto shot = app.screen_capture().capture_area(screens->front(), pos->x + static_cast<int>(size->width / 2),
                                                 pos->y + static_cast<int>(size->height / 2), 1, 1);
  if (!shot) return 0xffffffffu;
  return (std::uint32_t{shot->rgba[0]} << 16) | (std::uint32_t{shot->rgba[1]} << 8) | shot->rgba[2];
}

TEST(FrontEndEndToEnd, FiveWindowsShowTheirPagesTransparentWhereDeclared) {
  constexpr unsigned long kBelow = 0xff00ff;  // magenta: no page paints it
  SolidWindow below(kBelow);
  ASSERT_NE(below.dpy, nullptr);
  Compositor compositor;
  ASSERT_GT(compositor.pid, 0) << "xcompmgr could not be started";

  const auto started = std::chrono::steady_clock::now();
  auto created = gtk::create_app(ulmaren_lib::app_config::build_app_context(), gtk::Options{{"platform_gui_tests"}, {}, {}});
  ASSERT_TRUE(created) << created.error().message;
  App& app = **created;
  std::thread driver([&] {
    // Rendered: the page's element is in the document (the stores need no core for that).
    const bool rendered = wait_until(
        [&] {
          for (const auto& page : kPages)
            if (eval(app, page.label, "return !!document.querySelector('[data-page]');") != true) return false;
          return true;
        },
        30s);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_TRUE(rendered) << "not every page rendered";
    std::printf("start to five pages rendered: %lld ms\n", static_cast<long long>(ms.count()));

    for (const auto& page : kPages) {
      SCOPED_TRACE(page.label);
      EXPECT_EQ(eval(app, page.label, "return document.body.dataset.route;"), page.route);
      EXPECT_EQ(eval(app, page.label, "return document.querySelector('[data-page]').dataset.page;"), page.route);
      // A page with content of its own (the Login and Options inputs carry placeholder texts by design).
      EXPECT_EQ(eval(app, page.label, "return document.querySelector('[data-page]').childElementCount > 0;"), true);
      EXPECT_EQ(eval(app, page.label, "return getComputedStyle(document.body).backgroundColor;"), "rgba(0, 0, 0, 0)");
    }
    // The windows share the stored language: a choice stored by the Options window reaches the others
    // without a reload (English first, whatever an earlier run left in the shared storage).
    const auto choose = [&](const char* code) {
      eval(app, "Options", std::string("localStorage.setItem('quessaoculet.uiLanguage', '") + code + "'); return true;");
    };
    const auto login_title = [&] { return eval(app, "Login", "return document.querySelector('.login-subtitle').textContent;"); };
    choose("en");
    EXPECT_TRUE(wait_until([&] { return login_title() == "Sign in to continue"; }, 5s)) << login_title().dump();
    choose("ja");
    EXPECT_TRUE(wait_until([&] { return login_title() == "続けるにはサインインしてください"; }, 5s)) << login_title().dump();
    EXPECT_EQ(eval(app, "Overlay", "return document.querySelector('.overlay-hint').textContent;"),
              "ドラッグして選択します。Esc キーでキャンセルします。");
    choose("en");
    EXPECT_TRUE(wait_until([&] { return login_title() == "Sign in to continue"; }, 5s)) << login_title().dump();

    // Results paints nothing without results: the magenta below shows through. Options is opaque.
    for (const char* label : {"Results", "Options"}) ASSERT_TRUE(app.get_window(label)->show());
    std::uint32_t results = 0, options = 0;
    wait_until([&] { return (results = centre_colour(app, "Results")) == kBelow; }, 5s);
    (void)app.get_window("Results")->hide();
    wait_until([&] { return (options = centre_colour(app, "Options")) == 0x384056; }, 5s);
    EXPECT_EQ(results, kBelow) << std::hex << results;
    EXPECT_EQ(options, 0x384056u) << std::hex << options;

    auto screens = app.screen_capture().screens();
    if (screens && !screens->empty()) {
      auto scanner = app.get_window("Scanner");
      (void)scanner->show();
      wait_until([&] { return scanner->is_visible().value_or(false); }, 5s);
      std::this_thread::sleep_for(700ms);
      auto shot = app.screen_capture().capture_area(screens->front(), 0, 0, screens->front().width, screens->front().height);
      if (shot) {
        const auto path = (std::filesystem::temp_directory_path() / "ulmaren-frontend-e2e.png").string();
        save_png(*shot, path);
        std::printf("screenshot: %s\n", path.c_str());
      }
    }
    app.exit(0);
  });
  EXPECT_EQ(app.run(), 0);
  driver.join();
  created->reset();
}

}  // namespace
}  // namespace platform
