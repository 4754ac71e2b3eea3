#pragma once
// The application's static configuration: identity, the five window declarations, the pages'
// permissions, the default window icon and the embedded front-end. Built from constants; nothing is
// read from disk at run time.
#include <span>
#include <string_view>

#include "platform/types.hpp"

namespace ulmaren_lib::app_config {

[[nodiscard]] platform::AppContext build_app_context();

// The version the program was built as, e.g. "0.3.0" (`ulmaren --version`, and what packages are
// labelled with).
[[nodiscard]] std::string_view app_version() noexcept;

// 32 x 32 RGBA8, 4,096 bytes: every window's icon and the tray icon.
[[nodiscard]] platform::Icon default_window_icon();

// One entry per file of the front-end build output, brotli-compressed at build time.
[[nodiscard]] std::span<const platform::EmbeddedAsset> embedded_assets();

}  // namespace ulmaren_lib::app_config
