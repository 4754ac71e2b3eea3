#pragma once
// Wake-up list for coroutines waiting on a condition that another thread makes true.
//
// A waiter is a timer that never expires on its own; waking it cancels the timer. The cancel is
// posted to the timer's executor, so it runs after the waiting coroutine has suspended on the
// timer: coroutines of the run time all run on its one event thread. The waiter checks its
// condition and registers under the owner's lock, which is what keeps a wake-up from being lost.
#include <asio/steady_timer.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <memory>
#include <vector>

namespace ulmaren_lib::core::runtime::detail {

using Waiter = std::shared_ptr<asio::steady_timer>;

class WaitList {
 public:
  // Call with the owner's lock held.
  void add(Waiter waiter) { waiters_.push_back(std::move(waiter)); }
  void remove(const Waiter& waiter) {
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
  }
  // Call with the owner's lock held; the wake-ups run later on the waiters' executors.
  void wake_all() {
    for (auto& waiter : waiters_) {
      asio::post(waiter->get_executor(), [waiter] { waiter->cancel(); });
    }
    waiters_.clear();
  }

 private:
  std::vector<Waiter> waiters_;
};

}  // namespace ulmaren_lib::core::runtime::detail
