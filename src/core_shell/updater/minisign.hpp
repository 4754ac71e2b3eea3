#pragma once
// Minisign signatures: public keys, signature files and their verification with Ed25519 (OpenSSL).
// A signature file holds an untrusted comment line, the signature line (Base64 of the algorithm "Ed"
// or "ED", the 8-byte key id and the 64-byte signature), a "trusted comment: " line and the global
// signature (Base64 of 64 bytes over the signature and the trusted comment's text). "Ed" signs the file
// itself, "ED" its BLAKE2b-512 hash.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ulmaren_lib::core_shell::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 with padding; none for anything else (also for white space inside).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

// A public key as a key file's text, its key line alone, or the Base64 of a key file (the form the
// build setting holds).
[[nodiscard]] std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// A signature file's text, or its Base64 (the form update manifests carry).
[[nodiscard]] std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks the key id, the signature over `data` and the global signature over the trusted comment.
[[nodiscard]] std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                                      std::span<const std::uint8_t> data);

}  // namespace ulmaren_lib::core_shell::updater
