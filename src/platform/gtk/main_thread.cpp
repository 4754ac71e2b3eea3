/*
 * Moves each function to the heap so that it can cross GLib's C callbacks as a plain pointer, run
 * once and then be deleted by the destroy notify.
 */
#include "platform/gtk/main_thread.hpp"

#include <glib.h>

namespace platform::gtk {

void post_to_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Needed inline as well: GLib repeats a direct call until it returns this.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void post_to_main_later(std::function<void()> work, std::chrono::milliseconds delay) {
  auto* boxed = new std::function<void()>(std::move(work));
  const auto run = [](gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  };
  const auto release = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
  // Zero and negative delays take the idle source, so the unsigned cast below sees only positive
  // counts; even zero waits for a later iteration.
  if (delay.count() <= 0) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run, boxed, release);
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run, boxed, release);
  }
}

}  // namespace platform::gtk
