// The program's five windows with the real, embedded web front-end: every window shows its page (no
// placeholder left), and the windows declared transparent show what lies below wherever their page
// paints nothing; a language stored by one window reaches the others. Prints the time from start to all five pages rendered (bench/shell_capture_bench
// measures it, with the web processes' memory, in the optimised build).
// Run in a session made by scripts/test (Xvfb, D-Bus, openbox).
#include "platform_gui/shell_session.hpp"
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "platform_gui/x11_desktop.hpp"

namespace platform {
namespace {

using namespace gui_test;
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
  ASSERT_GT(compositor.pid(), 0) << "xcompmgr could not be started";

  const auto started = std::chrono::steady_clock::now();
  auto shell = create_shell();
  ASSERT_NE(shell, nullptr);
  App& app = *shell;
  const auto drive = [&] {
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
    EXPECT_TRUE(wait_until([&] { return login_title() == "Sign in to continue"; })) << login_title().dump();
    choose("ja");
    EXPECT_TRUE(wait_until([&] { return login_title() == "続けるにはサインインしてください"; })) << login_title().dump();
    EXPECT_EQ(eval(app, "Overlay", "return document.querySelector('.overlay-hint').textContent;"),
              "ドラッグして選択します。Esc キーでキャンセルします。");
    choose("en");
    EXPECT_TRUE(wait_until([&] { return login_title() == "Sign in to continue"; })) << login_title().dump();

    // Results paints nothing without results: the magenta below shows through. Options is opaque.
    for (const char* label : {"Results", "Options"}) ASSERT_TRUE(app.get_window(label)->show());
    std::uint32_t results = 0, options = 0;
    wait_until([&] { return (results = centre_colour(app, "Results")) == kBelow; });
    (void)app.get_window("Results")->hide();
    wait_until([&] { return (options = centre_colour(app, "Options")) == 0x384056; });
    EXPECT_EQ(results, kBelow) << std::hex << results;
    EXPECT_EQ(options, 0x384056u) << std::hex << options;

    auto scanner = app.get_window("Scanner");
    (void)scanner->show();
    wait_until([&] { return scanner->is_visible().value_or(false); });
    screenshot(app, "ulmaren-frontend-e2e");
  };
  EXPECT_EQ(run_loop(app, drive, LoopEnd::AfterDriver), 0);
}

}  // namespace
}  // namespace platform
