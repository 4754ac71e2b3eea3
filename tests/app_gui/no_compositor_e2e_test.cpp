// On a desktop without a compositing manager (plain openbox), as a user meets it signed out: the
// overlay shows the screen it opened over, so the user selects what they see; the scanner shows the
// screen around and behind its title bar and boxes, so text beside the boxes stays readable; and a
// compositor started later is picked up. Read back from screenshots with the OCR engine.
#include "app_gui/program_session.hpp"

#include <X11/extensions/shape.h>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// Manual reading: placing the scanner reads the region once, and nothing reads it again, so a text
// that appears later stays beside the boxes untranslated.
class NoCompositorSession : public ProgramSession {
 protected:
  [[nodiscard]] bool with_compositor() const override { return false; }
  void start_services() override {
    write_settings_file(home_.path,
                        R"({"target_language":"en","source_language":"general","continuous_mode":false,)"
                        R"("dual_window":false,"scanner_locked":false,"scanner_hidden":true,"emit_image":true,)"
                        R"("translation_provider":"openai","translation_context":"","subtitle_mode":false})");
  }

  // Whether the window's bounding shape is the whole window (as it is when nothing cut it).
  [[nodiscard]] bool whole_window(const ClientWindow& window) const {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy_, window.id, ShapeBounding, &count, &ordering);
    const bool whole = count == 1 && rects[0].x == 0 && rects[0].y == 0 && rects[0].width == window.rect.width &&
                       rects[0].height == window.rect.height;
    if (rects) XFree(rects);
    return whole;
  }
};

// One line of dark text on white, in a window of its own at a place of the screen.
struct TextLine {
  GtkWidget* window = nullptr;
  TextLine(const std::string& text, int x, int y) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Text line");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), x, y);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_name(box, "light");  // the known text's colours and font
    gtk_container_set_border_width(GTK_CONTAINER(box), 10);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new(text.c_str()), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
  }
  ~TextLine() { gtk_widget_destroy(window); }
  TextLine(const TextLine&) = delete;
  TextLine& operator=(const TextLine&) = delete;
};

// How many of the lines `text` holds, each read with a letter wrong here and there.
std::size_t lines_read(const std::vector<std::string>& read, const std::vector<std::string>& lines, std::string& seen) {
  seen.clear();
  for (const auto& line : read) seen += line + " | ";
  return static_cast<std::size_t>(std::ranges::count_if(lines, [&](const std::string& known) {
    return std::ranges::any_of(read, [&](const std::string& line) { return holds_about(line, known); });
  }));
}

TEST_F(NoCompositorSession, OverlayAndScannerShowTheScreenTheyCover) {
  ASSERT_FALSE(compositing());
  std::string seen;

  // Ctrl+N: the overlay shows the screen it covers, dimmed, so the known text is still there to select.
  ASSERT_TRUE(xdotool("key ctrl+n"));
  ASSERT_TRUE(wait_until([&] { return viewable_where([](const ClientWindow& w) { return w.fullscreen; }).has_value(); }))
      << "Ctrl+N did not show the overlay fullscreen";
  const std::vector<std::string> english(KnownTextWindow::kLightLines.begin(), KnownTextWindow::kLightLines.begin() + 3);
  const bool readable = wait_until([&] { return lines_read(read_lines(crop(grab_screen(), kLightArea)), english, seen) == 3; }, 60s);
  (void)shot("50-overlay-without-compositor");
  ASSERT_TRUE(readable) << "the overlay hides the screen; it reads: " << seen;
  ASSERT_TRUE(xdotool("key ctrl+n"));
  ASSERT_TRUE(wait_until([&] { return !viewable_where([](const ClientWindow& w) { return w.fullscreen; }); }))
      << "a second Ctrl+N did not close the overlay";

  // The selection is read once and its translations drawn in boxes over their lines.
  select(kLightArea, "51-light");
  ASSERT_TRUE(wait_until(
      [&] { return shows_translations(kLightArea, KnownTextWindow::kLightLines, service_, "52-light-translated", seen); },
      240s))
      << "the scanner shows no translations of the light text; it reads: " << seen;
  const auto placed = scanner();
  ASSERT_TRUE(placed);
  EXPECT_FALSE(whole_window(*placed)) << "the scanner is not cut to its drawn parts";

  // A new line under the scanner, below the boxes: the screen shows there, so it is read beside them.
  const std::string fresh = "Fresh paint on the fence";
  TextLine line(fresh, kLightArea.x + 30, kLightArea.y + 400);
  const auto fresh_beside_boxes = [&] {
    const std::vector<std::string> read = read_lines(crop(grab_screen(), kLightArea));
    const bool marked = std::ranges::any_of(
        read, [](const std::string& l) { return without_blanks(l).find(kStandInMark) != std::string::npos; });
    return lines_read(read, {fresh}, seen) == 1 && marked;
  };
  const bool beside = wait_until(fresh_beside_boxes, 60s);
  (void)shot("53-text-beside-the-boxes");
  EXPECT_TRUE(beside) << "the text beside the boxes is not readable through the scanner; it reads: " << seen;
  EXPECT_FALSE(asked_for(service_, {fresh})) << "the new line was read by the program, not shown beside the boxes";

  // A compositor started later: the scanner is whole again and still shows the screen below it.
  start_compositor();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(wait_until([&] {
    const auto now = scanner();
    return now && whole_window(*now);
  })) << "the scanner stays cut under a compositor";
  const bool composited = wait_until(fresh_beside_boxes, 60s);
  (void)shot("54-compositor-started-later");
  EXPECT_TRUE(composited) << "with a compositor started later the scanner hides the text; it reads: " << seen;
  quit_from_tray();
}

}  // namespace
