// The path a new user takes, driven from outside only (keys and mouse with xdotool, the pages' own
// controls found on the screen with the OCR engine): Login → an account made and signed in at the Auth
// emulator → Options shown → Ctrl+N and a drag over the known text → the stand-in's translations drawn
// in the scanner → the target language changed in Options → new translations without a new selection
// → "Dual Window" on → the Results window with the captured image and the translations → the scanner
// moved → a new result for the new region → "Quit" in the tray, and the settings file holds the choices.
#include <cctype>

// The fixture first: it brings GoogleTest in before Xlib's macros.
#include "app_gui/program_session.hpp"
#include "app_gui/cloud_emulators.hpp"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// Where the screen shows a line holding `text` (blanks and case aside) inside `area`.
std::optional<Rect> find_text(const Rect& area, const std::string& text) {
  const auto folded = [](std::string s) {
    s = without_blanks(std::move(s));
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  for (const auto& line : read_text(crop(grab_screen(), area)))
    if (folded(line.text).find(folded(text)) != std::string::npos)
      return Rect{area.x + line.box.x, area.y + line.box.y, line.box.width, line.box.height};
  return std::nullopt;
}

// Where a line holding `text` shows, once it stays put (pages scroll smoothly).
std::optional<Rect> find_settled_text(const Rect& area, const std::string& text, std::chrono::milliseconds limit = 20s) {
  std::optional<Rect> last, now;
  const bool found = wait_until(
      [&] {
        now = find_text(area, text);
        const bool still = now && last && now->x == last->x && now->y == last->y;
        last = now;
        return still;
      },
      limit);
  return found ? now : std::nullopt;
}

bool click(int x, int y) {
  return xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click 1");
}

// Clicks the middle of the line holding `text`, once it shows inside `area`.
bool click_text(const Rect& area, const std::string& text, std::chrono::milliseconds limit = 20s) {
  const std::optional<Rect> found = find_settled_text(area, text, limit);
  return found && click(found->x + found->width / 2, found->y + found->height / 2);
}

// Types text made of letters, digits and "@.-" only (nothing the shell would read).
bool type(const std::string& text) { return xdotool("type --delay 40 '" + text + "'"); }

// Notes every top-level window the window manager takes under its care (it does so when the window
// asks to be shown), however briefly it stays on screen.
class ManagedWindows {
 public:
  ManagedWindows() : dpy_(XOpenDisplay(nullptr)) {
    if (dpy_) XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    if (dpy_) XSync(dpy_, False);
  }
  ~ManagedWindows() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  ManagedWindows(const ManagedWindows&) = delete;
  ManagedWindows& operator=(const ManagedWindows&) = delete;

  // Whether a window titled `title` was shown since this watch began.
  bool saw(const std::string& title) {
    take_events();
    return std::ranges::find(titles_, title) != titles_.end();
  }

 private:
  void take_events() {
    if (!dpy_) return;
    while (XPending(dpy_) > 0) {
      XEvent event;
      XNextEvent(dpy_, &event);
      // The manager moves a window that asks to be shown into its frame; an unmanaged one is mapped as is.
      if (event.type == ReparentNotify) titles_.push_back(window_title(dpy_, event.xreparent.window));
      if (event.type == MapNotify) titles_.push_back(window_title(dpy_, event.xmap.window));
    }
  }
  Display* dpy_;
  std::vector<std::string> titles_;
};

class SignedInSession : public ProgramSession {
 protected:
  void start_services() override {
    if (!frontend_uses_emulators(ULMAREN_UI_DIST))
      GTEST_SKIP() << "the front-end was built with cloud project settings (VITE_FIREBASE_*), not for the "
                      "local emulators this test runs";
    start_cloud();
  }

  // The emulators, keeping their accounts between runs as scripts/run does.
  void start_cloud() {
    const fs::path work = home_.path / "cloud";
    fs::create_directories(work);
    cloud_.reset();
    cloud_.emplace(fs::path(ULMAREN_SOURCE_DIR) / "ui/tests/cloud/emulator/node_modules/.bin/firebase", work,
                   home_.path / "cloud-accounts");
    ASSERT_EQ(cloud_->error(), "");
  }

  // A new account, made with the Login page's own form.
  void sign_up(const std::string& email, const std::string& password) {
    const auto login = viewable_where([](const ClientWindow& w) { return w.title == kLoginTitle; });
    ASSERT_TRUE(login);
    ASSERT_TRUE(click_text(login->rect, "Sign up")) << "no sign-up link on the Login page";
    ASSERT_TRUE(click_text(login->rect, "Email"));
    ASSERT_TRUE(type(email));
    ASSERT_TRUE(click_text(login->rect, "Password"));
    ASSERT_TRUE(type(password));
    (void)shot("10-login-filled");
    ASSERT_TRUE(xdotool("key Return"));
  }

  // Options shown and Login gone (within `limit`); Options moved aside, where it covers no known text.
  std::optional<ClientWindow> options_instead_of_login(std::chrono::milliseconds limit) {
    std::optional<ClientWindow> shown;
    const bool swapped = wait_until(
        [&] {
          shown = options();
          return shown && !viewable_where([](const ClientWindow& w) { return w.title == kLoginTitle; });
        },
        limit);
    if (!swapped) return std::nullopt;
    if (!xdotool("windowmove " + std::to_string(shown->id) + " 1460 40") ||
        !wait_until([&] { return (shown = options()) && shown->rect.x >= 1460; }))
      return std::nullopt;
    return shown;
  }

  // Scrolls Options down until `text` shows. The page grows while it fills (the settings' controls, the
  // account once this window learns of the sign-in), so one scroll to the end may end mid-page.
  static bool scroll_options_to(const ClientWindow& window, const std::string& text, std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
          if (find_text(window.rect, text)) return true;
          (void)xdotool("mousemove " + std::to_string(window.rect.x + 200) + " " + std::to_string(window.rect.y + 400) +
                        " click --repeat 5 --delay 50 5");
          return false;
        },
        limit);
  }

  // The backdrop's slider dragged from 50 % to its end.
  static void make_backdrop_opaque(const ClientWindow& shown) {
    const std::optional<Rect> opacity = find_settled_text(shown.rect, "50%");
    ASSERT_TRUE(opacity) << "no backdrop opacity in Options";
    const int slider_y = opacity->y + opacity->height / 2;
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(shown.rect.x + 201) + " " + std::to_string(slider_y) +
                        " sleep 0.2 mousedown 1 sleep 0.1 mousemove " + std::to_string(shown.rect.x + 300) + " " +
                        std::to_string(slider_y) + " sleep 0.1 mousemove " + std::to_string(shown.rect.x + 455) + " " +
                        std::to_string(slider_y) + " sleep 0.1 mouseup 1"));
    EXPECT_TRUE(wait_until([&] { return find_text(shown.rect, "100%").has_value(); })) << "the backdrop stays see-through";
  }

  // Share of `area` painted in the default backdrop colour, #1b243b, fully opaque.
  static double opaque_backdrop_share(const Rect& area) {
    const base::RgbImage content = crop(grab_screen(), area);
    std::size_t painted = 0;
    for (std::uint32_t y = 0; y < content.height(); ++y)
      for (std::uint32_t x = 0; x < content.width(); ++x) {
        const std::uint8_t* p = content.pixel(x, y);
        painted += p[0] == 0x1b && p[1] == 0x24 && p[2] == 0x3b;
      }
    return static_cast<double>(painted) / static_cast<double>(content.width() * content.height());
  }

  // Clicks the switch of the Options row labelled `label` (scrolled into view first).
  static bool toggle_switch(const ClientWindow& window, const std::string& label) {
    if (!scroll_options_to(window, label, 30s)) return false;
    const std::optional<Rect> row = find_settled_text(window.rect, label);
    // The switch sits at the row's right end, level with the row's two lines of text.
    return row && click(window.rect.x + window.rect.width - 44, row->y + row->height / 2 + 7);
  }

  // `dualWindow` of the signed-in user's settings copy in the document database, when there is one.
  static std::optional<bool> cloud_dual_window() {
    const std::string listing = command_output(
        "curl -fs --max-time 5 -H 'Authorization: Bearer owner' "
        "'http://127.0.0.1:" + std::to_string(kFirestoreEmulatorPort) + "/v1/projects/" + kCloudProject +
        "/databases/(default)/documents/users'");
    const auto json = nlohmann::json::parse(listing, nullptr, false);
    if (json.is_discarded() || !json.contains("documents") || json["documents"].size() != 1) return std::nullopt;
    const auto value = json["documents"][0].value(
        nlohmann::json::json_pointer("/fields/settings/mapValue/fields/dualWindow/booleanValue"), nlohmann::json());
    return value.is_boolean() ? std::optional<bool>(value.get<bool>()) : std::nullopt;
  }

  static std::optional<ClientWindow> options() {
    return viewable_where([](const ClientWindow& w) { return w.title.empty() && !w.fullscreen; });
  }
  static std::optional<ClientWindow> results() {
    return viewable_where([](const ClientWindow& w) { return w.title == kScannerTitle && !w.above && !w.fullscreen; });
  }


  std::optional<CloudEmulators> cloud_;
};

