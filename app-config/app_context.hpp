#pragma once
// The application's static configuration: identity, the five window declarations, the pages'
// permissions, the default window icon and the embedded front-end. Built from constants; nothing is
// read from disk at run time.
#include <span>

#include "platform/types.hpp"

namespace ulmaren_lib::app_config {

[[nodiscard]] platform::AppContext build_app_context();

// 32 x 32 RGBA8, 4,096 bytes: every window's icon and the tray icon.
[[nodiscard]] platform::Icon default_window_icon();

// One entry per file of the front-end build output, brotli-compressed at build time.
[[nodiscard]] std::span<const platform::EmbeddedAsset> embedded_assets();

}  // namespace ulmaren_lib::app_config
