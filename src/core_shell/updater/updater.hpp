#pragma once
// The updater: checks the update host's manifest, downloads the package it names into a staging folder
// beside the program folder, verifies its minisign signature before anything is unpacked, and installs
// it with one swap. The update runs from the next start of the program.
//
// The signature's trusted comment names the package's version ("ulmaren 0.4.0 ..."): a package is
// installed only when that signed version is the one the manifest offers and newer than ours, so an
// older signed package cannot be passed off as a newer one. What is installed is the package verified
// for the offer of the last check: a check that offers anything else (another version, address or
// signature) drops a download made before it.
//
// Every operation runs on the run time's event thread; the updater's state is touched only there.
// Parsing, downloading, hashing and unpacking run on the blocking pool.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/runtime/runtime.hpp"
#include "core_shell/updater/install.hpp"
#include "core_shell/updater/manifest.hpp"

namespace ulmaren_lib::core_shell::updater {

struct UpdaterConfig {
  std::string endpoint{};  // the manifest's URL; empty: no update host configured
  std::string pubkey{};    // empty: no update key configured
  std::string current_version{};
  std::filesystem::path program_dir{};
  std::string executable_name{};
  std::chrono::milliseconds check_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds download_timeout = std::chrono::minutes(10);
  // The program folder with its models and libraries packs to tens of MiB; far above that is no package.
  // A larger download fails with "update download failed: larger than 512 MiB".
  std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
};

// The version a package signature's trusted comment names: "ulmaren <version>", then anything.
[[nodiscard]] std::expected<Version, std::string> signed_version(std::string_view trusted_comment);

struct UpdateInfo {
  std::string version;
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}

  // The update the manifest offers, or none when its version is not newer than ours.
  [[nodiscard]] core::runtime::Task<core::AppResult<std::optional<UpdateInfo>>> check();
  // Downloads the package of the last check's update and verifies it; the verified file is kept.
  [[nodiscard]] core::runtime::Task<core::AppResult<void>> download();
  // Installs the verified package into the program folder.
  [[nodiscard]] core::runtime::Task<core::AppResult<void>> install();
  [[nodiscard]] core::runtime::Task<core::AppResult<void>> download_and_install();

 private:
  [[nodiscard]] core::AppResult<void> configured() const;
  core::runtime::Task<core::AppResult<void>> download_unguarded();
  core::runtime::Task<core::AppResult<void>> install_unguarded();

  // A downloaded package whose signature verified, with the offer it was verified against. Installed
  // as it is and under the version its signature names; a later check that offers anything else drops it.
  struct VerifiedPackage {
    std::shared_ptr<StagingFolder> folder;
    Manifest offer;
    std::string signed_version;
  };

  UpdaterConfig config_;
  std::optional<Manifest> found_;
  std::optional<VerifiedPackage> verified_;
  bool busy_ = false;
};

}  // namespace ulmaren_lib::core_shell::updater
