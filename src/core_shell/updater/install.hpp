#pragma once
// Installing an update: the package is downloaded into a staging folder beside the program folder,
// unpacked there, checked, given the user's files of the old folder, and swapped in with one rename,
// so that a failure at any step leaves the installed program as it was. The old folder is removed
// only after the swap.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace ulmaren_lib::core_shell::updater {

// What the program keeps in its own folder (the `.env` file, the log folder): an update carries the
// user's over to the new folder and never installs a package's own.
inline constexpr const char* kUserEntries[] = {".env", "ulmaren-logs"};

// A private folder ".<program folder>.update-XXXXXX" beside the program folder, locked while this
// object lives and removed with it. A program killed mid-install leaves its folder unlocked behind.
class StagingFolder {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<StagingFolder>, std::string> create(
      const std::filesystem::path& program_dir);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // Where the package file is downloaded to.
  [[nodiscard]] std::filesystem::path package_file() const { return path_ / "package.tar.gz"; }

 private:
  StagingFolder(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  std::filesystem::path path_;
  int lock_fd_;
};

// Removes the staging folders beside `program_dir` that no running install holds.
void remove_stale_staging(const std::filesystem::path& program_dir);

// Unpacks the staging folder's package, checks that it holds `executable_name` as a regular file,
// links the user's entries of `program_dir` into it and swaps it in for `program_dir`.
[[nodiscard]] std::expected<void, std::string> install_package(const StagingFolder& staging,
                                                               const std::filesystem::path& program_dir,
                                                               const std::string& executable_name);

}  // namespace ulmaren_lib::core_shell::updater
