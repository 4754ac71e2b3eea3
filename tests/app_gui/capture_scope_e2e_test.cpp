// What the scanner reads is the region's own text, as a user meets it signed out: the Results window
// put over the scanned region is never read back and sent, and a scanner pushed partly off the screen
// draws its translations on their lines (read back from a screenshot with the OCR engine).
#include "app_gui/program_session.hpp"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// Whether the stand-in was ever asked to translate its own answers.
bool asked_for_own_answers(const StandInService& service, std::string& which) {
  for (const auto& batch : service.batches())
    for (const auto& text : batch.texts)
      if (without_blanks(text).find(kStandInMark) != std::string::npos) {
        which = text;
        return true;
      }
  return false;
}

// Starts with dual window and continuous reading on, as a saved settings file leaves them.
class DualWindowSession : public ProgramSession {
 protected:
  void start_services() override {
    write_settings_file(home_.path,
                        R"({"target_language":"en","source_language":"general","continuous_mode":true,)"
                        R"("dual_window":true,"scanner_locked":false,"scanner_hidden":true,"emit_image":true,)"
                        R"("translation_provider":"openai","translation_context":"","subtitle_mode":false})");
  }
  static std::optional<ClientWindow> results() {
    return viewable_where([](const ClientWindow& w) { return w.title == kScannerTitle && !w.above && !w.fullscreen; });
  }
};

TEST_F(DualWindowSession, ResultsOverTheScannedRegionIsNeverReadBack) {
  select(kLightArea, "30-light");
  ASSERT_TRUE(wait_until([&] { return asked_for(service_, KnownTextWindow::kLightLines); }, 240s))
      << "the light text was never sent for translation";
  std::optional<ClientWindow> window;
  ASSERT_TRUE(wait_until([&] { return (window = results()).has_value(); })) << "no Results window";

  // Results over the lower part of the region, where a user may well leave it: it shows the captured
  // image and the stand-in's answers, under the scanner's see-through area.
  const int x = kLightArea.x + 150, y = kLightArea.y + 230;
  ASSERT_TRUE(xdotool("windowsize " + std::to_string(window->id) + " 560 320 windowmove " + std::to_string(window->id) +
                      " " + std::to_string(x) + " " + std::to_string(y)));
  ASSERT_TRUE(wait_until([&] { return (window = results()) && window->rect.x >= x - 20 && window->rect.y >= y - 40; }));
  std::string seen;
  const bool drawn = wait_until(
      [&] {
        seen.clear();
        bool marked = false;
        for (const auto& line : read_lines(crop(grab_screen(), window->rect))) {
          seen += line + " | ";
          marked |= without_blanks(line).find(kStandInMark) != std::string::npos;
        }
        return marked;
      },
      60s);
  (void)shot("31-results-over-the-region");
  ASSERT_TRUE(drawn) << "Results shows no translations over the region; it reads: " << seen;

  // Continuous reading goes on over the region meanwhile; the stand-in never gets its own answers.
  std::string own;
  EXPECT_FALSE(wait_until([&] { return asked_for_own_answers(service_, own); }, 10s))
      << "the program read its own Results window and sent: " << own;
  quit_from_tray();
}

TEST_F(ProgramSession, AScannerPartlyOffTheScreenDrawsItsBoxesOnTheirText) {
  // Where the light lines lie before the scanner covers them.
  const std::vector<ReadLine> lines = read_text(crop(grab_screen(), kLightArea));
  ASSERT_GE(lines.size(), 3u);
  select(kLightArea, "40-light");
  std::string seen;
  ASSERT_TRUE(wait_until(
      [&] { return shows_translations(kLightArea, KnownTextWindow::kLightLines, service_, "41-light-translated", seen); },
      240s))
      << "the scanner shows no translations of the light text; it reads: " << seen;

  // The scanner pushed left until 120 of its columns lie off the screen; the lines stay under it.
  auto placed = scanner();
  ASSERT_TRUE(placed);
  const int off = 120;
  ASSERT_TRUE(xdotool("windowmove " + std::to_string(placed->id) + " -" + std::to_string(off) + " " +
                      std::to_string(placed->rect.y)));
  ASSERT_TRUE(wait_until([&] { return (placed = scanner()) && placed->rect.x < 0; })) << "the scanner did not move";
  const Rect on_screen{0, kLightArea.y, placed->rect.x + placed->rect.width, kLightArea.height};

  // Each translation is drawn where its line is: a marked line that starts where the line started.
  const auto boxes_on_their_lines = [&] {
    const std::vector<ReadLine> drawn = read_text(crop(grab_screen(), on_screen));
    seen.clear();
    std::size_t placed_right = 0;
    for (const auto& line : drawn) {
      seen += line.text + " @" + std::to_string(line.box.x) + " | ";
      if (without_blanks(line.text).find(kStandInMark) == std::string::npos) continue;
      for (const auto& known : lines) {
        const int known_x = kLightArea.x + known.box.x - on_screen.x;
        const int known_y = kLightArea.y + known.box.y - on_screen.y;
        // The see-through backdrop mixes the line into its translation: the place tells them apart.
        placed_right += std::abs(line.box.x - known_x) <= 24 && std::abs(line.box.y - known_y) <= 24;
      }
    }
    return placed_right >= 1;  // the shift this guards against is the 120 columns off the screen
  };
  const bool right = wait_until(boxes_on_their_lines, 60s);
  (void)shot(right ? "42-off-screen-boxes-on-their-lines" : "42-off-screen-boxes-misplaced");
  EXPECT_TRUE(right) << "the translations are not drawn on their lines; read: " << seen;
  quit_from_tray();
}

}  // namespace
