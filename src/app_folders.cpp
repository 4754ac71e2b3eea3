/*
 * Joins fixed subfolders onto the base folders reported by the platform layer. Only
 * redirect_temp_dir changes anything on disk or in the environment, using the path that
 * private_temp_dir builds.
 */
#include "app_folders.hpp"

#include "core/env.hpp"
#include "platform/folders.hpp"

namespace ulmaren_lib {

std::optional<std::filesystem::path> webview_data_dir() {
  auto home = platform::data_home();
  if (!home) return std::nullopt;
  return *home / "ulmaren" / "webview";
}

std::filesystem::path private_temp_dir(const std::optional<std::filesystem::path>& data_home) {
  if (data_home) return *data_home / "ulmaren" / "tmp";
  // The error_code overload reports a failure through its argument instead of throwing.
  std::error_code ignored;
  return std::filesystem::temp_directory_path(ignored) / "ulmaren" / "tmp";
}

core::AppResult<void> redirect_temp_dir() {
  const auto folder = private_temp_dir(platform::data_home());
  // The folder has to exist before the variables name it, so a failure here returns with the
  // environment untouched.
  if (const auto error = platform::create_private_directories(folder)) return std::unexpected(core::AppError(error.message()));
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) core::env::set(name, folder.string());
  return {};
}

core::AppResult<std::filesystem::path> resources_dir() {
  auto folder = platform::executable_dir();
  if (!folder) return std::unexpected(core::AppError("unable to determine the executable's folder"));
  return *folder / "resources";
}

}  // namespace ulmaren_lib
