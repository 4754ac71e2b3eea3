#pragma once
// Serving the embedded front-end: a request path is answered with the asset of the same key,
// brotli-decompressed, with the content type of its extension.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace platform {

struct ServedAsset {
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

// "text/html", "text/javascript", ...; "application/octet-stream" for unknown extensions.
[[nodiscard]] std::string_view content_type_for(std::string_view path) noexcept;

// The path part of a request URI: no scheme, host, query or fragment; "/" and "" name "/index.html".
[[nodiscard]] std::string request_path(std::string_view uri);

// Decompresses brotli data; refuses output beyond `limit` bytes (a corrupt or hostile stream).
[[nodiscard]] Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data,
                                                                  std::size_t limit = std::size_t{256} << 20);

[[nodiscard]] Result<ServedAsset> serve_asset(std::span<const EmbeddedAsset> assets, std::string_view uri);

}  // namespace platform
