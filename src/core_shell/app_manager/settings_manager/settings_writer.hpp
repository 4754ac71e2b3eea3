#pragma once
// Writes the settings file on a thread of its own, so that no change waits for the disk. Requests
// keep their order and coalesce: a request made while an earlier one still waits replaces it, so a
// burst of changes costs one write of the last state, and the file always ends with the last request.
// A write may name its bytes or how to make them: the latter runs on the writer's thread when the
// write is carried out, so a burst of changes also costs one serialisation of the last state.
// After every request the temporaries that saves killed before their rename left beside the file are
// removed (remove_stale_temporaries).
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ulmaren_lib::core_shell::app_manager::settings_manager {

class SettingsFileWriter {
 public:
  SettingsFileWriter();
  // Carries out what is still pending, then stops the thread.
  ~SettingsFileWriter();
  SettingsFileWriter(const SettingsFileWriter&) = delete;
  SettingsFileWriter& operator=(const SettingsFileWriter&) = delete;

  // What a write puts in the file, made on the writer's thread; nothing writes nothing.
  using Render = std::function<std::optional<std::string>()>;

  // Replaces the file at `path` with `bytes` (see write_settings_file); failures are ignored.
  void write(std::filesystem::path path, std::string bytes);
  // Replaces the file at `path` with what `render` returns when the write is carried out.
  void write_rendered(std::filesystem::path path, Render render);
  // Deletes the file at `path`; a missing file is fine.
  void remove(std::filesystem::path path);
  // Only removes the stale temporaries beside `path` (at start).
  void remove_stale(std::filesystem::path path);
  // Blocks until every request made before the call has been carried out.
  void flush();

 private:
  enum class Action : std::uint8_t { Write, Remove, Sweep };
  struct Request {
    Action action;
    std::filesystem::path path;
    Render render;  // what Write writes
  };
  void request(Request request);
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_changed_;
  std::optional<Request> pending_;
  std::uint64_t requested_ = 0;  // requests made so far
  std::uint64_t done_ = 0;       // requests carried out or replaced by a later one
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace ulmaren_lib::core_shell::app_manager::settings_manager
