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

class SignedInSession : public ProgramSession {
 protected:
  void start_services() override {
    if (!frontend_uses_emulators(ULMAREN_UI_DIST))
      GTEST_SKIP() << "the front-end was built with cloud project settings (VITE_FIREBASE_*), not for the "
                      "local emulators this test runs";
    const fs::path work = home_.path / "cloud";
    fs::create_directories(work);
    cloud_.emplace(fs::path(ULMAREN_SOURCE_DIR) / "ui/tests/cloud/emulator/node_modules/.bin/firebase", work);
    ASSERT_EQ(cloud_->error(), "");
  }

  static std::optional<ClientWindow> options() {
    return viewable_where([](const ClientWindow& w) { return w.title.empty() && !w.fullscreen; });
  }
  static std::optional<ClientWindow> results() {
    return viewable_where([](const ClientWindow& w) { return w.title == kScannerTitle && !w.above && !w.fullscreen; });
  }

  // A new account made with the Login page's own form; Options takes Login's place and is moved aside.
  // Returns Options.
  std::optional<ClientWindow> sign_up(const std::string& shot_prefix) {
    const auto login = viewable_where([](const ClientWindow& w) { return w.title == kLoginTitle; });
    EXPECT_TRUE(login);
    if (!login) return std::nullopt;
    EXPECT_TRUE(click_text(login->rect, "Sign up")) << "no sign-up link on the Login page";
    EXPECT_TRUE(click_text(login->rect, "Email"));
    EXPECT_TRUE(type("reader@example.com"));
    EXPECT_TRUE(click_text(login->rect, "Password"));
    EXPECT_TRUE(type("secret-password"));
    (void)shot(shot_prefix + "-login-filled");
    EXPECT_TRUE(xdotool("key Return"));

    std::optional<ClientWindow> shown;
    if (!wait_until([&] { return (shown = options()).has_value(); }, 60s)) {
      ADD_FAILURE() << "Options never showed";
      return std::nullopt;
    }
    EXPECT_TRUE(wait_until([] { return !viewable_where([](const ClientWindow& w) { return w.title == kLoginTitle; }); }))
        << "Login stayed after the sign-in";
    EXPECT_TRUE(xdotool("windowmove " + std::to_string(shown->id) + " 1460 40"));
    EXPECT_TRUE(wait_until([&] { return (shown = options()) && shown->rect.x >= 1460; }));
    return shown;
  }

  std::optional<CloudEmulators> cloud_;
};

TEST_F(SignedInSession, SignInSelectTranslateChangeOptionsAndQuit) {
  std::optional<ClientWindow> shown = sign_up("10");
  ASSERT_TRUE(shown);
  (void)shot("11-options-shown");
  // The account sits at the foot of the page.
  ASSERT_TRUE(xdotool("mousemove " + std::to_string(shown->rect.x + 200) + " " + std::to_string(shown->rect.y + 400) +
                      " click --repeat 15 --delay 50 5"));
  EXPECT_TRUE(wait_until([&] { return find_text(shown->rect, "reader@example.com").has_value(); }, 30s))
      << "Options does not show the signed-in account";
  (void)shot("12-options-account");
  ASSERT_TRUE(xdotool("click --repeat 15 --delay 50 4"));
  // The translation boxes fully opaque (the backdrop's slider dragged to its end), so that what the
  // screen shows of them is the translation alone.
  const std::optional<Rect> opacity = find_settled_text(shown->rect, "50%");
  ASSERT_TRUE(opacity) << "no backdrop opacity in Options";
  const int slider_y = opacity->y + opacity->height / 2;
  ASSERT_TRUE(xdotool("mousemove " + std::to_string(shown->rect.x + 201) + " " + std::to_string(slider_y) +
                      " sleep 0.2 mousedown 1 sleep 0.1 mousemove " + std::to_string(shown->rect.x + 300) + " " +
                      std::to_string(slider_y) + " sleep 0.1 mousemove " + std::to_string(shown->rect.x + 455) + " " +
                      std::to_string(slider_y) + " sleep 0.1 mouseup 1"));
  EXPECT_TRUE(wait_until([&] { return find_text(shown->rect, "100%").has_value(); })) << "the backdrop stays see-through";

  // A selection over the light half: the stand-in's English translations drawn in the scanner.
  select(kLightArea, "13-light");
  std::string seen;
  EXPECT_TRUE(wait_until(
      [&] { return shows_translations(kLightArea, KnownTextWindow::kLightLines, service_, "14-light-translated", seen); },
      240s))
      << "the scanner shows no translations of the light text; it reads: " << seen;

  // Another target language in Options: new translations without a new selection.
  ASSERT_TRUE(click_text(shown->rect, "English (en)")) << "no target language select in Options";
  settle(1s);
  (void)shot("15-target-menu");
  ASSERT_TRUE(xdotool("key Down Return"));  // the next language: Esperanto
  EXPECT_TRUE(wait_until(
      [&] {
        return shows_translations(kLightArea, KnownTextWindow::kLightLines, service_, "16-light-in-esperanto", seen, "eo");
      },
      60s))
      << "no translations into Esperanto after the change in Options; the scanner reads: " << seen;

  // Dual window: the Results window shows the captured image with the translations.
  ASSERT_TRUE(xdotool("mousemove " + std::to_string(shown->rect.x + 200) + " " + std::to_string(shown->rect.y + 400) +
                      " click --repeat 4 --delay 50 5"));
  const std::optional<Rect> dual = find_settled_text(shown->rect, "Dual Window");
  ASSERT_TRUE(dual) << "no Dual Window switch in Options";
  // The switch sits at the row's right end, level with the row's two lines of text.
  ASSERT_TRUE(click(shown->rect.x + shown->rect.width - 44, dual->y + dual->height / 2 + 7));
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
  const fs::path settings = home_.path / "config" / "com.dalvet.ulmaren" / "settings.json";
  const auto saved = nlohmann::json::parse(read_file(settings), nullptr, false);
  ASSERT_FALSE(saved.is_discarded()) << settings << ": " << read_file(settings);
  EXPECT_EQ(saved.value("target_language", ""), "eo") << saved.dump();
  EXPECT_EQ(saved.value("dual_window", false), true) << saved.dump();
}

// Signing out leaves no window that shows a result: from then on nothing under the scanner's region is
// read or sent, even when the text there changes.
TEST_F(SignedInSession, AfterSignOutTheScreenIsNeitherReadNorSent) {
  const std::optional<ClientWindow> shown = sign_up("50");
  ASSERT_TRUE(shown);
  select(kLightArea, "51-light");
  std::string seen;
  ASSERT_TRUE(wait_until(
      [&] { return shows_translations(kLightArea, KnownTextWindow::kLightLines, service_, "52-light-translated", seen); },
      240s))
      << "the scanner shows no translations of the light text; it reads: " << seen;

  // "Sign out" at the foot of Options: Login comes back.
  ASSERT_TRUE(xdotool("mousemove " + std::to_string(shown->rect.x + 200) + " " + std::to_string(shown->rect.y + 400) +
                      " click --repeat 15 --delay 50 5"));
  ASSERT_TRUE(click_text(shown->rect, "Sign out")) << "no Sign out in Options";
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
  const std::optional<ClientWindow> shown = sign_up("60");
  ASSERT_TRUE(shown);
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
