#pragma once
// The captured frame as the pages use it for an image source: a PNG file in a data URL.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/captured_frame.hpp"

namespace ulmaren_lib::core_shell::app_manager {

// An RGBA8 PNG of the frame. Speed over size: rows filtered "up", strips deflated in parallel with
// run-length matching only (screen contents are mostly runs), joined into one zlib stream.
[[nodiscard]] core::AppResult<std::vector<std::uint8_t>> encode_png(const core::CapturedFrame& frame);

// Standard Base64 (RFC 4648 alphabet with "+" and "/"), padded with "=", no line breaks.
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

// "data:image/png;base64," followed by the PNG's Base64 text.
[[nodiscard]] core::AppResult<std::string> png_data_url(const core::CapturedFrame& frame);

}  // namespace ulmaren_lib::core_shell::app_manager