TEST_F(SignedInSession, SignInSelectTranslateChangeOptionsAndQuit) {
  ASSERT_NO_FATAL_FAILURE(sign_up("reader@example.com", "secret-password"));

  // Options takes Login's place.
  std::optional<ClientWindow> shown = options_instead_of_login(60s);
  ASSERT_TRUE(shown) << "Options never took Login's place";
  (void)shot("11-options-shown");
  // The account sits at the foot of the page.
  EXPECT_TRUE(scroll_options_to(*shown, "reader@example.com", 60s)) << "Options does not show the signed-in account";
  (void)shot("12-options-account");
  ASSERT_TRUE(xdotool("mousemove " + std::to_string(shown->rect.x + 200) + " " + std::to_string(shown->rect.y + 400) +
                      " click --repeat 25 --delay 50 4"));

  // Ctrl+N while Options has the keyboard: the overlay takes it, so its "Press Esc to cancel" holds.
  ASSERT_TRUE(click(shown->rect.x + 10, shown->rect.y + 200));  // the body's left margin: no control there
  ASSERT_TRUE(wait_until([&] { return command_output("xdotool getactivewindow") == std::to_string(shown->id); }))
      << "Options did not take the keyboard";
  const base::RgbImage before_overlay = crop(grab_screen(), kLightArea);
  ASSERT_TRUE(xdotool("key ctrl+n"));
  std::optional<ClientWindow> overlay;
  ASSERT_TRUE(wait_until([&] { return (overlay = viewable_where([](const ClientWindow& w) { return w.fullscreen; })).has_value(); }))
      << "Ctrl+N did not show the overlay";
  // Escape reaches the page's handler only once the page has rendered (its dimming shows).
  ASSERT_TRUE(wait_until([&] { return mostly_different(before_overlay, crop(grab_screen(), kLightArea)); }, 60s))
      << "the overlay page never drew";
  const bool overlay_focused =
      wait_until([&] { return command_output("xdotool getactivewindow") == std::to_string(overlay->id); });
  (void)shot("12b-overlay-over-options");
  EXPECT_TRUE(overlay_focused) << "the overlay did not take the keyboard from Options";
  ASSERT_TRUE(xdotool("key Escape"));
  EXPECT_TRUE(wait_until([] { return !viewable_where([](const ClientWindow& w) { return w.fullscreen; }); }))
      << "Esc did not close the overlay";
  if (viewable_where([](const ClientWindow& w) { return w.fullscreen; })) {
    ASSERT_TRUE(xdotool("key ctrl+n"));  // the overlay closed the other way, for what follows
  }
  // The translation boxes fully opaque, so that what the screen shows of them is the translation alone.
  ASSERT_NO_FATAL_FAILURE(make_backdrop_opaque(*shown));

  // A selection over the light half: the stand-in's English translations drawn in the scanner.
  select(kLightArea, "13-light");
  std::string seen;
  EXPECT_TRUE(wait_until(
      [&] { return shows_translations(kLightArea, KnownTextWindow::kLightLines, service_, "14-light-translated", seen); },
      240s))
      << "the scanner shows no translations of the light text; it reads: " << seen;

  // Another target language in Options: new translations without a new selection.
  ASSERT_TRUE(click_text(shown->rect, "English (en)")) << "no target language select in Options";
  ASSERT_TRUE(wait_until(test_support::popup_menu_shown)) << "the target language select never opened";
  (void)shot("15-target-menu");
  ASSERT_TRUE(xdotool("key Down Return"));  // the next language: Esperanto
  EXPECT_TRUE(wait_until(
      [&] {
        return shows_translations(kLightArea, KnownTextWindow::kLightLines, service_, "16-light-in-esperanto", seen, "eo");
      },
      60s))
      << "no translations into Esperanto after the change in Options; the scanner reads: " << seen;

  // Dual window: the Results window shows the captured image with the translations.
  ASSERT_TRUE(toggle_switch(*shown, "Dual Window")) << "no Dual Window switch in Options";
  std::optional<ClientWindow> window;
  const bool results_shown = wait_until([&] { return (window = results()).has_value(); }, 20s);
  if (!results_shown) (void)shot("17-no-results-window");
  ASSERT_TRUE(results_shown) << "no Results window";
  // Below the known text, where it covers none of it (the scanner would read it).
  ASSERT_TRUE(xdotool("windowsize " + std::to_string(window->id) + " 1280 290 windowmove " +
                      std::to_string(window->id) + " 20 770"));
  ASSERT_TRUE(wait_until([&] { return (window = results()) && window->rect.y >= 770; }));
  // The translations: marked lines of the known text.
  const auto results_show = [&](const std::vector<std::string>& known, const std::string& name) {
    const auto now = results();
    if (!now) return false;
    const std::vector<std::string> lines = read_lines(crop(grab_screen(), now->rect));
    seen.clear();
    std::size_t translated = 0;
    for (const auto& line : lines) {
      seen += line + " | ";
      translated += without_blanks(line).find("XLATEeo") != std::string::npos &&
                    std::ranges::any_of(known, [&](const std::string& k) { return holds_about(line, k); });
    }
    if (translated < 2) return false;
    (void)shot(name);
    return true;
  };
  // The image: the light half's white paper, which the page itself never paints.
  const auto white_share = [&] {
    const base::RgbImage content = crop(grab_screen(), window->rect);
    std::size_t white = 0;
    for (std::uint32_t y = 0; y < content.height(); ++y)
      for (std::uint32_t x = 0; x < content.width(); ++x) {
        const std::uint8_t* p = content.pixel(x, y);
        white += p[0] > 250 && p[1] > 250 && p[2] > 250;
      }
    return static_cast<double>(white) / static_cast<double>(content.width() * content.height());
  };
  EXPECT_TRUE(wait_until([&] { return results_show(KnownTextWindow::kLightLines, "17-results-light"); }, 60s))
      << "the Results window does not show the translations; it reads: " << seen;
  EXPECT_GT(white_share(), 0.05) << "the Results window shows no captured image";

  // The scanner moved over the dark half: a new result for the new region.
  const auto placed = scanner();
  ASSERT_TRUE(placed);
  ASSERT_TRUE(xdotool("windowmove " + std::to_string(placed->id) + " " + std::to_string(kDarkArea.x) + " " +
                      std::to_string(kDarkArea.y)));
  EXPECT_TRUE(wait_until([&] { return results_show(KnownTextWindow::kDarkLines, "18-results-dark"); }, 60s))
      << "the Results window shows no result for the dark half; it reads: " << seen;

  quit_from_tray();

  // The settings file holds the choices made.
  const fs::path settings = settings_file(home_.path);
  const auto saved = nlohmann::json::parse(read_file(settings), nullptr, false);
  ASSERT_FALSE(saved.is_discarded()) << settings << ": " << read_file(settings);
  EXPECT_EQ(saved.value("target_language", ""), "eo") << saved.dump();
  EXPECT_EQ(saved.value("dual_window", false), true) << saved.dump();
}

