#pragma once
// Checks the signed-in user's ID token, as the cloud account service issues it: a JWT signed with RS256
// by one of the service's keys (published as X.509 certificates at `keys_url`, a JSON object by key id),
// for the configured cloud project (audience the project id, issuer
// "https://securetoken.google.com/<project id>"), not expired, with a subject. Tokens of the account
// service's local emulator are unsigned ("alg": "none"): they pass only where the build signs in at the
// emulators.
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/runtime/runtime.hpp"

namespace ulmaren_lib::translation_service {

struct IdTokenSettings {
  std::string project_id;
  std::string keys_url = "https://www.googleapis.com/robot/v1/metadata/x509/securetoken@system.gserviceaccount.com";
  bool accept_emulator_tokens = false;
};

// A public key read from a certificate, shared between checks.
class PublicKey {
 public:
  // The key of one PEM certificate; fails with the reason.
  [[nodiscard]] static std::expected<PublicKey, std::string> from_certificate(std::string_view pem);
  // True when `signature` is the RS256 signature of `data` by this key.
  [[nodiscard]] bool verifies_rs256(std::string_view data, std::string_view signature) const;

 private:
  std::shared_ptr<void> key_;  // EVP_PKEY
};

// The keys of a key list body ({"<kid>": "<PEM certificate>", ...}); fails when it is not such an object
// or a certificate cannot be read.
[[nodiscard]] std::expected<std::map<std::string, PublicKey>, std::string> parse_key_list(std::string_view body);

// The bytes of base64url text (padding optional); fails on any other character.
[[nodiscard]] std::expected<std::string, std::string> base64url_decode(std::string_view text);

class IdTokenVerifier {
 public:
  IdTokenVerifier(IdTokenSettings settings, core::runtime::Runtime& runtime)
      : settings_(std::move(settings)), runtime_(runtime) {}

  // The token's user id (its subject), or why it is refused. Fetches the keys when it has none fresh
  // or the token names an unknown one (at most once a minute for unknown ones).
  [[nodiscard]] std::expected<std::string, std::string> verify(
      std::string_view token, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

 private:
  std::expected<PublicKey, std::string> key(const std::string& kid);

  IdTokenSettings settings_;
  core::runtime::Runtime& runtime_;
  std::mutex mutex_;
  std::map<std::string, PublicKey> keys_;
  std::chrono::steady_clock::time_point keys_expire_{};
  std::chrono::steady_clock::time_point last_fetch_{};
  bool fetched_ = false;
};

}  // namespace ulmaren_lib::translation_service
