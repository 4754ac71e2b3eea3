#pragma once
// The OAuth client of the sign-in. Each credential is the run-time environment variable of its name
// when present (also when empty), else the build setting of the same name when the build gave one.
// The secret is sent only in the token request; it is never logged or shown.
#include <optional>
#include <string>
#include <string_view>

namespace ulmaren_lib::core_shell::google_auth {

// The rule above: `runtime_value` wins whenever present; an empty build value means none.
[[nodiscard]] std::optional<std::string> pick_credential(std::optional<std::string> runtime_value,
                                                         std::string_view build_value);

// GOOGLE_OAUTH_CLIENT_ID by that rule.
[[nodiscard]] std::optional<std::string> oauth_client_id();
// GOOGLE_OAUTH_CLIENT_SECRET by that rule.
[[nodiscard]] std::optional<std::string> oauth_client_secret();

}  // namespace ulmaren_lib::core_shell::google_auth
