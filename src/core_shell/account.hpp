#pragma once
// Deleting the user's account at the translation service: one DELETE, authorised with the user's
// token, to the service's account address. Changes nothing on this machine and logs nothing.
#include <chrono>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/runtime/runtime.hpp"

namespace ulmaren_lib::core_shell {

inline constexpr std::chrono::seconds kDeleteAccountTimeout{15};

// `service_url` with every trailing "/translate" removed, then "/account" appended.
[[nodiscard]] std::string account_url(std::string service_url);

// Sends the deletion to the account address of translation_service_url(). `auth_token` is the
// token of a settings snapshot: absent fails with "not authenticated" before anything is sent; an
// empty one is sent as it is.
[[nodiscard]] core::runtime::Task<core::AppResult<void>> delete_account(std::optional<std::string> auth_token);

}  // namespace ulmaren_lib::core_shell
