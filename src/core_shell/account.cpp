#include "core_shell/account.hpp"

#include "base/format.hpp"
#include "core/http/client.hpp"
#include "core/http/status.hpp"
#include "core/translate.hpp"

namespace ulmaren_lib::core_shell {
namespace {

namespace http = core::http;
using core::AppError;

constexpr std::size_t kPreviewBytes = 512;

}  // namespace

std::string account_url(std::string service_url) {
  constexpr std::string_view kTranslate = "/translate";
  while (service_url.ends_with(kTranslate)) service_url.resize(service_url.size() - kTranslate.size());
  return service_url + "/account";
}

core::runtime::Task<core::AppResult<void>> delete_account(std::optional<std::string> auth_token) {
  if (!auth_token) co_return core::app_error("not authenticated");
  const std::string url = account_url(core::translate::translation_service_url());

  auto client = http::Client::create(kDeleteAccountTimeout);
  if (!client) co_return std::unexpected(AppError(client.error()).context("failed to build HTTP client"));

  // The client refuses, before sending, any address that is neither https nor http to loopback: the
  // token never travels in the clear.
  auto reply = co_await client->send_delete(url, auth_token);
  long status = 0;
  std::string body;
  if (reply) {
    status = reply->status;
    body = std::move(reply->body);
  } else if (reply.error().phase == http::Phase::Body) {
    status = reply.error().status;  // a body that cannot be read counts as empty
  } else {
    co_return std::unexpected(AppError(std::move(reply.error().message)).context("delete account request failed"));
  }
  if (status >= 200 && status <= 299) co_return core::AppResult<void>{};
  // A service that echoes the request's headers must not put the token into the page's message.
  co_return core::app_error(base::format("delete account error {}: {}", http::status_text(status),
                                         core::translate::body_preview(body, kPreviewBytes, *auth_token)));
}

}  // namespace ulmaren_lib::core_shell
