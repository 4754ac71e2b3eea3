// Continuous reading over a region at rest, as a user leaves the scanner: the passes go on, but while
// nothing changes under the scanner they capture nothing (the scanner's own translations drawn over
// the region do not count as a change), and a change of the text there is read and sent.
#include "app_gui/program_session.hpp"

namespace {

using namespace e2e;

class ContinuousSession : public ProgramSession {
 protected:
  [[nodiscard]] std::string log_filter() const override {
    return "info,ulmaren_lib::core_shell::app_manager::pipeline_runner=debug,"
           "ulmaren_lib::core_shell::app_manager::window_manager::window_capture=debug";
  }
  [[nodiscard]] std::size_t logged(std::string_view message) const {
    const std::string log = read_file(output_);
    std::size_t count = 0;
    for (auto at = log.find(message); at != std::string::npos; at = log.find(message, at + message.size())) ++count;
    return count;
  }
};

TEST_F(ContinuousSession, AnUnchangedRegionIsNotCapturedAndAChangeThereIsRead) {
  select(kLightArea, "50-light");
  std::string seen;
  ASSERT_TRUE(wait_until(
      [&] { return shows_translations(kLightArea, KnownTextWindow::kLightLines, service_, "51-light-translated", seen); },
      240s))
      << "the scanner shows no translations of the light text; it reads: " << seen;

  // At rest: thirty passes in a row without a capture.
  std::size_t captures = 0, passes_at_capture = 0, passes = 0;
  const bool rests = wait_until(
      [&] {
        passes = logged("pipeline run finished");
        if (const std::size_t now = logged("region capture finished"); now != captures) {
          captures = now;
          passes_at_capture = passes;
        }
        return passes >= passes_at_capture + 30;
      },
      60s);
  (void)shot("52-at-rest");
  ASSERT_TRUE(rests) << captures << " captures in " << passes << " passes; the last capture at pass "
                     << passes_at_capture;

  // A new line under the scanner is read and sent.
  const std::string line = "Purple harbour lamps";
  known_->set_light_line(1, line);
  ASSERT_TRUE(wait_until([&] { return asked_for(service_, {line}); }, 120s))
      << "the changed line was never sent for translation";
  EXPECT_GT(logged("region capture finished"), captures);
  (void)shot("53-changed-line-read");
  quit_from_tray();
}

}  // namespace
