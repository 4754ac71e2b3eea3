#pragma once
// The whole program under Xvfb with openbox, a compositor (xcompmgr) and an XEmbed tray (trayer): a
// private home, the loopback stand-in of the translation service, a window of known text and the
// program started from the build up to its Login window, with the steps a user takes from there
// (Ctrl+N and a drag, the tray's "Quit"). Screenshots of the steps are kept in $TMPDIR/ulmaren-e2e/.
#include <gtest/gtest.h>

#include "app_gui/e2e_session.hpp"

namespace e2e {


namespace fs = std::filesystem;

struct TempHome {
  fs::path path;
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "ulmaren-e2e-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~TempHome() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

inline fs::path shots_dir() {
  const fs::path dir = fs::temp_directory_path() / "ulmaren-e2e";
  fs::create_directories(dir);
  return dir;
}

inline base::RgbImage shot(const std::string& name) {
  base::RgbImage screen = grab_screen();
  const fs::path path = shots_dir() / (name + ".png");
  save_png(screen, path);
  std::printf("screenshot: %s\n", path.c_str());
  return screen;
}

// Drags with the first button from one screen point to another, in steps, as a hand would.
inline bool drag(int x0, int y0, int x1, int y1) {
  std::string moves;
  for (int step = 1; step <= 10; ++step)
    moves += " mousemove " + std::to_string(x0 + (x1 - x0) * step / 10) + " " +
             std::to_string(y0 + (y1 - y0) * step / 10) + " sleep 0.03";
  return xdotool("mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " sleep 0.1 mousedown 1 sleep 0.1" +
                 moves + " sleep 0.1 mouseup 1");
}

// The program with its tray (unless a test asks for a desktop without one), the stand-in and the known
// text, up to Login shown.
class ProgramSession : public ::testing::Test {
 protected:
  // The known text sits at the top left, Login and Options go to the right, and below the text there is
  // room for the Results window: no window of ours covers the text the scanner reads.
  static constexpr int kTextX = 20, kTextY = 20;
  // The light half of the known text, and the dark half beside it.
  static constexpr Rect kLightArea{kTextX + 30, kTextY + 30, 580, 520};
  static constexpr Rect kDarkArea{kTextX + 640 + 30, kTextY + 30, 580, 520};

  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    ASSERT_FALSE(system_tray_running(dpy_)) << "another system tray is running";
    // A compositor, so that the transparent scanner and overlay show what lies below them.
    if (with_compositor()) start_compositor();
    if (HasFatalFailure()) return;
    if (with_tray()) start_tray();
    if (HasFatalFailure()) return;

    start_services();
    if (HasFatalFailure() || IsSkipped()) return;
    known_.emplace(kTextX, kTextY);
    ASSERT_TRUE(wait_until([] { return viewable_where([](const ClientWindow& w) { return w.title == kKnownTextTitle; }).has_value(); }));

    start_program();
    if (HasFatalFailure()) return;

    // Login is the window shown at start, once its page knows nobody is signed in, with its page drawn.
    std::optional<ClientWindow> login;
    ASSERT_TRUE(wait_until(
        [&] {
          login = viewable_where([](const ClientWindow& w) { return w.title == kLoginTitle; });
          return login.has_value() || !program_->running();
        },
        60s))
        << "the Login window never appeared";
    ASSERT_TRUE(login) << "the program ended at start with status " << program_->status.value_or(-1);
    ASSERT_TRUE(wait_until([&] { return distinct_colours(crop(grab_screen(), login->rect)) > 16; }, 60s))
        << "the Login window stays blank";
    (void)shot("01-login");
    // Login aside, so that it covers none of the known text.
    ASSERT_TRUE(xdotool("windowmove " + std::to_string(login->id) + " 1460 40"));
    ASSERT_TRUE(wait_until([&] {
      const auto moved = viewable_where([](const ClientWindow& w) { return w.title == kLoginTitle; });
      return moved && moved->rect.x >= 1460;
    }));
  }

