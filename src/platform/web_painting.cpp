/*
 * Decides from the environment and the DRM device nodes whether to set WebKit's CPU rendering
 * variable for the web process.
 */
#include "platform/web_painting.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace platform {

bool gl_is_software_only(const std::filesystem::path& dri_directory, const char* always_software) {
  if (always_software && *always_software && std::string_view(always_software) != "0" &&
      std::string_view(always_software) != "false")
    return true;
  // A missing or unreadable directory sets `ec` and gives an empty loop, so it counts as software
  // only.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri_directory, ec)) {
    if (entry.path().filename().string().starts_with("renderD") &&
        ::access(entry.path().c_str(), R_OK | W_OK) == 0)
      return false;
  }
  return true;
}

void choose_web_painting() {
  if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) return;
  if (gl_is_software_only("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE")))
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace platform
