/*
 * Chooses each OAuth credential from the process environment or a value compiled in, through one
 * shared rule.
 */
#include "core_shell/google_auth/credentials.hpp"

#include "core/env.hpp"

#if !defined(ULMAREN_GOOGLE_OAUTH_CLIENT_ID) || !defined(ULMAREN_GOOGLE_OAUTH_CLIENT_SECRET)
#error "the Google OAuth client build settings must come from the build (empty when not set)"
#endif

namespace ulmaren_lib::core_shell::google_auth {

// Presence decides, not content: an empty `runtime_value` is returned as an empty string and hides
// a filled `build_value`. Only when both are missing does the caller get nullopt.
std::optional<std::string> pick_credential(std::optional<std::string> runtime_value, std::string_view build_value) {
  if (runtime_value) return runtime_value;
  if (!build_value.empty()) return std::string(build_value);
  return std::nullopt;
}

std::optional<std::string> oauth_client_id() {
  return pick_credential(core::env::var("GOOGLE_OAUTH_CLIENT_ID"), ULMAREN_GOOGLE_OAUTH_CLIENT_ID);
}

std::optional<std::string> oauth_client_secret() {
  return pick_credential(core::env::var("GOOGLE_OAUTH_CLIENT_SECRET"), ULMAREN_GOOGLE_OAUTH_CLIENT_SECRET);
}

}  // namespace ulmaren_lib::core_shell::google_auth
