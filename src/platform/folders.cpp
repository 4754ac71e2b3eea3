#include "platform/folders.hpp"

#include <cstdlib>
#include <system_error>

namespace platform {
namespace {

// A relative or empty value is ignored, as the XDG base directory rules ask: it would name a
// different folder depending on where the program was started.
std::optional<std::filesystem::path> absolute_or_none(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> xdg_home(const char* xdg_value, const char* home, const char* below_home) {
  if (auto xdg = absolute_or_none(xdg_value)) return xdg;
  if (auto home_path = absolute_or_none(home)) return *home_path / below_home;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> executable_dir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.is_absolute()) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::filesystem::path> config_home_from(const char* xdg_config_home, const char* home) {
  return xdg_home(xdg_config_home, home, ".config");
}

std::optional<std::filesystem::path> data_home_from(const char* xdg_data_home, const char* home) {
  return xdg_home(xdg_data_home, home, ".local/share");
}

std::optional<std::filesystem::path> config_home() {
  return config_home_from(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::optional<std::filesystem::path> data_home() {
  return data_home_from(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

}  // namespace platform
