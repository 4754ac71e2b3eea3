#include "core_shell/app_manager/settings_manager/settings_writer.hpp"

#include <unistd.h>

#include <utility>

#include "core_shell/app_manager/settings_manager/settings_store.hpp"

namespace ulmaren_lib::core_shell::app_manager::settings_manager {

SettingsFileWriter::SettingsFileWriter() : worker_([this] { run(); }) {}

SettingsFileWriter::~SettingsFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void SettingsFileWriter::write(std::filesystem::path path, std::string bytes) {
  request(Request{std::move(path), std::move(bytes)});
}

void SettingsFileWriter::remove(std::filesystem::path path) { request(Request{std::move(path), std::nullopt}); }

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
    const std::uint64_t covers = requested_;  // the requests this one replaced are done with it
    lock.unlock();
    if (request.bytes) {
      (void)write_settings_file(request.path, *request.bytes);
    } else {
      ::unlink(request.path.c_str());
    }
    lock.lock();
    done_ = covers;
    done_changed_.notify_all();
  }
}

}  // namespace ulmaren_lib::core_shell::app_manager::settings_manager
