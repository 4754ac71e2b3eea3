// A page floods the core with settings changes: 10,000 set_translation_context calls within about a
// second from the Options page, against the real shell, the real command dispatcher and the settings
// manager. Measures how long the shell's main thread takes to answer a window query meanwhile (goal:
// within 100 ms throughout), how long a page takes to answer, when the last call is answered, the
// memory of this process, and whether the settings file ends with the last value.
// Run in an X session with a window manager, e.g.:
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- scripts/gui-session build/release/bin/settings_flood_bench
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app-config/app_context.hpp"
#include "bench/machine_load.hpp"
#include "bench/shell_run.hpp"
#include "core_shell/app_manager/app_manager.hpp"
#include "core_shell/app_manager/settings_manager/settings_store.hpp"
#include "core_shell/commands/invoke_handler.hpp"
#include "platform/gtk/gtk_app.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ulmaren_lib::core_shell::app_manager::AppManager;

constexpr int kCalls = 10'000;

// Sends kCalls changes in 100 batches 10 ms apart, without waiting for the answers, and counts them.
// The pause between batches yields through a message channel, not a timer: WebKit holds the timers of
// a hidden page to one a second, which would spread the burst over 100 s instead of one.
constexpr const char* kFlood = R"JS(
  window.__flood = { answered: 0, failed: 0, done: false };
  const start = performance.now();
  const channel = new MessageChannel();
  const yieldTurn = () => new Promise((resolve) => { channel.port1.onmessage = resolve; channel.port2.postMessage(0); });
  (async () => {
    const ipc = window.__ULMAREN_IPC__;
    for (let batch = 0; batch < 100; batch++) {
      while (performance.now() - start < batch * 10) await yieldTurn();
      for (let i = 0; i < 100; i++) {
        ipc.invoke("set_translation_context", { context: "flood " + (batch * 100 + i) })
          .then(() => window.__flood.answered++, () => window.__flood.failed++);
      }
    }
    window.__flood.sendMs = performance.now() - start;
    window.__flood.done = true;
  })();
  return true;
)JS";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main() {
  // A settings folder of its own: the bench never touches the user's settings.
  char config[] = "/tmp/ulmaren-flood-XXXXXX";
  if (::mkdtemp(config) == nullptr) return 1;
  ::setenv("XDG_CONFIG_HOME", config, 1);

  auto created = platform::gtk::create_app(ulmaren_lib::app_config::build_app_context(),
                                           platform::gtk::Options{{"settings_flood_bench"}, {}, {}});
  if (!created || !*created) {
    std::fprintf(stderr, "cannot start the shell\n");
    return 1;
  }
  platform::App& app = **created;
  app.set_command_handler([&app](platform::CommandCall call) {
    return ulmaren_lib::core_shell::commands::invoke_handler(app, std::move(call));
  });
  auto manager = std::make_shared<AppManager>(app, std::filesystem::path(ULMAREN_MODELS_DIR));
  app.manage<AppManager>(manager);

  const auto windows = app.windows().size();
  const auto loaded = bench::count_loaded_pages(app);

  int rc = 0;
  std::thread driver([&] {
    while (loaded->load() < windows) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the pages' own start-up calls settle
    const long rss_before = rss_kib();
    // The machine's load when the burst starts: the figures mean little without it.
    const std::string load = bench::load_average();
    long rss_peak = rss_before;

    const auto start = Clock::now();
    if (!platform::gtk::evaluate_in_page(app, "Options", kFlood)) {
      std::fprintf(stderr, "cannot start the flood\n");
      rc = 1;
      return;
    }
    // Until every call is answered: a window query every 10 ms (answered by the main thread), and the
    // Options page's count every 100 ms (answered by the page).
    std::vector<double> window_ms;
    std::vector<double> page_ms;
    nlohmann::json flood = nlohmann::json::object();
    double all_answered_ms = 0;
    auto next_page = Clock::now();
    for (;;) {
      const auto t0 = Clock::now();
      (void)app.get_window("Options")->is_visible();
      window_ms.push_back(ms(Clock::now() - t0));
      rss_peak = std::max(rss_peak, rss_kib());
      if (Clock::now() >= next_page) {
        const auto p0 = Clock::now();
        auto state = platform::gtk::evaluate_in_page(app, "Options", "return window.__flood;", std::chrono::seconds(60));
        page_ms.push_back(ms(Clock::now() - p0));
        next_page = Clock::now() + std::chrono::milliseconds(100);
        if (state && state->is_object()) flood = *state;
        if (flood.value("answered", 0) + flood.value("failed", 0) >= kCalls) {
          all_answered_ms = ms(Clock::now() - start);
          break;
        }
        if (Clock::now() - start > std::chrono::seconds(300)) {
          std::fprintf(stderr, "not all calls were answered within 300 s\n");
          rc = 1;
          break;
        }
      }
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10));
    }
    manager->settings_manager()->flush_saves();
    const auto saved = ulmaren_lib::core_shell::app_manager::settings_manager::read_settings_file(
        std::filesystem::path(config) / "com.dalvet.ulmaren" / "settings.json");
    const bool last_on_disk = saved.translation_context == "flood " + std::to_string(kCalls - 1);

    std::printf("machine load (1, 5, 15 min) at the start: %s on %u cores\n", load.c_str(),
                std::thread::hardware_concurrency());
    std::printf("%d set_translation_context calls from the Options page, sent in %.0f ms\n", kCalls,
                flood.contains("sendMs") ? flood["sendMs"].get<double>() : -1.0);
    std::printf("answered: %d, refused: %d; the last answer %.0f ms after the start\n", flood.value("answered", 0),
                flood.value("failed", 0), all_answered_ms);
    std::printf("window query answered by the main thread (%zu probes): median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                window_ms.size(), percentile(window_ms, 0.5), percentile(window_ms, 0.99),
                *std::ranges::max_element(window_ms));
    std::printf("Options page answering (%zu probes): median %.1f ms, max %.1f ms\n", page_ms.size(),
                percentile(page_ms, 0.5), page_ms.empty() ? 0.0 : *std::ranges::max_element(page_ms));
    std::printf("shell process RSS: %.1f MB before, %.1f MB at most, %.1f MB after\n", rss_before / 1024.0,
                rss_peak / 1024.0, rss_kib() / 1024.0);
    std::printf("settings file holds the last value: %s\n", last_on_disk ? "yes" : "NO");
    if (!last_on_disk) rc = 1;
  });
  std::thread stopper([&] {
    driver.join();
    app.exit(rc);
  });
  app.run();
  stopper.join();
  app.manage<AppManager>(nullptr);
  manager.reset();
  std::error_code ignored;
  std::filesystem::remove_all(config, ignored);
  return rc;
}
