// Selections as a user makes them, signed out: Ctrl+N, a rectangle dragged over a window of known text
// (a light and a dark half, English and Chinese), the scanner placed there, the recognised lines
// translated by the loopback stand-in (ULMAREN_URL) and drawn in the scanner (read back from a
// screenshot with the OCR engine), the scanner moved to the dark half for a new result, and "Quit" in
// the tray.
#include "app_gui/program_session.hpp"

namespace {

using namespace e2e;

TEST_F(ProgramSession, SelectionPlacesTheScannerOverTheRegionAndQuitEndsTheProgram) {
  select(kLightArea, "02-light");
  (void)shot("03-scanner-placed");
  // A second selection replaces the first: the scanner moves to the new rectangle.
  select(kDarkArea, "04-dark");
  (void)shot("05-scanner-moved");
  quit_from_tray();
}

// A logout or a kill ends the program with SIGTERM: like "Quit", it writes the last settings change
// out first (the selection showed the scanner) and then ends with 128 + 15.
TEST_F(ProgramSession, ATerminationRequestWritesTheLastChangeOutAndEndsTheProgram) {
  select(kLightArea, "02-light");
  (void)shot("06-before-sigterm");
  ASSERT_EQ(::kill(program_->pid, SIGTERM), 0);
  ASSERT_TRUE(wait_until([&] { return !program_->running(); }, 30s)) << "SIGTERM did not end the program";
  EXPECT_EQ(program_->exit_code(), 128 + SIGTERM) << "status " << program_->status.value_or(-1) << "\n"
                                                  << read_file(output_);
  const auto saved =
      nlohmann::json::parse(read_file(settings_file(home_.path)), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << "no whole settings file";
  EXPECT_EQ(saved.value("scanner_hidden", true), false);
}

TEST_F(ProgramSession, SelectedTextIsTranslatedAndDrawnInTheScannerAndFollowsItsMoves) {
  select(kLightArea, "02-light");
  std::string seen;
  EXPECT_TRUE(wait_until(
      [&] { return shows_translations(kLightArea, KnownTextWindow::kLightLines, service_, "03-light-translated", seen); },
      240s))
      << "the scanner shows no translations of the light text; it reads: " << seen;
  if (HasFailure()) (void)shot("03-light-not-translated");

  // The scanner moved over the dark half reads, translates and draws the new region.
  const auto placed = scanner();
  ASSERT_TRUE(placed);
  ASSERT_TRUE(xdotool("windowmove " + std::to_string(placed->id) + " " + std::to_string(kDarkArea.x) + " " +
                      std::to_string(kDarkArea.y)));
  EXPECT_TRUE(wait_until(
      [&] { return shows_translations(kDarkArea, KnownTextWindow::kDarkLines, service_, "04-dark-translated", seen); },
      60s))
      << "the moved scanner shows no translations of the dark text; it reads: " << seen;
  quit_from_tray();
}

}  // namespace
