#pragma once
// A headless shell with the application's five windows and a private, empty config home for one test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app-config/app_context.hpp"
#include "core/support/env_guard.hpp"
#include "platform/headless/headless_app.hpp"

namespace core_shell_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ulmaren-shell-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// XDG_CONFIG_HOME points at a fresh folder; the shell is the headless one with the real window list.
class ShellFixture : public ::testing::Test {
 protected:
  ShellFixture() : app(ulmaren_lib::app_config::build_app_context()) {
    env.set("XDG_CONFIG_HOME", config.path().string());
  }
  [[nodiscard]] std::filesystem::path settings_path() const {
    return config.path() / "com.dalvet.ulmaren" / "settings.json";
  }
  // The payloads of every settings:updated event so far, as the pages receive them.
  [[nodiscard]] std::vector<std::string> settings_events() const {
    std::vector<std::string> payloads;
    for (const auto& e : app.emitted())
      if (e.event == "settings:updated") payloads.push_back(e.payload_text);
    return payloads;
  }

  TempDir config;
  core_test::EnvGuard env;
  platform::headless::HeadlessApp app;
};

}  // namespace core_shell_test
