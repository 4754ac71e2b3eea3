#include "core_shell/updater/updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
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

// A size for people: "512 MiB" when it is a whole number of MiB, else in bytes.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes % kMiB == 0) return base::format("{} MiB", bytes / kMiB);
  return base::format("{} bytes", bytes);
}

// GET of `url`, its body kept in memory, or written to `file` when one is given.
Task<AppResult<std::string>> fetch(const std::string& url, std::chrono::milliseconds timeout, std::string what,
                                   core::http::Limits limits = {},
                                   std::optional<std::filesystem::path> file = std::nullopt) {
  auto client = core::http::Client::create(timeout, limits);
  if (!client) co_return std::unexpected(AppError(client.error()).context("failed to build HTTP client"));
  // One co_await outside the conditional: GCC 12 destroys the result of a conditional's co_await twice.
  auto request = file ? client->get_to_file(url, *file) : client->get(url);
  auto response = co_await std::move(request);
  // The page shows the outermost message only: a refusal for size says so there.
  if (!response && response.error().too_large)
    co_return std::unexpected(AppError(response.error().message)
                                  .context(base::format("{} failed: larger than {}", what, size_text(limits.body_bytes))));
  if (!response) co_return std::unexpected(AppError(response.error().message).context(what + " failed"));
  if (response->status != 200)
    co_return app_error(base::format("{} failed: the update host answered {}", what,
                                     core::http::status_text(response->status)));
  co_return std::move(response->body);
}

// A file's bytes mapped read-only: the package is verified without being read into memory.
class MappedFile {
 public:
  static std::expected<MappedFile, std::string> open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("cannot open the package: " + std::string(std::strerror(errno)));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return std::unexpected("cannot read the package: " + std::string(std::strerror(errno)));
    }
    MappedFile file;
    file.size_ = static_cast<std::size_t>(st.st_size);
    if (file.size_ > 0) {
      void* data = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data == MAP_FAILED) {
        ::close(fd);
        return std::unexpected("cannot read the package: " + std::string(std::strerror(errno)));
      }
      file.data_ = static_cast<const std::uint8_t*>(data);
    }
    ::close(fd);
    return file;
  }
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

 private:
  MappedFile() = default;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// The version text a trusted comment names ("ulmaren <version> ..."), unchecked.
std::string_view signed_version_text(std::string_view trusted_comment) {
  trusted_comment.remove_prefix(std::min(trusted_comment.size(), std::string_view("ulmaren ").size()));
  return trusted_comment.substr(0, trusted_comment.find_first_of(" \t"));
}

// The signature check of a downloaded package; gives the version its signature names, which must be
// the offered one.
std::expected<std::string, std::string> verify_package(const std::filesystem::path& file, const PublicKey& key,
                                                       const Signature& signature, const Version& offered) {
  auto mapped = MappedFile::open(file);
  if (!mapped) return std::unexpected(mapped.error());
  if (auto verified = verify(key, signature, mapped->bytes()); !verified) return std::unexpected(verified.error());
  auto named = signed_version(signature.trusted_comment);
  if (!named) return std::unexpected(named.error());
  if (compare(*named, offered) != 0)
    return std::unexpected("the package is signed as another version than the update offers: \"" +
                           signature.trusted_comment + "\"");
  return std::string(signed_version_text(signature.trusted_comment));
}

AppResult<Version> newer_version(const std::string& offered, const std::string& ours) {
  auto theirs = parse_version(offered);
  if (!theirs) return std::unexpected(AppError(theirs.error()).context("the update manifest's version is not valid"));
  auto current = parse_version(ours);
  if (!current) return std::unexpected(AppError(current.error()).context("this program's version is not valid"));
  return *theirs;
}

// Hashing a package of tens of MiB takes a while: on the blocking pool.
Task<std::expected<std::string, std::string>> verify_in_background(std::filesystem::path file, PublicKey key,
                                                            Signature signature, Version offered) {
  auto work = [file = std::move(file), key, signature = std::move(signature),
               offered = std::move(offered)](core::runtime::CancellationToken) {
    return verify_package(file, key, signature, offered);
  };
  return core::runtime::run_blocking(std::move(work));
}

