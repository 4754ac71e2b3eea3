#include "core/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>

#include "core/runtime/watch.hpp"

namespace {

using namespace std::chrono_literals;
using ulmaren_lib::core::runtime::CancellationToken;
using ulmaren_lib::core::runtime::Runtime;
using ulmaren_lib::core::runtime::Task;
using ulmaren_lib::core::runtime::WatchChannel;
namespace rt = ulmaren_lib::core::runtime;

Task<int> value_after(std::chrono::milliseconds delay, int value) {
  co_await rt::sleep(delay);
  co_return value;
}

Task<void> never() {
  CancellationToken token;
  co_await token.cancelled();
}

TEST(Runtime, BlockingWorkReturnsItsValueOnThePool) {
  Runtime runtime;
  const auto result = runtime.block_on([]() -> Task<std::string> {
    const auto event_thread = std::this_thread::get_id();
    auto worker = co_await rt::run_blocking([](CancellationToken) { return std::this_thread::get_id(); });
    EXPECT_NE(worker, event_thread);
    EXPECT_EQ(std::this_thread::get_id(), event_thread);  // resumed on the event thread
    co_return co_await rt::run_blocking([](CancellationToken) { return std::string("done"); });
  }());
  EXPECT_EQ(result, "done");
}

TEST(Runtime, CancellationAbandonsBlockingWorkAndSignalsIt) {
  std::optional<Runtime> runtime(std::in_place);
  std::atomic<bool> saw_abandon{false};
  std::latch started(1);
  std::latch release(1);
  CancellationToken run;
  const auto outcome = runtime->block_on([&]() -> Task<std::optional<int>> {
    auto work = rt::run_blocking([&](CancellationToken abandon) {
      started.count_down();
      release.wait();  // held until the test has seen the abandoned result
      saw_abandon = abandon.is_cancelled();
      return 7;
    });
    // No captures: the spawned task outlives this expression.
    rt::Runtime::current()->spawn([](std::latch& begun, CancellationToken token) -> Task<void> {
      co_await rt::run_blocking([&begun](CancellationToken) {
        begun.wait();
        return 0;
      });
      token.cancel();
    }(started, run));
    co_return co_await rt::until_cancelled(run, std::move(work));
  }());
  // The wait ended while the work was still blocked: nothing came back.
  EXPECT_FALSE(outcome.has_value());
  release.count_down();
  // The destructor joins the pool; the work saw that it was abandoned.
  runtime.reset();
  EXPECT_TRUE(saw_abandon);
}

TEST(Runtime, RacesAndTimeouts) {
  Runtime runtime;
  runtime.block_on([]() -> Task<void> {
    // The operation wins against a token that is never cancelled.
    CancellationToken idle;
    auto won = co_await rt::until_cancelled(idle, value_after(1ms, 5));
    EXPECT_EQ(won, std::optional<int>(5));
    // A token cancelled before the race wins it.
    CancellationToken done;
    done.cancel();
    EXPECT_FALSE((co_await rt::until_cancelled(done, value_after(10'000ms, 1))).has_value());
    // Time-outs.
    EXPECT_EQ(co_await rt::with_timeout(10'000ms, value_after(0ms, 3)), std::optional<int>(3));
    EXPECT_FALSE((co_await rt::with_timeout(1ms, value_after(10'000ms, 3))).has_value());
    // First of several events.
    EXPECT_EQ(co_await rt::first_of(never(), rt::sleep(1ms), never()), 1u);
  }());
}

TEST(Runtime, CancellationTokenWakesEveryWaiterAndCopiesShareState) {
  Runtime runtime;
  CancellationToken token;
  CancellationToken copy = token;
  std::atomic<int> woken{0};
  for (int i = 0; i < 3; ++i) {
    runtime.spawn([](CancellationToken t, std::atomic<int>& n) -> Task<void> {
      co_await t.cancelled();
      ++n;
    }(token, woken));
  }
  EXPECT_FALSE(token.is_cancelled());
  copy.cancel();
  EXPECT_TRUE(token.is_cancelled());
  // A late waiter returns at once.
  runtime.block_on(token.cancelled());
  runtime.block_on([&]() -> Task<void> {
    while (woken.load() < 3) co_await rt::sleep(1ms);
  }());
  EXPECT_EQ(woken.load(), 3);
}

TEST(Watch, ReceiversSeeEveryVersionAndNoWakeUpIsLost) {
  Runtime runtime;
  WatchChannel<int> channel(0);
  auto receiver = channel.subscribe();
  EXPECT_FALSE(receiver.has_changed());
  channel.send(1);
  auto copy = receiver;  // copies keep the seen version
  EXPECT_TRUE(copy.has_changed());
  EXPECT_EQ(copy.borrow_and_update(), 1);
  EXPECT_FALSE(copy.has_changed());
  EXPECT_TRUE(receiver.has_changed());

  // Many changes from another thread, each waited for: a receiver that sees a value never misses a
  // later one.
  constexpr int kRounds = 200;
  std::atomic<int> last_seen{0};
  std::thread sender([&] {
    for (int i = 2; i <= kRounds; ++i) {
      channel.send_modify([&](int& v) { v = i; });
      while (last_seen.load() < i) std::this_thread::yield();
    }
  });
  runtime.block_on([&]() -> Task<void> {
    while (last_seen.load() < kRounds) {
      EXPECT_TRUE(co_await receiver.changed());
      last_seen = receiver.borrow();
    }
  }());
  sender.join();
  EXPECT_EQ(channel.version(), static_cast<std::uint64_t>(kRounds));
  EXPECT_FALSE(channel.send_if_modified([](int&) { return false; }));
  EXPECT_FALSE(receiver.has_changed());
}

TEST(Watch, ClosedChannelEndsTheWait) {
  Runtime runtime;
  auto channel = std::make_unique<WatchChannel<std::string>>("a");
  auto receiver = channel->subscribe();
  std::latch waiting(1);
  std::thread closer([&] {
    waiting.wait();
    channel.reset();
  });
  const bool changed = runtime.block_on([&]() -> Task<bool> {
    waiting.count_down();
    co_return co_await receiver.changed();
  }());
  closer.join();
  EXPECT_FALSE(changed);
  EXPECT_EQ(receiver.borrow(), "a");
}

TEST(Watch, WaitIsAbandonedByARace) {
  Runtime runtime;
  WatchChannel<int> channel(0);
  auto receiver = channel.subscribe();
  const auto index = runtime.block_on([&]() -> Task<std::size_t> {
    co_return co_await rt::first_of(
        [&]() -> Task<void> { co_await receiver.changed(); }(), rt::sleep(1ms));
  }());
  EXPECT_EQ(index, 1u);
  channel.send(3);  // nobody waits any more; nothing breaks
  EXPECT_TRUE(receiver.has_changed());
}

}  // namespace
