#pragma once
// The secrets of one sign-in: the PKCE code verifier and its S256 challenge, and the random state
// that ties the browser's callback to the sign-in that started it.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace ulmaren_lib::core_shell::google_auth {

// Fills the bytes from a cryptographic random source; false when the source is unavailable.
using RandomSource = bool (*)(std::span<std::uint8_t> out) noexcept;

// The operating system's generator (getrandom), with /dev/urandom as the fallback.
bool os_random_bytes(std::span<std::uint8_t> out) noexcept;

// The message of a sign-in that could not get random bytes.
inline constexpr std::string_view kRandomUnavailable = "OS RNG unavailable";

// Unpadded Base64 with the URL-safe alphabet ("-" and "_").
[[nodiscard]] std::string base64url_unpadded(std::span<const std::uint8_t> bytes);

// 32 random bytes, base64url: 43 characters.
[[nodiscard]] core::AppResult<std::string> generate_code_verifier(RandomSource random = os_random_bytes);
// SHA-256 of the verifier's text, base64url: 43 characters.
[[nodiscard]] std::string code_challenge_s256(std::string_view verifier);
[[nodiscard]] core::AppResult<std::array<std::uint8_t, 16>> random_16_bytes(RandomSource random = os_random_bytes);
// random_16_bytes, base64url: 22 characters.
[[nodiscard]] core::AppResult<std::string> generate_state(RandomSource random = os_random_bytes);

}  // namespace ulmaren_lib::core_shell::google_auth
