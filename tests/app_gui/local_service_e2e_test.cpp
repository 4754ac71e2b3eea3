// The program against the real local translation service, as ./scripts/run starts them: no stand-in,
// Apertium's English-Spanish pair. English text under the scanner, target Spanish, source "general":
// the Spanish comes back drawn in the scanner, read from a screenshot with the OCR engine.
#include "app_gui/program_session.hpp"

namespace {

using namespace e2e;

class LocalServiceSession : public ProgramSession {
 protected:
  void start_services() override {
    write_settings_file(home_.path,
                        R"({"target_language":"es","source_language":"general","continuous_mode":false,)"
                        R"("dual_window":false,"scanner_locked":false,"scanner_hidden":false,"emit_image":false,)"
                        R"("translation_provider":"openai","translation_context":"","subtitle_mode":false})");
    const fs::path exe = *platform::executable_dir() / "ulmaren-translation-service";
    ASSERT_TRUE(fs::exists(exe)) << exe;
    const fs::path port_file = home_.path / "service.port";
    service_log_ = home_.path / "translation-service.log";
    // The service's environment without provider settings: the offline engine answers.
    std::vector<std::string> env;
    for (const auto& entry : session_environment())
      if (!entry.starts_with("ULMAREN_OPENAI_") && !entry.starts_with("ULMAREN_GOOGLE_")) env.push_back(entry);
    local_.emplace(std::vector<std::string>{exe.string(), "--port-file", port_file.string()}, env, service_log_);
    ASSERT_GT(local_->pid, 0);
    ASSERT_TRUE(wait_until([&] { return fs::exists(port_file) || !local_->running(); }, 60s))
        << "the service never listened\n" << read_file(service_log_);
    ASSERT_TRUE(local_->running()) << "the service ended at start\n" << read_file(service_log_);
    std::string port = read_file(port_file);
    while (!port.empty() && (port.back() == '\n' || port.back() == ' ')) port.pop_back();
    url_ = "http://127.0.0.1:" + port + "/translate";
  }
  [[nodiscard]] std::string service_url() const override { return url_; }

  std::optional<Child> local_;
  fs::path service_log_;
  std::string url_;
};

// Spanish of two light lines as Apertium gives them, read back with a letter wrong here and there.
bool shows_spanish(const Rect& area, std::string& seen) {
  const std::vector<std::string> lines = read_lines(crop(grab_screen(), area));
  seen.clear();
  bool apples = false, door = false;
  for (const auto& line : lines) {
    seen += line + " | ";
    apples |= holds_about(line, "Siete manzanas verdes");
    door |= holds_about(line, "la puerta despacio");
  }
  return apples && door;
}

TEST_F(LocalServiceSession, EnglishUnderTheScannerIsDrawnInSpanishByTheLocalService) {
  select(kLightArea, "40-local-light");
  std::string seen;
  EXPECT_TRUE(wait_until([&] { return shows_spanish(kLightArea, seen); }, 240s))
      << "the scanner shows no Spanish of the light text; it reads: " << seen << "\nservice log:\n"
      << read_file(service_log_);
  (void)shot(HasFailure() ? "41-local-not-translated" : "41-local-translated");
  quit_from_tray();
}

}  // namespace