// Downloads the package into `file` and verifies it there; gives the version its signature names.
Task<AppResult<std::string>> download_package(std::string url, std::filesystem::path file, const UpdaterConfig& config,
                                              PublicKey key, Signature signature, Version offered) {
  core::http::Limits limits;
  limits.body_bytes = base::saturating_int_cast<std::size_t>(config.max_package_bytes);
  auto body = co_await fetch(url, config.download_timeout, "update download", limits, file);
  if (!body) co_return std::unexpected(body.error());
  auto verified = co_await verify_in_background(std::move(file), std::move(key), std::move(signature), std::move(offered));
  if (!verified) {
    LOG_WARN(kTarget, "update package refused", {base::log::field("reason", verified.error())});
    co_return app_error("update refused: " + verified.error());
  }
  co_return std::move(*verified);
}

}  // namespace

std::expected<Version, std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kProduct = "ulmaren ";
  const std::string unnamed = "the package signature names no version: \"" + std::string(trusted_comment) + "\"";
  if (!trusted_comment.starts_with(kProduct)) return std::unexpected(unnamed);
  trusted_comment.remove_prefix(kProduct.size());
  auto version = parse_version(trusted_comment.substr(0, trusted_comment.find_first_of(" \t")));
  if (!version) return std::unexpected(unnamed);
  return version;
}

AppResult<void> Updater::configured() const {
  if (config_.endpoint.empty()) return app_error("the updater is not configured: this build has no update host");
  if (config_.pubkey.empty()) return app_error("the updater is not configured: this build has no update key");
  return {};
}

Task<AppResult<std::optional<UpdateInfo>>> Updater::check() {
  BusyGuard guard(busy_);
  if (!guard.acquired()) co_return app_error("an update is already being checked or installed");
  if (auto ok = configured(); !ok) co_return std::unexpected(ok.error());
  // Folders of installs that a kill interrupted; one this updater holds is locked and stays.
  if (!config_.program_dir.empty()) {
    auto clean = [dir = config_.program_dir](core::runtime::CancellationToken) {
      remove_stale_staging(dir);
      return true;
    };
    co_await core::runtime::run_blocking(std::move(clean));
  }
  auto body = co_await fetch(config_.endpoint, config_.check_timeout, "update check");
  if (!body) co_return std::unexpected(body.error());
  LOG_DEBUG(kTarget, "update manifest fetched", {base::log::field("bytes", body->size())});
  // A large or deeply nested manifest takes long to parse: never on the event thread.
  auto parse = [text = std::make_shared<std::string>(std::move(*body))](core::runtime::CancellationToken) {
    return parse_manifest(*text);
  };
  auto manifest = co_await core::runtime::run_blocking(std::move(parse));
  if (!manifest) co_return app_error("update check failed: " + manifest.error());
  auto offered = newer_version(manifest->version, config_.current_version);
  if (!offered) co_return std::unexpected(offered.error());
  if (compare(*offered, *parse_version(config_.current_version)) <= 0) {
    found_.reset();
    verified_.reset();
    co_return std::nullopt;
  }
  // A download stays good only for the very offer it was verified against.
  if (verified_ && verified_->offer != *manifest) verified_.reset();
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
  verified_.reset();
  auto staging = StagingFolder::create(config_.program_dir);
  if (!staging) co_return app_error("update download failed: " + staging.error());
  std::shared_ptr<StagingFolder> folder = std::move(*staging);
  auto downloaded =
      co_await download_package(manifest.url, folder->package_file(), config_, *key, *signature, *offered);
  if (!downloaded) co_return std::unexpected(downloaded.error());
  verified_ = VerifiedPackage{std::move(folder), manifest, std::move(*downloaded)};
  co_return AppResult<void>{};
}

Task<AppResult<void>> Updater::install_unguarded() {
  if (!verified_) co_return app_error("no verified update to install: download it first");
  // The staging folder, with the old program after the swap, goes when the last holder lets it go.
  const std::string version = verified_->signed_version;
  auto package = std::move(verified_->folder);
  verified_.reset();
  // A named lambda: GCC 12 destroys the captures of a temporary one inside co_await twice.
  auto work = [package = std::move(package), dir = config_.program_dir,
               exe = config_.executable_name](core::runtime::CancellationToken) mutable {
    auto installed = install_package(*package, dir, exe);
    package.reset();  // removed here, before the answer: the old folder leaves with it
    return installed;
  };
  auto installed = co_await core::runtime::run_blocking(std::move(work));
  if (!installed) {
    LOG_WARN(kTarget, "update not installed", {base::log::field("reason", installed.error())});
    co_return app_error("update not installed: " + installed.error());
  }
  LOG_INFO(kTarget, "update installed", {base::log::field("version", version)});
  found_.reset();
  co_return AppResult<void>{};
}

}  // namespace ulmaren_lib::core_shell::updater
