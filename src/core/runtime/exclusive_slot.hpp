#pragma once
// One slot that work takes in turn. The lease is a value: handed to blocking work, it keeps the slot
// taken until that work ends, even when the task that took it has long given up on the work. Tasks
// wait for the slot without blocking a thread, and a task abandoned while it waits takes nothing.
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <utility>

#include "core/runtime/runtime.hpp"
#include "core/runtime/wait_list.hpp"

namespace ulmaren_lib::core::runtime {

class ExclusiveSlot {
  struct State {
    std::mutex mutex;
    bool taken = false;
    detail::WaitList waiters;
  };

 public:
  // Frees the slot when the last copy goes away (copies share one hold).
  class Lease {
   public:
    Lease() = default;

   private:
    friend class ExclusiveSlot;
    struct Hold {
      explicit Hold(std::shared_ptr<State> s) : state(std::move(s)) {}
      ~Hold() {
        std::lock_guard lock(state->mutex);
        state->taken = false;
        state->waiters.wake_all();
      }
      Hold(const Hold&) = delete;
      Hold& operator=(const Hold&) = delete;
      std::shared_ptr<State> state;
    };
    explicit Lease(std::shared_ptr<State> state) : hold_(std::make_shared<Hold>(std::move(state))) {}
    std::shared_ptr<Hold> hold_;
  };

  ExclusiveSlot() : state_(std::make_shared<State>()) {}

  // Completes with the lease once the slot is free. Honours the awaiting task's cancellation signal.
  [[nodiscard]] asio::awaitable<Lease> acquire() const {
    auto state = state_;
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      auto waiter = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
      {
        std::lock_guard lock(state->mutex);
        if (!state->taken) {
          state->taken = true;
          co_return Lease(state);
        }
        state->waiters.add(waiter);
      }
      std::error_code ec;
      co_await waiter->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      {
        std::lock_guard lock(state->mutex);
        state->waiters.remove(waiter);
      }
      if (co_await is_signalled()) throw_cancelled();
    }
  }

  [[nodiscard]] bool taken() const {
    std::lock_guard lock(state_->mutex);
    return state_->taken;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ulmaren_lib::core::runtime
