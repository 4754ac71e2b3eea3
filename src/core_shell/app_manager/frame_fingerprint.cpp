/*
 * Hashes a frame's size and pixels once with BLAKE3 and derives digests from the saved state. The
 * constructor absorbs the frame; pixels_digest finalizes that state as it stands, while
 * with_settings extends a copy, so one frame can be fingerprinted under several settings without
 * its pixels. A moved-from object holds no state and must not be asked for a digest.
 */
#include "core_shell/app_manager/frame_fingerprint.hpp"

#include <blake3.h>

namespace ulmaren_lib::core_shell::app_manager {
namespace {

void put_u32_le(blake3_hasher& hasher, std::uint32_t value) {
  // Shifts fix the byte order on every machine: 640 (0x280) becomes 80 02 00 00.
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  blake3_hasher_update(&hasher, bytes, sizeof bytes);
}

void put_field(blake3_hasher& hasher, std::string_view text) {
  // The zero byte marks where a field starts, so "ab", "c" and "a", "bc" feed different bytes.
  const std::uint8_t separator = 0x00;
  blake3_hasher_update(&hasher, &separator, 1);
  blake3_hasher_update(&hasher, text.data(), text.size());
}

}  // namespace

struct PixelsHash::State {
  blake3_hasher hasher;
};

PixelsHash::PixelsHash(const core::CapturedFrame& frame) : state_(std::make_unique<State>()) {
  blake3_hasher& hasher = state_->hasher;
  blake3_hasher_init(&hasher);
  // The size keeps a 2x8 frame apart from a 4x4 one with the same bytes.
  put_u32_le(hasher, frame.width);
  put_u32_le(hasher, frame.height);
  blake3_hasher_update(&hasher, frame.rgba.data(), frame.rgba.size());
}

// Defaulted here because unique_ptr needs the complete State to delete it.
PixelsHash::~PixelsHash() = default;
PixelsHash::PixelsHash(PixelsHash&&) noexcept = default;
PixelsHash& PixelsHash::operator=(PixelsHash&&) noexcept = default;

Fingerprint PixelsHash::pixels_digest() const {
  Fingerprint digest{};
  // Finalizing leaves the hasher unchanged, so with_settings still works afterwards.
  blake3_hasher_finalize(&state_->hasher, digest.data(), digest.size());
  return digest;
}

Fingerprint PixelsHash::with_settings(std::string_view target_language, std::string_view source_language,
                                      std::string_view provider, std::string_view context, bool subtitle_mode) const {
  blake3_hasher hasher = state_->hasher;  // the pixels' state stays for the next settings
  put_field(hasher, target_language);
  put_field(hasher, source_language);
  put_field(hasher, provider);
  put_field(hasher, context);
  const std::uint8_t subtitle[2] = {0x00, subtitle_mode ? std::uint8_t{1} : std::uint8_t{0}};
  blake3_hasher_update(&hasher, subtitle, sizeof subtitle);
  Fingerprint digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return digest;
}

Fingerprint frame_fingerprint(const core::CapturedFrame& frame, std::string_view target_language,
                              std::string_view source_language, std::string_view provider, std::string_view context,
                              bool subtitle_mode) {
  return PixelsHash(frame).with_settings(target_language, source_language, provider, context, subtitle_mode);
}

}  // namespace ulmaren_lib::core_shell::app_manager
