#pragma once
// scripts/package run on this build, as the package tests call it: its exit status and everything it
// wrote, and the version the built program tells; and the desktop a packaged program is started on.
#include <string>

#include "app_gui/program_session.hpp"

namespace e2e {

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

inline int run(const std::string& command) {
  std::printf("$ %s\n", command.c_str());
  std::fflush(stdout);
  return std::system(command.c_str());
}

struct PackageRun {
  int status = -1;
  std::string output;  // both streams
};

// scripts/package --build-dir <this build> `arguments`.
inline PackageRun package(const std::string& arguments) {
  const std::string command =
      std::string(ULMAREN_SOURCE_DIR) + "/scripts/package --build-dir " + ULMAREN_BUILD_DIR + " " + arguments;
  std::printf("$ %s\n", command.c_str());
  std::string output = command_output(command + " 2>&1; echo \"status=$?\"");
  const auto mark = output.rfind("status=");
  PackageRun result;
  if (mark == std::string::npos) return result;
  result.status = std::stoi(output.substr(mark + 7));
  result.output = output.substr(0, mark);
  std::printf("%s", result.output.c_str());
  return result;
}

// The version this build's program was built as ("ulmaren --version").
inline std::string built_version() {
  const std::string answer = command_output(std::string(ULMAREN_BUILD_DIR) + "/bin/ulmaren --version");
  return answer.starts_with("ulmaren ") ? answer.substr(8) : "";
}

inline std::string package_name(const std::string& version) { return "ulmaren-" + version + "-linux-x86_64.tar.gz"; }

// The Login page itself is drawn, past its loading spinner: most of the window in its background
// (#2a3148) and the white "Continue with Google" button, not an empty web view.
inline bool login_page_drawn(const base::RgbImage& image) {
  std::size_t background = 0, white = 0;
  for (std::uint32_t y = 0; y < image.height(); ++y)
    for (std::uint32_t x = 0; x < image.width(); ++x) {
      const std::uint8_t* p = image.pixel(x, y);
      if (std::abs(p[0] - 0x2a) <= 3 && std::abs(p[1] - 0x31) <= 3 && std::abs(p[2] - 0x48) <= 3) ++background;
      if (p[0] > 0xf0 && p[1] > 0xf0 && p[2] > 0xf0) ++white;
    }
  const std::size_t area = static_cast<std::size_t>(image.width()) * image.height();
  return area > 0 && background * 2 > area && white * 50 > area;
}

// A desktop with an XEmbed tray (trayer) and a home of its own, on which a packaged program starts.
class PackagedProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    ASSERT_FALSE(system_tray_running(dpy_)) << "another system tray is running";
    tray_.emplace(std::vector<std::string>{"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                           "--height", "32", "--SetDockType", "true", "--transparent", "false"},
                  session_environment());
    ASSERT_GT(tray_->pid, 0) << "trayer could not be started";
    ASSERT_TRUE(wait_until([&] { return system_tray_running(dpy_); }, 10s));
  }

  void TearDown() override {
    program_.reset();
    tray_.reset();
    if (dpy_) XCloseDisplay(dpy_);
    pump();
  }

  // Starts `executable` and waits for its Login window with its page drawn; returns that window.
  std::optional<ClientWindow> start_program(const fs::path& executable, const std::string& shot_name) {
    program_.emplace(std::vector<std::string>{executable.string()}, program_environment(home_.path),
                     home_.path / "ulmaren.out");
    EXPECT_GT(program_->pid, 0);
    std::optional<ClientWindow> login;
    if (!wait_until([&] {
          login = viewable_where([](const ClientWindow& w) { return w.title == kLoginTitle; });
          return login.has_value() || !program_->running();
        }, 60s)) {
      ADD_FAILURE() << "the Login window never appeared";
      return std::nullopt;
    }
    if (!login) {
      ADD_FAILURE() << "the program ended at start: " << read_file(home_.path / "ulmaren.out");
      return std::nullopt;
    }
    if (!wait_until([&] { return login_page_drawn(crop(grab_screen(), login->rect)); }, 60s)) {
      ADD_FAILURE() << "the Login window does not show its page";
      (void)shot(shot_name);
      return std::nullopt;
    }
    (void)shot(shot_name);
    return login;
  }

  Display* dpy_ = nullptr;
  std::optional<Child> tray_;
  TempHome home_;
  std::optional<Child> program_;
};

}  // namespace e2e
