#pragma once
// The web context that every view shares: one web process, the pages' storage, and the scheme that
// serves our own pages from the embedded front-end. Main thread only.
#include <webkit2/webkit2.h>

#include <optional>
#include <span>
#include <string>

#include "platform/types.hpp"

namespace platform::gtk {

// Our own pages are app://localhost/...
inline constexpr const char* kScheme = "app";

// Local storage and IndexedDB live in `data_directory` (created private to the user), or in memory
// when there is none. `assets` must outlive the context. The caller owns the returned reference.
[[nodiscard]] Result<WebKitWebContext*> create_web_context(const std::optional<std::string>& data_directory,
                                                           std::span<const EmbeddedAsset> assets);

}  // namespace platform::gtk
