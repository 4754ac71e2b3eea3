#include "core_shell/updater/install.hpp"

#include <stdio.h>  // renameat2
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/log.hpp"
#include "core_shell/updater/archive.hpp"

namespace ulmaren_lib::core_shell::updater {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "ulmaren_lib::core_shell::updater";

// Appended piece by piece: GCC 12 misreads `"." + std::string&&` as an overlapping copy (-Wrestrict).
std::string staging_prefix(const fs::path& program_dir) {
  std::string prefix = ".";
  prefix += program_dir.filename().native();
  prefix += ".update-";
  return prefix;
}

void remove_quietly(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) LOG_WARN(kTarget, "cannot remove a folder of the update", {base::log::field("folder", dir.string()),
                                                                     base::log::field("error", ec.message())});
}

// Copies `from` to `to` as a hard link where it can (a log the program is writing stays one file),
// else as a copy; folders are made anew and filled the same way.
std::expected<void, std::string> carry(const fs::path& from, const fs::path& to) {
  struct stat st{};
  if (::lstat(from.c_str(), &st) != 0) return std::unexpected("cannot read " + from.string() + ": " + std::strerror(errno));
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), st.st_mode & 07777) != 0)
      return std::unexpected("cannot create " + to.string() + ": " + std::strerror(errno));
    for (const auto& entry : fs::directory_iterator(from, ec))
      if (auto carried = carry(entry.path(), to / entry.path().filename()); !carried) return carried;
  } else if (S_ISLNK(st.st_mode)) {
    fs::copy_symlink(from, to, ec);
  } else if (S_ISREG(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) != 0) fs::copy_file(from, to, ec);
  }
  if (ec) return std::unexpected("cannot carry " + from.string() + " over: " + ec.message());
  return {};
}

std::expected<void, std::string> carry_user_entries(const fs::path& program_dir, const fs::path& unpacked) {
  for (const char* name : kUserEntries) {
    // What a package brings under these names is never installed: a `.env` of its own would set the
    // environment of every later start (the translation service's address, for one).
    std::error_code ec;
    fs::remove_all(unpacked / name, ec);
    if (ec) return std::unexpected("cannot remove " + (unpacked / name).string() + ": " + ec.message());
    struct stat st{};
    if (::lstat((program_dir / name).c_str(), &st) != 0) continue;
    if (auto carried = carry(program_dir / name, unpacked / name); !carried) return carried;
  }
  return {};
}

}  // namespace

std::expected<std::unique_ptr<StagingFolder>, std::string> StagingFolder::create(const fs::path& program_dir) {
  std::string pattern = (program_dir.parent_path() / (staging_prefix(program_dir) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected("cannot create a folder beside " + program_dir.string() + ": " + std::strerror(errno));
  const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const std::string message = "cannot lock " + pattern + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    remove_quietly(pattern);
    return std::unexpected(message);
  }
  return std::unique_ptr<StagingFolder>(new StagingFolder(fs::path(pattern), fd));
}

StagingFolder::~StagingFolder() {
  remove_quietly(path_);
  ::close(lock_fd_);
}

void remove_stale_staging(const fs::path& program_dir) {
  const std::string prefix = staging_prefix(program_dir);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(program_dir.parent_path(), ec)) {
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Held by an install that is still running (this program's or another's): not stale.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      LOG_INFO(kTarget, "removing a staging folder left by an earlier update",
               {base::log::field("folder", entry.path().string())});
      remove_quietly(entry.path());
    }
    ::close(fd);
  }
}

std::expected<void, std::string> install_package(const StagingFolder& staging, const fs::path& program_dir,
                                                 const std::string& executable_name) {
  const fs::path unpacked = staging.path() / "program";
  if (::mkdir(unpacked.c_str(), 0755) != 0 || ::chmod(unpacked.c_str(), 0755) != 0)
    return std::unexpected("cannot prepare " + unpacked.string() + ": " + std::strerror(errno));
  if (auto done = extract_tar_gz(staging.package_file(), unpacked); !done) return done;
  struct stat st{};
  if (::lstat((unpacked / executable_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected("the package does not contain the program \"" + executable_name + "\"");
  if (auto carried = carry_user_entries(program_dir, unpacked); !carried) return carried;
  // One atomic exchange: the program folder's path now holds the new folder, the staging path the old.
  if (::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, program_dir.c_str(), RENAME_EXCHANGE) != 0)
    return std::unexpected("cannot swap the new program folder in: " + std::string(std::strerror(errno)));
  return {};
}

}  // namespace ulmaren_lib::core_shell::updater