  // What a test needs running before the program starts.
  virtual void start_services() {}
  // The translation service the program is pointed at (ULMAREN_URL): the stand-in, unless a test runs another.
  [[nodiscard]] virtual std::string service_url() const { return service_.url(); }
  // The program's ULMAREN_LOG.
  [[nodiscard]] virtual std::string log_filter() const { return "info"; }
  // A desktop without a tray (GNOME's, by default) when false.
  [[nodiscard]] virtual bool with_tray() const { return true; }

  // A desktop without a compositing manager (plain openbox, i3, ...) when false.
  [[nodiscard]] virtual bool with_compositor() const { return true; }

  void start_compositor() {
    compositor_.emplace(std::vector<std::string>{"setpriv", "--pdeathsig", "KILL", "--", "xcompmgr"}, session_environment());
    ASSERT_GT(compositor_->pid, 0) << "xcompmgr could not be started";
    ASSERT_TRUE(wait_until([&] { return compositing(); }, 10s));
  }
  [[nodiscard]] bool compositing() const {
    return XGetSelectionOwner(dpy_, XInternAtom(dpy_, "_NET_WM_CM_S0", False)) != 0;
  }

  void start_tray() {
    tray_.emplace(std::vector<std::string>{"setpriv", "--pdeathsig", "KILL", "--", "trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                           "--height", "32", "--SetDockType", "true", "--transparent", "false"},
                  session_environment());
    ASSERT_GT(tray_->pid, 0) << "trayer could not be started";
    ASSERT_TRUE(wait_until([&] { return system_tray_running(dpy_); }, 10s));
  }

  // Starts the program (again, after a Quit) with the same home, settings and pages' storage.
  void start_program() {
    exe_ = *platform::executable_dir() / "ulmaren";
    ASSERT_TRUE(fs::exists(exe_)) << exe_;
    output_ = home_.path / "ulmaren.out";
    program_.reset();
    std::vector<std::string> env = program_environment(home_.path, service_url());
    std::ranges::replace(env, std::string("ULMAREN_LOG=info"), "ULMAREN_LOG=" + log_filter());
    program_.emplace(std::vector<std::string>{exe_.string()}, env, output_);
    ASSERT_GT(program_->pid, 0);
  }

  void TearDown() override {
    program_.reset();
    known_.reset();
    tray_.reset();
    compositor_.reset();
    if (dpy_) XCloseDisplay(dpy_);
    pump();
  }

  // Ctrl+N, then a drag over `area` on the fullscreen overlay: the overlay goes and the scanner sits there.
  void select(const Rect& area, const std::string& shot_name) {
    const base::RgbImage before = crop(grab_screen(), area);
    ASSERT_TRUE(xdotool("key ctrl+n"));
    std::optional<ClientWindow> overlay;
    ASSERT_TRUE(wait_until([&] {
      overlay = viewable_where([](const ClientWindow& w) { return w.fullscreen; });
      return overlay.has_value();
    })) << "Ctrl+N did not show the overlay fullscreen";
    EXPECT_TRUE(near(overlay->rect, Rect{0, 0, 1920, 1080}, 0));
    // The page takes the drag once it has rendered: its dimming then shows over the area. A window
    // mapped before its page has loaded lets the press and the drag pass unseen.
    ASSERT_TRUE(wait_until([&] { return mostly_different(before, crop(grab_screen(), area)); }, 60s))
        << "the overlay page never drew over the area";
    (void)shot(shot_name + "-overlay");
    ASSERT_TRUE(drag(area.x, area.y, area.x + area.width, area.y + area.height));
    ASSERT_TRUE(wait_until([&] { return !viewable_where([](const ClientWindow& w) { return w.fullscreen; }); }))
        << "the overlay stayed after the selection";
    ASSERT_TRUE(wait_until([&] { return scanner().has_value(); })) << "no scanner after the selection";
    // The scanner covers the selection; its own bar may sit above it.
    const Rect placed = scanner()->rect;
    EXPECT_TRUE(placed.x <= area.x + 12 && placed.y <= area.y + 12 && placed.x + placed.width >= area.x + area.width - 12 &&
                placed.y + placed.height >= area.y + area.height - 12 && near(placed, area, 48))
        << "scanner at " << scanner()->rect.x << "," << scanner()->rect.y << " " << scanner()->rect.width << "x"
        << scanner()->rect.height;
  }

  static std::optional<ClientWindow> scanner() {
    return viewable_where([](const ClientWindow& w) {
      // Results has the same title but is not kept above.
      return w.title == kScannerTitle && w.above && !w.fullscreen && w.rect.width < 1000;
    });
  }

  // "Quit" in the tray menu ends the program with code 0.
  void quit_from_tray() {
    const std::string find_icon =
        std::string("xdotool search --onlyvisible --classname '^") + kTrayClass + "$' | sort -u";
    std::string icon;
    ASSERT_TRUE(wait_until([&] { return !(icon = command_output(find_icon)).empty(); }, 10s)) << "no tray icon";
    ASSERT_EQ(icon.find('\n'), std::string::npos) << "more than one tray icon: " << icon;
    ASSERT_EQ(icon.find_first_not_of("0123456789"), std::string::npos) << icon;
    ASSERT_TRUE(xdotool("mousemove --window " + icon + " 8 8 click 3"));
    ASSERT_TRUE(wait_until(test_support::popup_menu_shown)) << "the tray menu never opened";
    ASSERT_TRUE(xdotool("key Down Return"));
    ASSERT_TRUE(wait_until([&] { return !program_->running(); }, 15s)) << "Quit did not end the program";
    EXPECT_EQ(program_->exit_code(), 0) << "status " << program_->status.value_or(-1) << "\n" << read_file(output_);
  }

  Display* dpy_ = nullptr;
  std::optional<Child> compositor_;
  std::optional<Child> tray_;
  StandInService service_;
  std::optional<KnownTextWindow> known_;
  TempHome home_;
  fs::path exe_, output_;
  std::optional<Child> program_;
};

// Whether the stand-in was asked to translate one of the lines.
inline bool asked_for(const StandInService& service, const std::vector<std::string>& known_lines) {
  for (const auto& batch : service.batches())
    for (const auto& text : batch.texts)
      for (const auto& line : known_lines)
        if (without_blanks(text).find(without_blanks(line)) != std::string::npos) return true;
  return false;
}

// The recognised lines come back from the stand-in and are drawn in `area`: the stand-in was asked for
// lines of the known text (into `target`, when given), and the screen shows its answers (its mark, and
// the target) where the text was.
inline bool shows_translations(const Rect& area, const std::vector<std::string>& known_lines,
                               const StandInService& service, const std::string& shot_name, std::string& seen,
                               const std::string& target = "") {
  bool asked = false;
  for (const auto& batch : service.batches())
    for (const auto& text : batch.texts)
      for (const auto& line : known_lines)
        asked |= (target.empty() || batch.target == target) &&
                 without_blanks(text).find(without_blanks(line)) != std::string::npos;
  if (!asked) return false;
  const base::RgbImage screen = grab_screen();
  const std::vector<std::string> lines = read_lines(crop(screen, area));
  seen.clear();
  // A drawn line holds the mark and one of this region's lines, read with a letter wrong here and there
  // (the Chinese one may be read apart); the mark with the target is read exactly, as one letter tells
  // two targets apart. The boxes lie half see-through over the text they translate.
  const std::string mark = without_blanks(std::string(kStandInMark) + target);
  std::size_t marked = 0;
  for (const auto& line : lines) {
    seen += line + " | ";
    const std::string read = without_blanks(line);
    const bool holds_mark =
        target.empty() ? substring_distance(read, mark) <= 1 : read.find(mark) != std::string::npos;
    marked += holds_mark &&
              std::ranges::any_of(known_lines, [&](const std::string& known) { return holds_about(line, known); });
  }
  if (marked < 2) return false;
  save_png(screen, shots_dir() / (shot_name + ".png"));
  std::printf("screenshot: %s\n", (shots_dir() / (shot_name + ".png")).c_str());
  return true;
}

}  // namespace e2e
