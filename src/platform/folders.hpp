#pragma once
// Where the program finds itself and where it keeps per-user files: the executable's folder and the
// XDG base folders for configuration and data, and the one way the program makes its own folders.
#include <filesystem>
#include <optional>
#include <system_error>

namespace platform {

// The folder of the running executable (from /proc/self/exe); none when it cannot be read.
[[nodiscard]] std::optional<std::filesystem::path> executable_dir();

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config when HOME is absolute, else none.
[[nodiscard]] std::optional<std::filesystem::path> config_home();
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share when HOME is absolute, else none.
[[nodiscard]] std::optional<std::filesystem::path> data_home();

// The same rules over given variable values (nullptr for an unset variable), for tests.
[[nodiscard]] std::optional<std::filesystem::path> config_home_from(const char* xdg_config_home, const char* home);
[[nodiscard]] std::optional<std::filesystem::path> data_home_from(const char* xdg_data_home, const char* home);

// Creates `folder` and its missing parents for the user alone (0700); folders that exist already are
// left as they are. They hold the user's settings, log and temporary files.
[[nodiscard]] std::error_code create_private_directories(const std::filesystem::path& folder);

}  // namespace platform
