#include "core_shell/updater/updater.hpp"

#include "base/format.hpp"
#include "base/log.hpp"
#include "core/http/client.hpp"
#include "core/http/status.hpp"
#include "core_shell/updater/install.hpp"
#include "core_shell/updater/minisign.hpp"

namespace ulmaren_lib::core_shell::updater {
namespace {

using core::AppError;
using core::AppResult;
using core::app_error;
using core::runtime::Task;

constexpr std::string_view kTarget = "ulmaren_lib::core_shell::updater";

// One operation at a time: a second one while the first runs is refused.
class BusyGuard {
 public:
  explicit BusyGuard(bool& busy) : busy_(busy), acquired_(!busy) {
    if (acquired_) busy_ = true;
  }
  ~BusyGuard() {
    if (acquired_) busy_ = false;
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  [[nodiscard]] bool acquired() const noexcept { return acquired_; }

 private:
  bool& busy_;
  bool acquired_;
};

Task<AppResult<std::string>> fetch(const std::string& url, std::chrono::milliseconds timeout, std::string what) {
  auto client = core::http::Client::create(timeout);
  if (!client) co_return std::unexpected(AppError(client.error()).context("failed to build HTTP client"));
  auto response = co_await client->get(url);
  if (!response) co_return std::unexpected(AppError(response.error().message).context(what + " failed"));
  if (response->status != 200)
    co_return app_error(base::format("{} failed: the update host answered {}", what,
                                     core::http::status_text(response->status)));
  co_return std::move(response->body);
}

AppResult<Version> newer_version(const std::string& offered, const std::string& ours) {
  auto theirs = parse_version(offered);
  if (!theirs) return std::unexpected(AppError(theirs.error()).context("the update manifest's version is not valid"));
  auto current = parse_version(ours);
  if (!current) return std::unexpected(AppError(current.error()).context("this program's version is not valid"));
  return *theirs;
}

}  // namespace

AppResult<void> Updater::configured() const {
  if (config_.endpoint.empty()) return app_error("the updater is not configured: this build has no update host");
  if (config_.pubkey.empty()) return app_error("the updater is not configured: this build has no update key");
  return {};
}

Task<AppResult<std::optional<UpdateInfo>>> Updater::check() {
  BusyGuard guard(busy_);
  if (!guard.acquired()) co_return app_error("an update is already being checked or installed");
  if (auto ok = configured(); !ok) co_return std::unexpected(ok.error());
  auto body = co_await fetch(config_.endpoint, config_.check_timeout, "update check");
  if (!body) co_return std::unexpected(body.error());
  auto manifest = parse_manifest(*body);
  if (!manifest) co_return app_error("update check failed: " + manifest.error());
  auto offered = newer_version(manifest->version, config_.current_version);
  if (!offered) co_return std::unexpected(offered.error());
  if (compare(*offered, *parse_version(config_.current_version)) <= 0) {
    found_.reset();
    verified_package_.reset();
    co_return std::nullopt;
  }
  if (!found_ || found_->url != manifest->url || found_->signature != manifest->signature) verified_package_.reset();
  found_ = std::move(*manifest);
  LOG_INFO(kTarget, "update found", {base::log::field("version", found_->version)});
  co_return UpdateInfo{found_->version};
}

Task<AppResult<void>> Updater::download() {
  BusyGuard guard(busy_);
  if (!guard.acquired()) co_return app_error("an update is already being checked or installed");
  co_return co_await download_unguarded();
}

Task<AppResult<void>> Updater::install() {
  BusyGuard guard(busy_);
  if (!guard.acquired()) co_return app_error("an update is already being checked or installed");
  co_return co_await install_unguarded();
}

Task<AppResult<void>> Updater::download_and_install() {
  BusyGuard guard(busy_);
  if (!guard.acquired()) co_return app_error("an update is already being checked or installed");
  if (auto downloaded = co_await download_unguarded(); !downloaded) co_return downloaded;
  co_return co_await install_unguarded();
}

Task<AppResult<void>> Updater::download_unguarded() {
  if (auto ok = configured(); !ok) co_return std::unexpected(ok.error());
  if (!found_) co_return app_error("no update to download: check for updates first");
  const Manifest manifest = *found_;
  // Checked again here: a manifest never takes the program back or sideways.
  auto offered = newer_version(manifest.version, config_.current_version);
  if (!offered) co_return std::unexpected(offered.error());
  if (compare(*offered, *parse_version(config_.current_version)) <= 0)
    co_return app_error("update refused: version " + manifest.version + " is not newer than " + config_.current_version);

  auto key = parse_public_key(config_.pubkey);
  if (!key) co_return app_error("update refused: " + key.error());
  auto signature = parse_signature(manifest.signature);
  if (!signature) co_return app_error("update refused: " + signature.error());
  auto body = co_await fetch(manifest.url, config_.download_timeout, "update download");
  if (!body) co_return std::unexpected(body.error());
  std::vector<std::uint8_t> package(body->begin(), body->end());
  if (auto verified = verify(*key, *signature, package); !verified) {
    LOG_WARN(kTarget, "update package refused", {base::log::field("reason", verified.error())});
    co_return app_error("update refused: " + verified.error());
  }
  verified_package_ = std::move(package);
  co_return AppResult<void>{};
}

Task<AppResult<void>> Updater::install_unguarded() {
  if (!verified_package_) co_return app_error("no verified update to install: download it first");
  auto package = std::make_shared<std::vector<std::uint8_t>>(std::move(*verified_package_));
  verified_package_.reset();
  // A named lambda: GCC 12 destroys the captures of a temporary one inside co_await twice.
  auto work = [package, dir = config_.program_dir, exe = config_.executable_name](core::runtime::CancellationToken) {
    return install_package(*package, dir, exe);
  };
  auto installed = co_await core::runtime::run_blocking(std::move(work));
  if (!installed) {
    LOG_WARN(kTarget, "update not installed", {base::log::field("reason", installed.error())});
    co_return app_error("update not installed: " + installed.error());
  }
  LOG_INFO(kTarget, "update installed", {base::log::field("version", found_ ? found_->version : std::string())});
  found_.reset();
  co_return AppResult<void>{};
}

}  // namespace ulmaren_lib::core_shell::updater
