#pragma once
// A value that is dear to read (the monitors, which only the main thread may ask GDK for), kept for
// reuse until a change is reported or it gets older than a limit. A read that began before a change
// was reported is handed back but not kept: it may show the state before the change.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

template <class T>
class RecentValue {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RecentValue(Clock::duration longest) : longest_(longest) {}

  // The kept value while it is younger than the limit; else what `read()` returns (an expected of T),
  // kept when it holds a value. `read` runs without the lock held. Any thread.
  template <class Read>
  auto get(Read read, Clock::time_point now = Clock::now()) -> std::invoke_result_t<Read> {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      if (value_ && now - read_at_ < longest_) return *value_;
      generation = generation_;
    }
    auto fresh = read();
    std::lock_guard lock(mutex_);
    if (fresh && generation_ == generation) {
      value_ = *fresh;
      read_at_ = now;
    }
    return fresh;
  }

  // What was kept no longer holds.
  void changed() {
    std::lock_guard lock(mutex_);
    ++generation_;
    value_.reset();
  }

 private:
  const Clock::duration longest_;
  std::mutex mutex_;
  std::optional<T> value_;
  Clock::time_point read_at_;
  std::uint64_t generation_ = 0;
};

}  // namespace platform
