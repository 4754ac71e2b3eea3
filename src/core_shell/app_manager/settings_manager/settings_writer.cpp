/*
 * Carries settings file work from callers to one worker thread through a single pending slot. The
 * public calls wrap their work in a Request and overwrite that slot under mutex_; run() empties
 * it, touches the disk with the mutex released, then publishes in done_ the count that flush()
 * waits for.
 */
#include "core_shell/app_manager/settings_manager/settings_writer.hpp"

#include <unistd.h>

#include <utility>

#include "core_shell/app_manager/settings_manager/settings_store.hpp"

namespace ulmaren_lib::core_shell::app_manager::settings_manager {

// worker_ is declared last, so the mutex and counters that run() uses exist before the thread
// starts.
SettingsFileWriter::SettingsFileWriter() : worker_([this] { run(); }) {}

SettingsFileWriter::~SettingsFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // run() returns only once the slot is empty, so join() also waits for a last pending request.
  worker_.join();
}

void SettingsFileWriter::write(std::filesystem::path path, std::string bytes) {
  write_rendered(std::move(path), [bytes = std::move(bytes)]() -> std::optional<std::string> { return bytes; });
}

void SettingsFileWriter::write_rendered(std::filesystem::path path, Render render) {
  request(Request{Action::Write, std::move(path), std::move(render)});
}

void SettingsFileWriter::remove(std::filesystem::path path) { request(Request{Action::Remove, std::move(path), {}}); }

void SettingsFileWriter::remove_stale(std::filesystem::path path) {
  request(Request{Action::Sweep, std::move(path), {}});
}

void SettingsFileWriter::request(Request request) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(request);
    ++requested_;
  }
  wake_.notify_one();
}

void SettingsFileWriter::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = requested_;
  done_changed_.wait(lock, [&] { return done_ >= target; });
}

void SettingsFileWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || pending_; });
    if (!pending_) return;  // stopping, nothing left
    Request request = std::move(*pending_);
    pending_.reset();
    // Read under the lock that emptied the slot, so a request arriving during the disk work is not
    // counted. If 2 and 3 arrive while 1 runs, the next pass covers 3 and done_ goes from 1 to 3.
    const std::uint64_t covers = requested_;  // the requests this one replaced are done with it
    lock.unlock();
    switch (request.action) {
      case Action::Write:
        if (auto bytes = request.render()) (void)write_settings_file(request.path, *bytes);
        break;
      case Action::Remove: ::unlink(request.path.c_str()); break;
      case Action::Sweep: break;
    }
    remove_stale_temporaries(request.path);
    lock.lock();
    done_ = covers;
    done_changed_.notify_all();
  }
}

}  // namespace ulmaren_lib::core_shell::app_manager::settings_manager
