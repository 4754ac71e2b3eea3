#pragma once
// A shared cancellation flag. Copies share one state: whoever holds a copy can cancel, check, or
// wait for the cancellation. Cancelling is final.
#include <asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <mutex>

#include "core/runtime/wait_list.hpp"

namespace ulmaren_lib::core::runtime {

class CancellationToken {
 public:
  CancellationToken() : state_(std::make_shared<State>()) {}

  // Thread-safe; wakes every waiter.
  void cancel() const;
  [[nodiscard]] bool is_cancelled() const noexcept { return state_->cancelled.load(std::memory_order_acquire); }

  // Completes when the token is cancelled. Honours the awaiting task's own cancellation signal.
  [[nodiscard]] asio::awaitable<void> cancelled() const;

  // Same state.
  friend bool operator==(const CancellationToken& a, const CancellationToken& b) noexcept {
    return a.state_ == b.state_;
  }

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    detail::WaitList waiters;
  };
  std::shared_ptr<State> state_;
};

}  // namespace ulmaren_lib::core::runtime
