#include "core_shell/app_manager/settings_manager/settings_store.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "core_shell/app_manager/settings_manager/settings_manager.hpp"
#include "platform/folders.hpp"

namespace ulmaren_lib::core_shell::app_manager::settings_manager {
namespace {

constexpr std::string_view kTarget = "ulmaren_lib::core_shell::app_manager::settings_manager::settings_store";
constexpr std::string_view kFileName = "settings.json";

// Four texts at the most a setting may hold, every byte written as a six-byte escape, and the rest of
// the file: a saved file always fits what the reader accepts.
static_assert(4 * 6 * kMaxSettingTextBytes + 1024 < kMaxSettingsFileBytes);

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The whole file, or nothing when it is not a regular file, cannot be read or is larger than the cap.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  // Non-blocking: a FIFO planted at the path must not hang start-up; it is refused below.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) > kMaxSettingsFileBytes) return std::nullopt;
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxSettingsFileBytes) return std::nullopt;  // it grew while we read
  }
  return text;
}

// What mkostemp makes of "<file name>.XXXXXX": the name, a dot and six ASCII letters or digits. Our
// saves keep only names with a capital or a digit among the six, so a user's own copy named with a
// word ("settings.json.backup", ".before") is never taken for one.
bool is_temporary_suffix(std::string_view suffix) {
  const auto upper_or_digit = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  return suffix.size() == 6 && std::ranges::any_of(suffix, upper_or_digit) &&
         std::ranges::all_of(suffix, [&](char c) { return (c >= 'a' && c <= 'z') || upper_or_digit(c); });
}

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  return name.starts_with(prefix) && is_temporary_suffix(name.substr(prefix.size()));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> settings_file_path(const platform::App& app) {
  const std::string& identifier = app.context().identity.identifier;
  auto home = platform::config_home();
  if (!home || identifier.empty()) return std::nullopt;
  return *home / identifier / kFileName;
}

AppSettings read_settings_file(const std::filesystem::path& path) {
  auto text = read_small_file(path);
  if (!text || !base::utf8::is_valid(*text)) return AppSettings{};
  auto settings = AppSettings::from_json_str(*text);
  if (!settings) return AppSettings{};
  return std::move(*settings);
}

AppSettings load_settings(const platform::App& app) {
  const auto path = settings_file_path(app);
  if (!path) return AppSettings{};
  return read_settings_file(*path);
}

Temporary::~Temporary() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Temporary> write_temporary(const std::filesystem::path& path, std::string_view bytes) {
  // A name of its own for every save: two programs saving at once never share (and so never delete)
  // each other's temporary file. mkostemp makes a new file (O_EXCL: never a planted file or link),
  // readable and writable by the user alone.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = path.string() + ".XXXXXX";
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    if (!is_temporary_suffix(std::string_view(name).substr(name.size() - 6))) {
      ::unlink(name.c_str());  // six small letters: a name the sweep leaves alone
      continue;
    }
    // Locked before a byte is written, and until the rename. A sweep that took the empty file for a
    // crashed save's in the moment before the lock has removed it: then again under another name.
    struct stat info {};
    if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &info) != 0) {
      ::unlink(name.c_str());
      return std::nullopt;
    }
    if (info.st_nlink == 0) continue;
    if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
      ::unlink(name.c_str());
      return std::nullopt;
    }
    return Temporary(std::filesystem::path(std::move(name)), fd.release());
  }
  return std::nullopt;
}

bool replace_with(Temporary temporary, const std::filesystem::path& path) {
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
    ::unlink(temporary.path().c_str());
    return false;
  }
  // Makes the rename itself durable; a failure here leaves the new file in place all the same.
  Fd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return true;
}

void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + ".";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!is_temporary_name(name, prefix)) continue;
    struct stat named {};
    if (::lstat(entry.path().c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) continue;
    Fd fd(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) continue;
    struct stat held {};
    // Locked: a save that is still running.
    if (::fstat(fd.get(), &held) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino ||
        ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    // Still that file under that name: a save may have renamed it into place since the listing.
    if (::lstat(entry.path().c_str(), &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
      continue;
    if (::unlink(entry.path().c_str()) == 0)
      LOG_DEBUG(kTarget, "removed a temporary file of an interrupted save",
                {base::log::field("file", entry.path().string())});
  }
}

bool write_settings_file(const std::filesystem::path& path, std::string_view bytes) {
  (void)platform::create_private_directories(path.parent_path());  // a failure shows in the next step
  auto temporary = write_temporary(path, bytes);
  return temporary && replace_with(std::move(*temporary), path);
}

void save_settings(const SettingsManager& manager) {
  auto path = settings_file_path(manager.app());
  if (!path) return;
  // Serialised on the writer's thread, from the settings as they are when the write is carried out:
  // the last state of a burst is the one written, and the changes' thread does not serialise at all.
  manager.file_writer().write_rendered(
      std::move(*path), [settings = manager.settings_receiver()]() -> std::optional<std::string> {
        auto text = settings.borrow().to_pretty_json_string();
        if (!text) {
          LOG_WARN(kTarget, "failed to serialize settings: " + text.error().message());
          return std::nullopt;
        }
        return std::move(*text);
      });
}

void emit_settings_updated(const SettingsManager& manager) {
  if (base::log::enabled(base::log::Level::Trace, "settings_state")) {
    const AppSettings snapshot = manager.get_settings();
    LOG_TRACE("settings_state", "emitting settings:updated",
              {base::log::field("dual_window", snapshot.dual_window),
               base::log::field("scanner_locked", snapshot.scanner_locked),
               base::log::field("scanner_hidden", snapshot.scanner_hidden),
               base::log::field("continuous_mode", snapshot.continuous_mode),
               base::log::field("target_language", snapshot.target_language),
               base::log::field("emit_image", snapshot.emit_image)});
  }
  // Sent in the event loop's next turn, and no sooner than kAnnouncementGap after the last one, with
  // the settings as they are then: changes announced before it is sent are sent once, so a burst of
  // changes (a page calling a setter in a loop) is announced with its last state a few times a
  // second, instead of queueing a script per change and page for the pages' one web process, and
  // each change costs the changes' thread no serialisation.
  const auto& pending = manager.pending_announcement();
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(pending->mutex);
    if (std::exchange(pending->waiting, true)) return;
    const auto since = std::chrono::steady_clock::now() - pending->last_sent;
    if (since < kAnnouncementGap)
      delay = std::chrono::ceil<std::chrono::milliseconds>(kAnnouncementGap - since);
  }
  platform::App& app = manager.app();
  app.defer_on_main_thread([pending, &app, settings = manager.settings_receiver()] {
    {
      std::lock_guard lock(pending->mutex);
      pending->waiting = false;
      pending->last_sent = std::chrono::steady_clock::now();
    }
    auto text = settings.borrow().to_json_string();
    if (!text) return;
    nlohmann::ordered_json payload;  // keeps the record's member order
    try {
      payload = nlohmann::ordered_json::parse(*text);
    } catch (const std::exception&) {
      return;
    }
    (void)app.emit("settings:updated", payload);
  }, delay);
}

}  // namespace ulmaren_lib::core_shell::app_manager::settings_manager
