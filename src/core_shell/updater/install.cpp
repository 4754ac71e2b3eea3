#include "core_shell/updater/install.hpp"

#include <stdio.h>  // renameat2
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/log.hpp"
#include "core_shell/updater/archive.hpp"

namespace ulmaren_lib::core_shell::updater {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "ulmaren_lib::core_shell::updater";

// A new empty folder beside `dir`, on the same file system, so a rename can swap them.
std::expected<fs::path, std::string> make_sibling(const fs::path& dir, std::string_view purpose) {
  std::string pattern = (dir.parent_path() / ("." + dir.filename().string() + "." + std::string(purpose) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected("cannot create a folder beside " + dir.string() + ": " + std::strerror(errno));
  return fs::path(pattern);
}

void remove_quietly(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) LOG_WARN(kTarget, "cannot remove a folder of the update", {base::log::field("folder", dir.string()),
                                                                     base::log::field("error", ec.message())});
}

}  // namespace

std::expected<void, std::string> install_package(std::span<const std::uint8_t> package, const fs::path& program_dir,
                                                 const std::string& executable_name) {
  auto staging = make_sibling(program_dir, "update");
  if (!staging) return std::unexpected(staging.error());
  if (::chmod(staging->c_str(), 0755) != 0) {
    remove_quietly(*staging);
    return std::unexpected("cannot prepare " + staging->string() + ": " + std::strerror(errno));
  }
  if (auto unpacked = extract_tar_gz(package, *staging); !unpacked) {
    remove_quietly(*staging);
    return std::unexpected(unpacked.error());
  }
  struct stat st{};
  if (::lstat((*staging / executable_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    remove_quietly(*staging);
    return std::unexpected("the package does not contain the program \"" + executable_name + "\"");
  }
  // One atomic exchange: the program folder's path now holds the new folder, the staging path the old.
  if (::renameat2(AT_FDCWD, staging->c_str(), AT_FDCWD, program_dir.c_str(), RENAME_EXCHANGE) != 0) {
    const std::string message = "cannot swap the new program folder in: " + std::string(std::strerror(errno));
    remove_quietly(*staging);
    return std::unexpected(message);
  }
  remove_quietly(*staging);
  return {};
}

}  // namespace ulmaren_lib::core_shell::updater
