/*
 * Counts running readings and collects their engines under one mutex, while a single worker
 * thread, started by the first reading, waits for a quiet spell and then releases their memory.
 * The end of a reading sets the deadline and wakes the worker; destruction wakes it to stop and
 * joins it.
 */
#include "core/ocr/idle_release.hpp"

#include <algorithm>
#include <utility>

#include "base/heap.hpp"
#include "core/ocr/vorn_ocr.hpp"

namespace ulmaren_lib::core::ocr::vorn_ocr {

IdleRelease::~IdleRelease() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

IdleRelease::Reading IdleRelease::begin(std::shared_ptr<const OcrEngine> engine) {
  const std::lock_guard lock(mutex_);
  ++running_;
  // Listed once however often it is read with; the shared pointer keeps the engine alive until its
  // release.
  if (engine && std::ranges::find(used_, engine) == used_.end()) used_.push_back(std::move(engine));
  if (!thread_.joinable()) thread_ = std::thread([this] { wait_and_release(); });
  return Reading(this);
}

IdleRelease::Reading::~Reading() {
  if (owner_ != nullptr) owner_->end();
}

void IdleRelease::end() {
  {
    const std::lock_guard lock(mutex_);
    --running_;
    last_end_ = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

std::size_t IdleRelease::releases() const {
  const std::lock_guard lock(mutex_);
  return releases_;
}

void IdleRelease::wait_and_release() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (used_.empty() || running_ > 0) {
      changed_.wait(lock);
      continue;
    }
    const auto due = last_end_ + spell_;
    // A reading begun meanwhile sends no notice: the worker wakes at the old deadline, sees
    // running_ above 0 and waits again.
    if (std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    // Taken out before unlocking, so a reading that begins during the release lists its engine
    // afresh for the next round.
    std::vector<std::shared_ptr<const OcrEngine>> engines = std::exchange(used_, {});
    lock.unlock();
    for (const auto& engine : engines) engine->release_working_memory();
    engines.clear();
    base::heap::release_free_memory();
    lock.lock();
    ++releases_;
  }
}

}  // namespace ulmaren_lib::core::ocr::vorn_ocr
