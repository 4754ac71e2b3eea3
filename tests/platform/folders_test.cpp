#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace platform {
namespace {

struct EnvCase {
  const char* xdg;   // XDG_CONFIG_HOME or XDG_DATA_HOME; nullptr = unset
  const char* home;  // HOME; nullptr = unset
  const char* config;  // expected config home; nullptr = none
  const char* data;    // expected data home; nullptr = none
};

constexpr EnvCase kCases[] = {
    {"/x/conf", "/home/u", "/x/conf", "/x/conf"},
    {nullptr, "/home/u", "/home/u/.config", "/home/u/.local/share"},
    {"", "/home/u", "/home/u/.config", "/home/u/.local/share"},
    {"relative/conf", "/home/u", "/home/u/.config", "/home/u/.local/share"},
    {"./conf", "/home/u", "/home/u/.config", "/home/u/.local/share"},
    {"/x/conf", nullptr, "/x/conf", "/x/conf"},
    {"/x/conf", "relative", "/x/conf", "/x/conf"},
    {nullptr, nullptr, nullptr, nullptr},
    {nullptr, "", nullptr, nullptr},
    {nullptr, "home/u", nullptr, nullptr},
    {"relative", "relative", nullptr, nullptr},
    {nullptr, "/", "/.config", "/.local/share"},
    {nullptr, "/home/u/", "/home/u/.config", "/home/u/.local/share"},
};

std::optional<std::filesystem::path> expected(const char* path) {
  if (path == nullptr) return std::nullopt;
  return std::filesystem::path(path);
}

std::string describe(const EnvCase& c) {
  return std::string("xdg=") + (c.xdg ? c.xdg : "<unset>") + " home=" + (c.home ? c.home : "<unset>");
}

TEST(Folders, XdgHomesFollowTheBaseDirectoryRules) {
  for (const auto& c : kCases) {
    const auto config = config_home_from(c.xdg, c.home);
    const auto data = data_home_from(c.xdg, c.home);
    EXPECT_EQ(config ? config->lexically_normal() : config, expected(c.config)) << describe(c);
    EXPECT_EQ(data ? data->lexically_normal() : data, expected(c.data)) << describe(c);
  }
}

// Restores an environment variable on scope exit.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Folders, ReadTheProcessEnvironment) {
  const ScopedEnv home("HOME", "/home/someone");
  {
    const ScopedEnv config("XDG_CONFIG_HOME", "/elsewhere/config");
    const ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(config_home(), std::filesystem::path("/elsewhere/config"));
    EXPECT_EQ(data_home(), std::filesystem::path("/home/someone/.local/share"));
  }
  {
    const ScopedEnv config("XDG_CONFIG_HOME", "not/absolute");
    const ScopedEnv data("XDG_DATA_HOME", "/elsewhere/data");
    EXPECT_EQ(config_home(), std::filesystem::path("/home/someone/.config"));
    EXPECT_EQ(data_home(), std::filesystem::path("/elsewhere/data"));
  }
}

TEST(Folders, ExecutableDirHoldsThisProgram) {
  const auto dir = executable_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(*dir / "platform_tests")) << *dir;
}

}  // namespace
}  // namespace platform
