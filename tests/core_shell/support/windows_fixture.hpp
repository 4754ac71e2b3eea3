#pragma once
// The settings manager and window manager on the headless shell, with a run time for the listener.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "core_shell/app_manager/settings_manager/settings_manager.hpp"
#include "core_shell/app_manager/window_manager/window_manager.hpp"
#include "core_shell/support/shell_fixture.hpp"

namespace core_shell_test {

namespace sm = ulmaren_lib::core_shell::app_manager::settings_manager;
namespace wm = ulmaren_lib::core_shell::app_manager::window_manager;

// Polls until `done` holds (the listener works in its own task); false after a generous limit.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The calls made so far whose text starts with `prefix` ("Scanner." ...), queries left out.
inline std::vector<std::string> changes(const platform::headless::HeadlessApp& app, std::string_view prefix = "") {
  static constexpr std::string_view kQueries[] = {".scale_factor", ".outer_size", ".inner_size", ".outer_position",
                                                  ".inner_position", ".is_visible", ".is_fullscreen", ".title"};
  std::vector<std::string> out;
  for (const auto& call : app.calls()) {
    if (!call.starts_with(prefix)) continue;
    bool query = call == "cursor_position" || call == "available_monitors";
    for (const auto q : kQueries) query = query || call.ends_with(q);
    if (!query) out.push_back(call);
  }
  return out;
}

// First base: the run time outlives the application, whose windows' handlers keep the managers (and
// so the settings channel the listener waits on) alive until the application goes.
struct RuntimeHolder {
  ulmaren_lib::core::runtime::Runtime runtime;
};

class WindowsFixture : public RuntimeHolder, public ShellFixture {
 protected:
  ~WindowsFixture() override {
    // Lets the listener finish what it was given before the managers and the application go.
    runtime.block_on([]() -> ulmaren_lib::core::runtime::Task<void> { co_return; }());
  }

  // Builds the two managers, as the application does at start-up (after any test set-up of files).
  void start() {
    settings = std::make_shared<sm::SettingsManager>(app);
    windows = std::make_shared<wm::WindowManager>(app, settings->settings_receiver(), runtime);
  }

  std::shared_ptr<sm::SettingsManager> settings;
  std::shared_ptr<wm::WindowManager> windows;
};

}  // namespace core_shell_test
