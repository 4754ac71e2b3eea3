/*
 * Reads minisign keys and signatures from text and checks data against them. Both parsers bring
 * their input to file text, pick out the lines they need and decode them, and the exact byte
 * counts guard the fixed-size copies that follow. verify then works from the parsed values: first
 * the key id, then the signature over the data or its hash, last the global signature. Until
 * verify has succeeded, the trusted comment in a parsed Signature is only a claim.
 */
#include "core_shell/updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace ulmaren_lib::core_shell::updater {
namespace {

// Frees the OpenSSL object on each return path of ed25519_verify, the early ones included.
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Gives 0 to 63, or -1 for a character outside the alphabet. '=' counts as outside, which is how
// base64_decode refuses padding in the wrong place.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A final newline adds no empty line: "a\r\nb\n" gives "a" and "b". The lines are views into
// `text`, so the callers keep the string they split in a local variable.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The text itself when it has lines, else the text its Base64 decodes to (when it has lines).
std::string as_file_text(std::string_view text) {
  // Trimmed before the search for a newline, or a single Base64 line with a newline at its end
  // would pass for a file's text.
  text = trim(text);
  if (text.find('\n') != std::string_view::npos) return std::string(text);
  if (auto decoded = base64_decode(text); decoded && std::ranges::find(*decoded, '\n') != decoded->end())
    return std::string(decoded->begin(), decoded->end());
  return std::string(text);
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL offers it only through the
  // one-shot EVP_DigestVerify, so the whole message must be in one span.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means valid: 0 is a mismatch and a negative value an error, which a plain truth test
  // would accept.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1 || length != 64)
    return std::nullopt;
  return digest;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  // Empty text passes and decodes to no bytes; the parsers below refuse that by size.
  if (text.size() % 4 != 0) return std::unexpected("Base64 text has a length that is not a multiple of 4");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      const bool last_group = i + 4 == text.size();
      // Padding may stand only at the end of the last group, and a '=' in third place needs
      // another after it: "QQ==" and "QUI=" are accepted, "QQ=A" is not.
      if (c == '=' && last_group && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        v[j] = 0;
        ++padding;
        continue;
      }
      v[j] = base64_value(c);
      if (v[j] < 0 || padding > 0) return std::unexpected("Base64 text has a character outside its alphabet");
    }
    // Four 6-bit values make 24 bits, cut into three bytes less the padding. "QUI=" has the values
    // 16, 20, 8 and 0, giving 0x414200: 0x41 and 0x42 are kept, the last byte is dropped.
    const std::uint32_t group = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  const std::string file = as_file_text(text);
  std::string_view key_line;
  // The first line that is neither blank nor an untrusted comment is the key, so a bare key line
  // works like a whole file. If there is none, key_line stays empty and fails the size check.
  for (std::string_view line : lines_of(file)) {
    line = trim(line);
    if (line.empty() || line.starts_with("untrusted comment:")) continue;
    key_line = line;
    break;
  }
  auto bytes = base64_decode(key_line);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which the offsets below
  // rely on.
  if (!bytes || bytes->size() != 42) return std::unexpected("the update public key is not a minisign public key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected("the update public key is not an Ed25519 minisign key");
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  const std::string file = as_file_text(text);
  const auto lines = lines_of(file);
  // The count is tested first because the lines are then read by index. Lines after the fourth are
  // ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
    return std::unexpected("the package signature is not a minisign signature");
  auto signature_bytes = base64_decode(trim(lines[1]));
  auto global_bytes = base64_decode(trim(lines[3]));
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!signature_bytes || signature_bytes->size() != 74 || !global_bytes || global_bytes->size() != 64)
    return std::unexpected("the package signature is not a minisign signature");
  Signature signature;
  const auto& s = *signature_bytes;
  if (s[0] == 'E' && s[1] == 'd') signature.prehashed = false;
  else if (s[0] == 'E' && s[1] == 'D') signature.prehashed = true;
  else return std::unexpected("the package signature uses an unknown algorithm");
  std::copy_n(s.begin() + 2, 8, signature.key_id.begin());
  std::copy_n(s.begin() + 10, 64, signature.signature.begin());
  // Taken without trimming: the global signature covers these exact bytes, so a dropped space
  // would make it fail.
  signature.trusted_comment = std::string(lines[2].substr(std::string_view("trusted comment: ").size()));
  std::copy_n(global_bytes->begin(), 64, signature.global_signature.begin());
  return signature;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data) {
  // The id only names the key and proves nothing; comparing it first gives a clearer error than a
  // failed signature.
  if (signature.key_id != key.key_id)
    return std::unexpected("the package was signed with another key than this program's update key");
  bool valid = false;
  if (signature.prehashed) {
    const auto digest = blake2b512(data);
    if (!digest) return std::unexpected("cannot hash the package");
    valid = ed25519_verify(key.key, signature.signature, *digest);
  } else {
    valid = ed25519_verify(key.key, signature.signature, data);
  }
  if (!valid) return std::unexpected("the package signature does not verify");
  // The trusted comment is signed too, together with the signature it comes with.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  // The order is fixed by the format: the 64 raw signature bytes, then the comment without its
  // prefix, so a 20-byte comment makes an 84-byte message.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key.key, signature.global_signature, global))
    return std::unexpected("the package signature's trusted comment does not verify");
  return {};
}

}  // namespace ulmaren_lib::core_shell::updater
