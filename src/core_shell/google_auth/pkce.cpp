/*
 * Makes the random and hashed strings of the sign-in: bytes come from the operating system or the
 * RandomSource passed in, and leave as unpadded base64url text. The verifier and the state are
 * encoded random bytes, while the challenge is the encoded SHA-256 of the verifier.
 */
#include "core_shell/google_auth/pkce.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace ulmaren_lib::core_shell::google_auth {
namespace {

// The kernel may deliver fewer bytes than asked or be interrupted by a signal, so it loops until
// the span is full.
bool getrandom_bytes(std::span<std::uint8_t> out) noexcept {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

bool urandom_bytes(std::span<std::uint8_t> out) noexcept {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    // End of file or an error leaves the loop rather than the function, so the descriptor is still
    // closed.
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return filled == out.size();
}

core::AppError random_unavailable() { return core::AppError(std::string(kRandomUnavailable)); }

}  // namespace

// If getrandom fails part way, the fallback refills the whole span from its start.
bool os_random_bytes(std::span<std::uint8_t> out) noexcept { return getrandom_bytes(out) || urandom_bytes(out); }

// Three bytes become four characters; a rest of one gives two and a rest of two gives three. So 32
// bytes give 43 characters and 16 give 22, which is what the reserve computes.
std::string base64url_unpadded(std::span<const std::uint8_t> bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing low bits count as zero: the single byte 0xFF gives indexes 63 and 48, so "_w".
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

core::AppResult<std::string> generate_code_verifier(RandomSource random) {
  std::array<std::uint8_t, 32> bytes{};
  if (!random(bytes)) return std::unexpected(random_unavailable());
  return base64url_unpadded(bytes);
}

// Hashes the verifier's characters as sent, not the bytes they encode.
std::string code_challenge_s256(std::string_view verifier) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // SHA-256 of a buffer in memory fails only when the library itself is broken.
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    __builtin_trap();
  }
  // The array has room for the longest digest, so `length` limits the encoding to the 32 bytes
  // written.
  return base64url_unpadded(std::span<const std::uint8_t>(digest.data(), length));
}

core::AppResult<std::array<std::uint8_t, 16>> random_16_bytes(RandomSource random) {
  std::array<std::uint8_t, 16> bytes{};
  if (!random(bytes)) return std::unexpected(random_unavailable());
  return bytes;
}

core::AppResult<std::string> generate_state(RandomSource random) {
  auto bytes = random_16_bytes(random);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return base64url_unpadded(*bytes);
}

}  // namespace ulmaren_lib::core_shell::google_auth