// The sign-in is kept in the pages' storage: started again after Quit, the program shows Options and
// no Login, both with the emulators still running and after they were restarted with their accounts
// read back, as scripts/run restarts them with every run.
TEST_F(SignedInSession, SignInIsKeptAcrossQuitAndEmulatorRestart) {
  ASSERT_NO_FATAL_FAILURE(sign_up("keeper@example.com", "secret-password"));
  std::optional<ClientWindow> shown = options_instead_of_login(60s);
  ASSERT_TRUE(shown) << "Options never took Login's place";
  // A colour chosen now is the one in effect after the restart, in Options and in the scanner.
  ASSERT_NO_FATAL_FAILURE(make_backdrop_opaque(*shown));
  quit_from_tray();

  for (const bool cloud_restarted : {false, true}) {
    const std::string when = cloud_restarted ? "after the emulators restarted" : "with the emulators running";
    if (cloud_restarted) {
      ASSERT_NO_FATAL_FAILURE(start_cloud());
    }
    ManagedWindows windows;
    ASSERT_NO_FATAL_FAILURE(start_program());
    shown = options_instead_of_login(90s);
    if (!shown) (void)shot("20-no-options");
    ASSERT_TRUE(shown) << "started again " << when << ", the program did not show Options instead of Login\n"
                       << read_file(output_);
    // With the sign-in kept, Login never showed, not even for a moment before Options.
    EXPECT_FALSE(windows.saw(kLoginTitle)) << "started again " << when << ", Login flashed before Options";
    EXPECT_TRUE(scroll_options_to(*shown, "keeper@example.com", 60s))
        << "Options does not show the kept account " << when;
    (void)shot(cloud_restarted ? "21-started-after-cloud-restart" : "20-started-again");
    if (!cloud_restarted) {
      ASSERT_TRUE(xdotool("mousemove " + std::to_string(shown->rect.x + 200) + " " +
                          std::to_string(shown->rect.y + 400) + " click --repeat 25 --delay 50 4"));
      EXPECT_TRUE(find_settled_text(shown->rect, "100%")) << "Options forgot the backdrop's opacity";
      select(kLightArea, "22-light");
      std::string seen;
      EXPECT_TRUE(wait_until(
          [&] {
            return shows_translations(kLightArea, KnownTextWindow::kLightLines, service_, "23-light-translated", seen) &&
                   opaque_backdrop_share(kLightArea) > 0.01;
          },
          240s))
          << "the scanner does not draw its boxes with the opaque backdrop chosen before; it reads: " << seen
          << "; opaque share " << opaque_backdrop_share(kLightArea);
    }
    quit_from_tray();
  }
}

