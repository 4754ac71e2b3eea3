#pragma once
// What Google's token endpoint answers, and what the sign-in command answers the page.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ulmaren_lib::core_shell::google_auth {

struct TokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> id_token;
  std::optional<std::string> error;
  std::optional<std::string> error_description;

  // One JSON value and only white space around it: an object (the four members, each a string or
  // null; other members skipped; any member name twice fails) or an array of exactly four strings
  // or nulls in member order. Failure: the reason.
  [[nodiscard]] static std::expected<TokenResponse, std::string> from_json(std::string_view body);

  friend bool operator==(const TokenResponse&, const TokenResponse&) = default;
};

struct GoogleSignInResult {
  std::optional<std::string> oauth_id_token;
  std::optional<std::string> oauth_access_token;

  // {"oauthIdToken":...,"oauthAccessToken":...}: compact, strings or null.
  [[nodiscard]] std::string to_json() const;
};

}  // namespace ulmaren_lib::core_shell::google_auth
