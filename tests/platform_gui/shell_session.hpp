#pragma once
// Helpers for tests of the real shell: start it with the application configuration, drive it from a
// second thread while the main thread runs the event loop, evaluate script in pages, take screenshots.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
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

// The options every test starts the shell with: no single-instance check, storage in memory.
inline gtk::Options test_options(std::string program = "platform_gui_tests") {
  return gtk::Options{{std::move(program)}, {}, {}};
}

// Creates the shell with the application configuration; nullptr, as a test failure, when it cannot.
inline std::unique_ptr<App> create_shell(gtk::Options options = test_options()) {
  auto created = gtk::create_app(ulmaren_lib::app_config::build_app_context(), std::move(options));
  EXPECT_TRUE(created) << created.error().message;
  if (!created) return nullptr;
  EXPECT_NE(*created, nullptr) << "another instance took the launch";
  return std::move(*created);
}

// Counts the windows' PageLoaded events from the moment it is made.
class PageLoads {
 public:
  explicit PageLoads(App& app) : windows_(app.windows().size()) {
    for (auto& window : app.windows())
      window->on_event([loaded = loaded_](WindowEvent& e) {
        if (e.kind() == WindowEventKind::PageLoaded) loaded->fetch_add(1);
      });
  }
  [[nodiscard]] int count() const { return loaded_->load(); }
  // Waits until every window's page has loaded.
  [[nodiscard]] bool wait_for_all(std::chrono::milliseconds limit = 30s) const {
    return wait_until([&] { return loaded_->load() >= static_cast<int>(windows_); }, limit);
  }

 private:
  std::size_t windows_;
  std::shared_ptr<std::atomic<int>> loaded_ = std::make_shared<std::atomic<int>>(0);
};

// What ends the event loop once the driver has returned.
enum class LoopEnd : std::uint8_t {
  AfterDriver,  // ended with code 0 as soon as the driver returns
  ByTheShell,   // the driver made the shell end it; should it still run 15 s later, it is ended with code 3
};

// Runs `driver` on its own thread while this thread runs the event loop; returns the loop's exit code.
inline int run_loop(App& app, const std::function<void()>& driver, LoopEnd end) {
  std::atomic<bool> loop_done{false};
  std::thread driver_thread([&] {
    driver();
    if (end == LoopEnd::AfterDriver) app.exit(0);
    else if (!wait_until([&] { return loop_done.load(); }, 15s)) app.exit(3);
  });
  const int code = app.run();
  loop_done = true;
  driver_thread.join();
  return code;
}

// Starts the shell, waits for every page, runs `driver` on its own thread while the main thread runs
// the event loop, and ends the loop when the driver returns.
inline void run_shell(gtk::Options options, const std::function<void(App&)>& driver) {
  const auto started = std::chrono::steady_clock::now();
  auto app = create_shell(std::move(options));
  if (!app) return;
  const PageLoads pages(*app);
  const int code = run_loop(
      *app,
      [&] {
        if (!pages.wait_for_all()) {
          ADD_FAILURE() << "the pages did not finish loading";
          return;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::printf("start to every page loaded: %lld ms\n", static_cast<long long>(ms.count()));
        driver(*app);
      },
      LoopEnd::AfterDriver);
  EXPECT_EQ(code, 0);
}

inline nlohmann::json eval(App& app, const char* label, const std::string& body) {
  auto result = gtk::evaluate_in_page(app, label, body);
  if (!result) return nlohmann::json{{"error", result.error().message}};
  return *result;
}

// Runs `work` on the shell's main thread, as commands and shortcuts run, and waits for it.
inline void on_main(App& app, std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  app.run_on_main_thread([done, work = std::move(work)] {
    work();
    done->set_value();
  });
  finished.wait();
}

// Runs an xdotool command line; true when it succeeded.
inline bool xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()) == 0; }

// Saves `image` as <name>.png in the temp folder and says where; returns the path.
inline std::string save_png(const RgbaImage& image, const std::string& name) {
  const auto path = (std::filesystem::temp_directory_path() / (name + ".png")).string();
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(image.width), static_cast<int>(image.height),
                                               static_cast<int>(image.width * 4), nullptr, nullptr);
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  std::printf("screenshot: %s\n", path.c_str());
  return path;
}

// Saves the whole first screen as <name>.png in the temp folder, once the views have painted what
// was just shown.
inline void screenshot(App& app, const std::string& name) {
  std::this_thread::sleep_for(700ms);  // the web view paints a newly shown window a little later
  auto screens = app.screen_capture().screens();
  ASSERT_TRUE(screens && !screens->empty());
  const auto& screen = screens->front();
  auto shot = app.screen_capture().capture_area(screen, 0, 0, screen.width, screen.height);
  ASSERT_TRUE(shot) << shot.error().message;
  save_png(*shot, name);
}

}  // namespace platform::gui_test
