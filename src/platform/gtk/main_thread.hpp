#pragma once
// Work handed to the shell's main thread, the one that runs the GLib main context and so the event
// loop: every GTK and WebKit call is made there. No GTK header leaks.
#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "platform/app.hpp"

namespace platform::gtk {

// How long a call from another thread waits for the main thread before it gives up.
inline constexpr auto kMainThreadTimeout = std::chrono::seconds(10);

// Runs a function on the GLib main context (inline when already there).
void post_to_main(std::function<void()> work);
// Runs a function on the GLib main context in a later iteration, never inline, after `delay`.
void post_to_main_later(std::function<void()> work, std::chrono::milliseconds delay);

// Runs `work` on the main thread of `app` and waits for its result; directly when called there.
template <class T>
Result<T> call_on_main(const App& app, std::function<Result<T>()> work) {
  if (app.on_main_thread()) return work();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  post_to_main([promise, work = std::move(work)] { promise->set_value(work()); });
  if (future.wait_for(kMainThreadTimeout) != std::future_status::ready) return error("the main thread did not answer");
  return future.get();
}

}  // namespace platform::gtk
