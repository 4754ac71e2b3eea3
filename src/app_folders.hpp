#pragma once
// The folders start-up prepares: the web views' data folder and the private temp folder, both inside
// `ulmaren` in the user's data home (XDG), and the models folder `resources` beside the executable.
#include <filesystem>
#include <optional>

#include "core/app_error.hpp"

namespace ulmaren_lib {

// `<data home>/ulmaren/webview`, where the pages' local storage and databases persist; none without a
// data home (the web views then keep them in memory).
[[nodiscard]] std::optional<std::filesystem::path> webview_data_dir();

// `<data home>/ulmaren/tmp`, or `<system temp>/ulmaren/tmp` without a data home.
[[nodiscard]] std::filesystem::path private_temp_dir(const std::optional<std::filesystem::path>& data_home);

// Creates the private temp folder with its missing parents (for the user alone) and points TEMP, TMP
// and TMPDIR at it, so every temporary file of the process and its children goes there. Fails with the
// operating system's message.
[[nodiscard]] core::AppResult<void> redirect_temp_dir();

// The executable's folder joined with `resources`; whether it exists is not checked here.
[[nodiscard]] core::AppResult<std::filesystem::path> resources_dir();

}  // namespace ulmaren_lib
