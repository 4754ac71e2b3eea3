#pragma once
// What identifies the last result sent: the frame's pixels together with the settings that change a
// result. An unchanged fingerprint lets the runner skip the whole pipeline.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/captured_frame.hpp"

namespace ulmaren_lib::core_shell::app_manager {

using Fingerprint = std::array<std::uint8_t, 32>;

// The fingerprint's first part, width, height and pixels, kept so that the fingerprint of the same frame
// under other settings can be finished without the pixels.
class PixelsHash {
 public:
  explicit PixelsHash(const core::CapturedFrame& frame);
  ~PixelsHash();
  PixelsHash(PixelsHash&&) noexcept;
  PixelsHash& operator=(PixelsHash&&) noexcept;
  // The digest of width, height and pixels alone: the result cache's frame digest of the same frame.
  [[nodiscard]] Fingerprint pixels_digest() const;
  // The frame's fingerprint with these settings (as frame_fingerprint).
  [[nodiscard]] Fingerprint with_settings(std::string_view target_language, std::string_view source_language,
                                          std::string_view provider, std::string_view context,
                                          bool subtitle_mode) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// BLAKE3 of: width and height (each 4 bytes, little-endian), the RGBA bytes, then 0x00 and the target
// language, 0x00 and the source language, 0x00 and the provider, 0x00 and the context, 0x00 and one
// byte for subtitle mode (0x01 or 0x00). Large frames are hashed on several cores.
[[nodiscard]] Fingerprint frame_fingerprint(const core::CapturedFrame& frame, std::string_view target_language,
                                            std::string_view source_language, std::string_view provider,
                                            std::string_view context, bool subtitle_mode);

}  // namespace ulmaren_lib::core_shell::app_manager
