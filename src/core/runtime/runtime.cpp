#include "core/runtime/runtime.hpp"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>

#include <system_error>

#include "base/log.hpp"

namespace ulmaren_lib::core::runtime {
namespace {

constexpr const char* kTarget = "ulmaren_lib::core::runtime";
thread_local Runtime* t_current = nullptr;

}  // namespace

namespace detail {

void log_task_exception(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    // A task abandoned at a wait ends with the cancellation: not a failure.
    if (e.code() == asio::error::operation_aborted) return;
    LOG_ERROR(kTarget, "task ended with an exception", {base::log::field("error", std::string(e.what()))});
  } catch (const std::exception& e) {
    LOG_ERROR(kTarget, "task ended with an exception", {base::log::field("error", std::string(e.what()))});
  } catch (...) {
    LOG_ERROR(kTarget, "task ended with an exception");
  }
}

asio::thread_pool& fallback_pool() {
  static asio::thread_pool pool(2);
  return pool;
}

}  // namespace detail

Runtime::Runtime(Options options)
    : io_(1), pool_(options.blocking_threads == 0 ? 1 : options.blocking_threads) {
  work_.emplace(io_.get_executor());
  thread_ = std::thread([this] {
    t_current = this;
    for (;;) {
      try {
        io_.run();
        break;
      } catch (...) {
        // Handlers of this run time catch their own failures; keep the loop alive regardless.
        detail::log_task_exception(std::current_exception());
      }
    }
    t_current = nullptr;
  });
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
  pool_.join();
}

Runtime* Runtime::current() noexcept { return t_current; }

void throw_cancelled() { throw std::system_error(asio::error::operation_aborted); }

Task<bool> is_signalled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

Task<void> sleep(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

void CancellationToken::cancel() const {
  std::lock_guard lock(state_->mutex);
  state_->cancelled.store(true, std::memory_order_release);
  state_->waiters.wake_all();
}

asio::awaitable<void> CancellationToken::cancelled() const {
  auto state = state_;  // the token may go away while this waits
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto waiter = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(state->mutex);
      if (state->cancelled.load(std::memory_order_acquire)) co_return;
      state->waiters.add(waiter);
    }
    {
      // Also when the wait is abandoned (the other side of a race won, or the run time stopped): a
      // waiter left in the list would later be woken through an executor that may be gone.
      struct Deregister {
        const decltype(state)& token_state;
        const detail::Waiter& waiter;
        ~Deregister() {
          std::lock_guard lock(token_state->mutex);
          token_state->waiters.remove(waiter);
        }
      } deregister{state, waiter};
      std::error_code ec;
      co_await waiter->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (co_await is_signalled()) throw_cancelled();
  }
}

}  // namespace ulmaren_lib::core::runtime