// A change the core makes by itself reaches the cloud copy: Results closed turns Dual Window off, and
// the forced token refresh after a 401 (which applies the cloud copy) does not bring Results back.
TEST_F(SignedInSession, ClosingResultsReachesTheCloudCopy) {
  ASSERT_NO_FATAL_FAILURE(sign_up("closer@example.com", "secret-password"));
  std::optional<ClientWindow> shown = options_instead_of_login(60s);
  ASSERT_TRUE(shown) << "Options never took Login's place";
  if (!answers(CloudEmulators::firestore_url())) GTEST_SKIP() << "no document database emulator here";
  select(kLightArea, "30-light");
  std::string seen;
  ASSERT_TRUE(wait_until(
      [&] { return shows_translations(kLightArea, KnownTextWindow::kLightLines, service_, "31-light-translated", seen); },
      240s))
      << "the scanner shows no translations; it reads: " << seen;

  ASSERT_TRUE(toggle_switch(*shown, "Dual Window")) << "no Dual Window switch in Options";
  std::optional<ClientWindow> window;
  ASSERT_TRUE(wait_until([&] { return (window = results()).has_value(); }, 20s)) << "no Results window";
  EXPECT_TRUE(wait_until([] { return cloud_dual_window() == true; }, 30s)) << "Dual Window on never reached the cloud";

  // Its own Close button, at the right end of its title bar.
  ASSERT_TRUE(click(window->rect.x + window->rect.width - 30, window->rect.y + 17));
  ASSERT_TRUE(wait_until([] { return !results().has_value(); })) << "Results stayed after its Close button";
  (void)shot("32-results-closed");
  EXPECT_TRUE(wait_until([] { return cloud_dual_window() == false; }, 30s))
      << "closing Results did not reach the cloud copy";

  // The service refuses the token: the pages force a refresh and apply the cloud copy again.
  const fs::path settings = settings_file(home_.path);
  const auto written = fs::last_write_time(settings);
  service_.refuse_tokens(true);
  const auto placed = scanner();
  ASSERT_TRUE(placed);
  // Over the dark half, whose lines are in no cache: a run that asks the service, refused.
  ASSERT_TRUE(xdotool("windowmove " + std::to_string(placed->id) + " " + std::to_string(kDarkArea.x) + " " +
                      std::to_string(kDarkArea.y)));
  ASSERT_TRUE(wait_until([&] { return service_.refused() > 0; }, 60s)) << "no run reached the service";
  // The cloud copy, applied again, rewrites the settings file.
  EXPECT_TRUE(wait_until([&] { return fs::last_write_time(settings) != written; }, 60s))
      << "no forced refresh applied the cloud copy";
  service_.refuse_tokens(false);
  (void)shot("33-after-forced-refresh");
  EXPECT_FALSE(results().has_value()) << "the cloud copy switched Results back on";
  const auto saved = nlohmann::json::parse(read_file(settings), nullptr, false);
  EXPECT_EQ(saved.value("dual_window", true), false) << read_file(settings);
}

