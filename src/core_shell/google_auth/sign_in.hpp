#pragma once
// Google sign-in as a native application: OAuth 2.0 authorisation code with PKCE (S256), the browser
// sent back to a loopback listener on 127.0.0.1. The flow keeps nothing: no token, setting, file or
// log entry outlives the call.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/runtime/runtime.hpp"
#include "core_shell/google_auth/pkce.hpp"
#include "core_shell/google_auth/token_response.hpp"
#include "platform/app.hpp"

namespace ulmaren_lib::core_shell::google_auth {

struct GoogleEndpoints {
  std::string authorization = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token = "https://oauth2.googleapis.com/token";
};

// Opens an address with the user's default browser.
using BrowserOpener = std::function<platform::Result<void>(const std::string& url)>;

// What differs between the product and its tests; the defaults are the product's.
struct SignInSetup {
  GoogleEndpoints endpoints;
  std::chrono::steady_clock::duration callback_wait = std::chrono::seconds(120);
  RandomSource random = os_random_bytes;
};

inline constexpr std::chrono::seconds kTokenRequestTimeout{30};

// The authorisation address: `authorization_endpoint` and the query client_id, redirect_uri,
// response_type, scope, code_challenge, code_challenge_method, state, in this order.
[[nodiscard]] std::string authorization_url(std::string_view authorization_endpoint, std::string_view client_id,
                                            std::string_view redirect_uri, std::string_view code_challenge,
                                            std::string_view state);

// Runs one sign-in: opens the authorisation page, waits for the callback, exchanges the code.
// Failure: the message the page receives, with the cause beneath it.
[[nodiscard]] core::runtime::Task<core::AppResult<GoogleSignInResult>> google_sign_in(BrowserOpener open_browser,
                                                                                       SignInSetup setup = {});

// The `google_sign_in` command's task: runs the sign-in with the shell's opener and answers the page
// with the result's JSON object, or the error's outermost message. `app` must outlive the task.
[[nodiscard]] core::runtime::Task<void> run_google_sign_in_command(platform::App& app, platform::Responder responder,
                                                                   SignInSetup setup = {});

}  // namespace ulmaren_lib::core_shell::google_auth
