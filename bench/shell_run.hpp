#pragma once
// The real desktop shell for measuring programs: started with the application configuration, driven
// from a second thread once every page has loaded while the main thread runs the event loop.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app-config/app_context.hpp"
#include "platform/gtk/gtk_app.hpp"

namespace bench {

// Counts the windows whose page has loaded; call before the event loop runs.
inline std::shared_ptr<std::atomic<std::size_t>> count_loaded_pages(platform::App& app) {
  auto loaded = std::make_shared<std::atomic<std::size_t>>(0);
  for (auto& w : app.windows())
    w->on_event([loaded](platform::WindowEvent& e) {
      if (e.kind() == platform::WindowEventKind::PageLoaded) loaded->fetch_add(1);
    });
  return loaded;
}

// Starts the shell as `program`, waits until every window's page has loaded, runs `driver` on its own
// thread and ends the event loop with the code the driver returns. Returns that code, or 1 when the
// shell does not start.
inline int run_with_shell(const std::string& program, const std::function<int(platform::App&)>& driver) {
  auto created = platform::gtk::create_app(ulmaren_lib::app_config::build_app_context(),
                                           platform::gtk::Options{{program}, {}, {}});
  if (!created || !*created) {
    std::fprintf(stderr, "cannot start the shell: %s\n", created ? "another instance" : created.error().message.c_str());
    return 1;
  }
  platform::App& app = **created;
  const auto windows = app.windows().size();
  const auto loaded = count_loaded_pages(app);
  int rc = 0;
  std::thread driver_thread([&] {
    while (loaded->load() < windows) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rc = driver(app);
    app.exit(rc);
  });
  app.run();
  driver_thread.join();
  return rc;
}

}  // namespace bench
