#pragma once
// A watch channel: one current value with a version number. The owner changes the value (each
// change bumps the version and wakes every receiver); receivers read snapshots and wait for a
// version they have not seen yet. Receivers can be copied; a copy remembers the same seen version.
// Nothing is held locked while anyone waits, and a change made between a receiver's look and its
// wait is never missed: the look and the registration happen under one lock.
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "core/runtime/runtime.hpp"
#include "core/runtime/wait_list.hpp"

namespace ulmaren_lib::core::runtime {

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  WaitList waiters;
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  // A copy of the current value; does not mark it seen.
  [[nodiscard]] T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  // A copy of the current value, marked seen.
  [[nodiscard]] T borrow_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }
  [[nodiscard]] bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }
  // Waits until the value has a version this receiver has not seen, and marks it seen: true. False
  // when the channel's owner is gone and nothing new is left to see.
  asio::awaitable<bool> changed() {
    auto state = state_;
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      auto waiter = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
      {
        std::lock_guard lock(state->mutex);
        if (state->version != seen_) {
          seen_ = state->version;
          co_return true;
        }
        if (state->closed) co_return false;
        state->waiters.add(waiter);
      }
      {
        // Also when the wait is abandoned (cancelled, or its run time stopped): a waiter left in the
        // list would later be woken through the executor of a run time that may be gone.
        struct Deregister {
          const std::shared_ptr<detail::WatchState<T>>& state;
          const detail::Waiter& waiter;
          ~Deregister() {
            std::lock_guard lock(state->mutex);
            state->waiters.remove(waiter);
          }
        } deregister{state, waiter};
        std::error_code ec;
        co_await waiter->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (co_await is_signalled()) throw_cancelled();
    }
  }

 private:
  template <class>
  friend class WatchChannel;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

template <class T>
class WatchChannel {
 public:
  explicit WatchChannel(T initial) : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  // Receivers waiting then get false once they have seen the last value.
  ~WatchChannel() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->waiters.wake_all();
  }
  WatchChannel(const WatchChannel&) = delete;
  WatchChannel& operator=(const WatchChannel&) = delete;

  void send(T value) {
    send_modify([&](T& current) { current = std::move(value); });
  }
  // Changes the value in place under the lock, bumps the version and wakes the receivers.
  template <class F>
  void send_modify(F&& modify) {
    std::lock_guard lock(state_->mutex);
    std::forward<F>(modify)(state_->value);
    ++state_->version;
    state_->waiters.wake_all();
  }
  // Like send_modify, but a change counts only when `modify` returns true.
  template <class F>
  bool send_if_modified(F&& modify) {
    std::lock_guard lock(state_->mutex);
    if (!std::forward<F>(modify)(state_->value)) return false;
    ++state_->version;
    state_->waiters.wake_all();
    return true;
  }

  [[nodiscard]] T snapshot() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  [[nodiscard]] std::uint64_t version() const {
    std::lock_guard lock(state_->mutex);
    return state_->version;
  }
  // A receiver that has seen the current value.
  [[nodiscard]] WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    return WatchReceiver<T>(state_, state_->version);
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

}  // namespace ulmaren_lib::core::runtime