// Signing out leaves no window that shows a result: from then on nothing under the scanner's region is
// read or sent, even when the text there changes.
TEST_F(SignedInSession, AfterSignOutTheScreenIsNeitherReadNorSent) {
  ASSERT_NO_FATAL_FAILURE(sign_up("leaver@example.com", "secret-password"));
  const std::optional<ClientWindow> shown = options_instead_of_login(60s);
  ASSERT_TRUE(shown) << "Options never took Login's place";
  select(kLightArea, "51-light");
  std::string seen;
  ASSERT_TRUE(wait_until(
      [&] { return shows_translations(kLightArea, KnownTextWindow::kLightLines, service_, "52-light-translated", seen); },
      240s))
      << "the scanner shows no translations of the light text; it reads: " << seen;

  // "Sign out" at the foot of Options: Login comes back.
  ASSERT_TRUE(scroll_options_to(*shown, "Sign out", 60s)) << "no Sign out in Options";
  ASSERT_TRUE(click_text(shown->rect, "Sign out"));
  ASSERT_TRUE(wait_until([] { return viewable_where([](const ClientWindow& w) { return w.title == kLoginTitle; }).has_value(); }, 30s))
      << "Login did not come back after signing out";
  const std::size_t asked = service_.batches().size();

  // Other text where the scanner read: the dark half moves where the light half was.
  gtk_window_move(GTK_WINDOW(known_->window), kTextX - 640, kTextY);
  ASSERT_TRUE(wait_until([] {
    const auto known = viewable_where([](const ClientWindow& w) { return w.title == kKnownTextTitle; });
    return known && known->rect.x < 0;
  }));
  (void)shot("53-signed-out-other-text");
  EXPECT_FALSE(wait_until([&] { return service_.batches().size() > asked; }, 12s))
      << "signed out, the program still sent the screen's text: " << service_.batches().back().texts.front();
  quit_from_tray();
}

// A desktop without a tray (GNOME's by default): nothing could bring Options back or end the program,
// so closing Options ends it.
class SignedInWithoutTray : public SignedInSession {
 protected:
  [[nodiscard]] bool with_tray() const override { return false; }
};

TEST_F(SignedInWithoutTray, ClosingOptionsEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(sign_up("trayless@example.com", "secret-password"));
  const std::optional<ClientWindow> shown = options_instead_of_login(60s);
  ASSERT_TRUE(shown) << "Options never took Login's place";
  (void)shot("61-options-without-tray");
  // What the window manager sends when the user clicks the close button.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = shown->id;
  event.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy_, shown->id, False, NoEventMask, &event);
  XFlush(dpy_);
  ASSERT_TRUE(wait_until([&] { return !program_->running(); }, 15s)) << "closing Options left the program running";
  EXPECT_EQ(program_->exit_code(), 0) << "status " << program_->status.value_or(-1) << "\n" << read_file(output_);
}

}  // namespace
