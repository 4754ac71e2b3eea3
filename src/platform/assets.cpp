/*
 * Answers a front-end request from assets held in memory. serve_asset reduces the URI to a path
 * with request_path, finds the asset whose key equals that path exactly, expands its brotli data
 * in full, and takes the content type from the same path's extension. No state is kept between
 * calls, so a repeated request decompresses again.
 */
#include "platform/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <utility>

namespace platform {
namespace {

// Lets DecoderPtr free the decoder on each of the early error returns in brotli_decompress.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};
using DecoderPtr = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char may hold.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string_view content_type_for(std::string_view path) noexcept {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
  }};
  // The dot is looked for in the last segment alone, so "/v1.2/readme" counts as having no
  // extension.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext;
  // Building the lowered string may allocate and throw; an exception leaving this noexcept
  // function would end the program.
  try {
    ext = lower(name.substr(dot + 1));
  } catch (...) {
    return "application/octet-stream";
  }
  for (const auto& [key, type] : kTypes)
    if (key == ext) return type;
  return "application/octet-stream";
}

std::string request_path(std::string_view uri) {
  if (const auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri.remove_prefix(scheme + 3);
    const auto slash = uri.find('/');
    uri = slash == std::string_view::npos ? std::string_view{} : uri.substr(slash);
  }
  if (const auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
  if (uri.empty() || uri == "/") return "/index.html";
  std::string path(uri);
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data, std::size_t limit) {
  DecoderPtr decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return error("brotli decoder could not be created");
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  const std::uint8_t* next_in = data.data();
  std::size_t avail_in = data.size();
  for (;;) {
    // The output window restarts at the head of chunk each round, while next_in and avail_in carry
    // the decoder's progress through the input.
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    const auto status =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    const std::size_t produced = chunk.size() - avail_out;
    // Tested before the append, so out itself never holds more than limit bytes.
    if (out.size() + produced > limit) return error("brotli data expands beyond the limit");
    out.insert(out.end(), chunk.data(), chunk.data() + produced);
    switch (status) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return error("brotli data has trailing bytes");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // The whole input was offered at the first call, so a wish for more means the stream was cut
      // short.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return error("brotli data is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return error(std::string("brotli data is corrupt: ") +
                     BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

Result<ServedAsset> serve_asset(std::span<const EmbeddedAsset> assets, std::string_view uri) {
  const std::string path = request_path(uri);
  const auto it = std::ranges::find_if(assets, [&](const EmbeddedAsset& asset) { return asset.key == path; });
  if (it == assets.end()) return error("asset not found: " + path);
  auto bytes = brotli_decompress(it->brotli);
  if (!bytes) return error("asset " + path + ": " + bytes.error().message);
  return ServedAsset{std::move(*bytes), std::string(content_type_for(path))};
}

}  // namespace platform
