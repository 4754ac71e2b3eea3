#pragma once
// Where the web process paints page content. WebKit paints with the GPU through GL by default. When
// the only GL is Mesa's software renderer (no GPU render node we may open: a virtual X server, a VM
// without 3D, a remote desktop), that is CPU work done through GL by a pool of workers that each hold
// a GL context: about 130 MB more in the web process than painting with the CPU directly, and no faster.
#include <filesystem>

namespace platform {

// True when GL can only be software: LIBGL_ALWAYS_SOFTWARE asks for it (`always_software`, null when
// unset), or no DRM render node under `dri_directory` can be opened for reading and writing.
[[nodiscard]] bool gl_is_software_only(const std::filesystem::path& dri_directory, const char* always_software);

// Before the web process starts: asks WebKit to paint with the CPU when GL is software only, unless
// the user's environment already chose (WEBKIT_SKIA_ENABLE_CPU_RENDERING). Call while the program
// has one thread.
void choose_web_painting();

}  // namespace platform
