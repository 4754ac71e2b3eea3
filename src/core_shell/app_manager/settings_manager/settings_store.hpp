#pragma once
// The settings file: where it lives, reading it at start-up, writing it after every change, and the
// settings:updated announcement to the pages.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core_shell/app_manager/settings_manager/settings_state.hpp"
#include "platform/app.hpp"

namespace ulmaren_lib::core_shell::app_manager::settings_manager {

class SettingsManager;

// <XDG config home>/<application identifier>/settings.json; none when the config home is unknown.
[[nodiscard]] std::optional<std::filesystem::path> settings_file_path(const platform::App& app);

// The settings in the file, or the defaults when there is no path or the file is missing, unreadable,
// too large, not UTF-8 or not in the read form. Never changes the file.
[[nodiscard]] AppSettings load_settings(const platform::App& app);
[[nodiscard]] AppSettings read_settings_file(const std::filesystem::path& path);

// Asks the manager's file writer to save the settings and returns at once: the file is written in the
// background, with the settings as they are then, the last state of a burst of changes once. Failures are ignored: the settings stay
// in memory.
void save_settings(const SettingsManager& manager);

// Sends settings:updated with the compact form of the settings to every page, in the event loop's next
// turn, and at most once per kAnnouncementGap: changes announced before it is sent are sent once, with
// the settings as they are when it is sent.
void emit_settings_updated(const SettingsManager& manager);
inline constexpr std::chrono::milliseconds kAnnouncementGap{50};

// Whether a settings:updated announcement waits for the event loop, and when the last one was sent.
struct PendingAnnouncement {
  std::mutex mutex;
  bool waiting = false;
  std::chrono::steady_clock::time_point last_sent;
};

// One save, on the writer's thread: creates the folder (for the user alone) when missing, then
// replaces the file. A reader sees either the old file or the new one whole, never a partly written
// file, and of two processes saving at once the last rename wins whole.
[[nodiscard]] bool write_settings_file(const std::filesystem::path& path, std::string_view bytes);

// A temporary file of a save, "settings.json.XXXXXX" beside the file, locked while this object holds
// it: a save in progress, in this process or another one, is never taken for a crashed one's.
class Temporary {
 public:
  Temporary(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~Temporary();
  Temporary(Temporary&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  Temporary& operator=(Temporary&&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  int fd_;  // holds the lock; closing it lets the lock go
};

// The two steps of a replacement, apart for tests: the bytes go to a flushed temporary file of a
// name of its own beside `path` (private to the user, never an existing file or link), which then
// replaces `path` in one rename. Dropping a temporary without the rename leaves it as a save that
// died before its rename would: unlocked, for remove_stale_temporaries.
[[nodiscard]] std::optional<Temporary> write_temporary(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] bool replace_with(Temporary temporary, const std::filesystem::path& path);

// Removes the temporaries beside `path` that saves killed before their rename left behind: regular
// files of the user named like ours ("settings.json." and six letters or digits) that no save holds.
// Nothing else in the folder is touched.
void remove_stale_temporaries(const std::filesystem::path& path);

// A settings file is a few hundred bytes; anything beyond this is not ours and is not read.
inline constexpr std::size_t kMaxSettingsFileBytes = 4 * 1024 * 1024;

}  // namespace ulmaren_lib::core_shell::app_manager::settings_manager
