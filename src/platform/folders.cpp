#include "platform/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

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

std::error_code create_private_directories(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat info {};
    if (::stat(p.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
      break;
    }
    if (errno != ENOENT) return {errno, std::generic_category()};
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may make the same folder at the same moment; then it is there, as wanted.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  }
  return {};
}

}  // namespace platform
