#pragma once
// The async run time: one event thread that runs every coroutine task, and a pool of threads for
// blocking work (OCR, HTTP transfers). Tasks are Asio awaitables.
//
// Cancellation is by abandonment: a task that loses a race (against a cancellation token, a
// time-out or another event) receives Asio's cancellation signal at its current wait, must finish
// promptly and its result is dropped. Every wait of this run time honours that signal.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/runtime/cancellation.hpp"

namespace ulmaren_lib::core::runtime {

template <class T = void>
using Task = asio::awaitable<T>;

namespace detail {
// Logs a task's escaped exception (a bug: tasks return failures as values).
void log_task_exception(std::exception_ptr error) noexcept;
}  // namespace detail

class Runtime {
 public:
  struct Options {
    std::size_t blocking_threads = 4;
  };
  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  // Stops the event thread (tasks still pending are dropped) and joins the blocking pool.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] asio::io_context::executor_type executor() noexcept { return io_.get_executor(); }
  [[nodiscard]] asio::thread_pool& blocking_pool() noexcept { return pool_; }

  // The run time whose event thread calls this, or nullptr.
  [[nodiscard]] static Runtime* current() noexcept;

  // Starts a task on the event thread without waiting for it. An exception that escapes it is logged.
  void spawn(Task<void> task) {
    asio::co_spawn(io_, std::move(task), [](std::exception_ptr error) {
      if (error) detail::log_task_exception(error);
    });
  }

  // Runs a task on the event thread and blocks the calling thread until it ends. Never call it from
  // the event thread. An exception that escapes the task is rethrown here.
  template <class T>
  T block_on(Task<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }

 private:
  asio::io_context io_;
  asio::thread_pool pool_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
};

// Throws the cancellation Asio expects when the awaiting coroutine was cancelled.
[[noreturn]] void throw_cancelled();

// True when the calling coroutine has received a cancellation signal.
Task<bool> is_signalled();

// Waits for `duration`.
Task<void> sleep(std::chrono::steady_clock::duration duration);

namespace detail {
asio::thread_pool& fallback_pool();

template <class R>
struct BlockingState {
  std::mutex mutex;
  std::optional<R> result;
  std::exception_ptr error;
  bool done = false;
};
}  // namespace detail

// Runs `work` on the blocking pool and waits for its result. `work` is called with a
// CancellationToken that is cancelled when the awaiting task gives up on it; long work polls it.
// When the awaiting task is cancelled the wait ends at once and the eventual result is dropped.
template <class F>
auto run_blocking(F work) -> Task<std::invoke_result_t<F, CancellationToken>> {
  using R = std::invoke_result_t<F, CancellationToken>;
  static_assert(!std::is_void_v<R>, "blocking work returns a value");
  auto ex = co_await asio::this_coro::executor;
  Runtime* rt = Runtime::current();
  asio::thread_pool& pool = rt != nullptr ? rt->blocking_pool() : detail::fallback_pool();

  auto state = std::make_shared<detail::BlockingState<R>>();
  auto waiter = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
  CancellationToken abandon;
  asio::post(pool, [state, waiter, abandon, work = std::move(work)]() mutable {
    std::optional<R> result;
    std::exception_ptr error;
    try {
      result.emplace(work(abandon));
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(state->mutex);
      state->result = std::move(result);
      state->error = error;
      state->done = true;
    }
    asio::post(waiter->get_executor(), [waiter] { waiter->cancel(); });
  });

  // Any way out but the result (the cancellation arrives as an exception at a co_await) tells the
  // work that nobody waits for it any more.
  struct AbandonOnExit {
    CancellationToken token;
    bool armed = true;
    ~AbandonOnExit() {
      if (armed) token.cancel();
    }
  } guard{abandon};
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->done) {
        guard.armed = false;
        if (state->error) std::rethrow_exception(state->error);
        co_return std::move(*state->result);
      }
    }
    std::error_code ec;
    co_await waiter->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (co_await is_signalled()) throw_cancelled();
    // Woken by the work (or a spurious expiry): look again; the timer is re-armed.
    waiter->expires_at(asio::steady_timer::time_point::max());
  }
}

namespace detail {
template <class T>
Task<std::optional<T>> wrap_optional(Task<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}
}  // namespace detail

// Runs `task` until it ends or `token` is cancelled, whichever comes first. Nothing when the token
// won: the task was abandoned at its current wait.
template <class T>
Task<std::optional<T>> until_cancelled(CancellationToken token, Task<T> task) {
  auto ex = co_await asio::this_coro::executor;
  auto [order, ex0, r0, ex1] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, detail::wrap_optional(std::move(task)), asio::experimental::deferred),
          asio::co_spawn(ex, token.cancelled(), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (ex0) std::rethrow_exception(ex0);
    co_return std::move(r0);
  }
  co_return std::nullopt;
}

// Runs `task` for at most `limit`; nothing when the time ran out first.
template <class T>
Task<std::optional<T>> with_timeout(std::chrono::steady_clock::duration limit, Task<T> task) {
  auto ex = co_await asio::this_coro::executor;
  auto [order, ex0, r0, ex1] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, detail::wrap_optional(std::move(task)), asio::experimental::deferred),
          asio::co_spawn(ex, sleep(limit), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (ex0) std::rethrow_exception(ex0);
    co_return std::move(r0);
  }
  co_return std::nullopt;
}

// Waits for the first of several events and returns its position; the others are abandoned.
template <class... Events>
Task<std::size_t> first_of(Events... events) {
  static_assert(sizeof...(Events) >= 1);
  auto ex = co_await asio::this_coro::executor;
  auto result = co_await asio::experimental::make_parallel_group(
                    asio::co_spawn(ex, std::move(events), asio::experimental::deferred)...)
                    .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const std::size_t winner = std::get<0>(result)[0];
  std::exception_ptr error;
  std::size_t index = 0;
  std::apply(
      [&](const auto&, const auto&... errors) {
        ((index++ == winner ? (void)(error = errors) : (void)0), ...);
      },
      result);
  if (error) std::rethrow_exception(error);
  co_return winner;
}

}  // namespace ulmaren_lib::core::runtime
