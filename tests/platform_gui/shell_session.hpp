#pragma once
// Helpers for tests of the real shell: start it with the application configuration, drive it from a
// second thread while the main thread runs the event loop, evaluate script in pages, take screenshots.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app-config/app_context.hpp"
#include "platform/gtk/gtk_app.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace platform::gui_test {

using namespace std::chrono_literals;

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Starts the shell, waits for the five pages, runs `driver` on its own thread while the main thread
// runs the event loop, and ends the loop when the driver returns.
inline void run_shell(gtk::Options options, const std::function<void(App&)>& driver) {
  auto created = gtk::create_app(ulmaren_lib::app_config::build_app_context(), std::move(options));
  ASSERT_TRUE(created) << created.error().message;
  ASSERT_NE(*created, nullptr);
  App& app = **created;
  std::atomic<int> pages_loaded{0};
  for (auto& window : app.windows())
    window->on_event([&](WindowEvent& e) {
      if (e.kind() == WindowEventKind::PageLoaded) pages_loaded.fetch_add(1);
    });
  std::thread driver_thread([&] {
    if (wait_until([&] { return pages_loaded.load() >= 5; }, 30s)) driver(app);
    else ADD_FAILURE() << "the pages did not finish loading";
    app.exit(0);
  });
  EXPECT_EQ(app.run(), 0);
  driver_thread.join();
  created->reset();
}

inline nlohmann::json eval(App& app, const char* label, const std::string& body) {
  auto result = gtk::evaluate_in_page(app, label, body);
  if (!result) return nlohmann::json{{"error", result.error().message}};
  return *result;
}

// Runs an xdotool command line; true when it succeeded.
inline bool xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()) == 0; }

// Saves the whole screen as a PNG in the temp folder; returns its path.
inline std::string screenshot(App& app, const std::string& name) {
  auto screens = app.screen_capture().screens();
  if (!screens || screens->empty()) return "(no screen)";
  auto shot = app.screen_capture().capture_area(screens->front(), 0, 0, screens->front().width, screens->front().height);
  if (!shot) return "(capture failed: " + shot.error().message + ")";
  const auto path = (std::filesystem::temp_directory_path() / (name + ".png")).string();
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(shot->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(shot->width), static_cast<int>(shot->height),
                                               static_cast<int>(shot->width * 4), nullptr, nullptr);
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  std::printf("screenshot: %s\n", path.c_str());
  return path;
}

}  // namespace platform::gui_test
