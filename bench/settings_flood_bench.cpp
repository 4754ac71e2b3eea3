// A page floods the core with settings changes: 10,000 set_translation_context calls within about a
// second from the Options page, against the real shell, the real command dispatcher and the settings
// manager. Measures what a page meets meanwhile: the round trip of its own calls (request_settings,
// timed inside the page from the call to its answer), from the flooding Options page and from the
// Results page, which shares the pages' web process (goal: every answer within 100 ms). Beside it: how
// long the shell's main thread takes to answer a window query, how long a script sent to a page takes,
// when the last call is answered, the memory of this process, and whether the settings file ends with
// the last value.
// Run in an X session with a window manager, e.g.:
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- scripts/gui-session build/release/bin/settings_flood_bench
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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
// The page is shown, as the user's Options page is while it changes settings: a hidden page's timers
// are held to one a second.
constexpr const char* kFlood = R"JS(
  window.__flood = { answered: 0, failed: 0, done: false };
  const start = performance.now();
  const ipc = window.__ULMAREN_IPC__;
  let batch = 0;
  const send = () => {
    for (let i = 0; i < 100; i++) {
      ipc.invoke("set_translation_context", { context: "flood " + (batch * 100 + i) })
        .then(() => window.__flood.answered++, () => window.__flood.failed++);
    }
    batch++;
    if (batch < 100) {
      setTimeout(send, Math.max(0, start + batch * 10 - performance.now()));
    } else {
      window.__flood.sendMs = performance.now() - start;
      window.__flood.done = true;
    }
  };
  send();
  return true;
)JS";

// A page's own calls while the burst runs: request_settings, one at a time, started at least 10 ms
// apart, each timed in the page from the call to its answer. Stops when __ping.stop is set.
constexpr const char* kPing = R"JS(
  window.__ping = { ms: [], failed: 0, stop: false };
  const ipc = window.__ULMAREN_IPC__;
  const ping = async () => {
    if (window.__ping.stop) return;
    const t0 = performance.now();
    try { await ipc.invoke("request_settings", {}); } catch (e) { window.__ping.failed++; }
    const took = performance.now() - t0;
    window.__ping.ms.push(took);
    setTimeout(ping, Math.max(0, 10 - took));
  };
  ping();
  return true;
)JS";
constexpr const char* kPingPages[] = {"Options", "Results"};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// CPU time (user + system) of a process or thread from its /proc stat file, in milliseconds.
double stat_cpu_ms(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto end_of_name = text.rfind(')');
  if (end_of_name == std::string::npos) return 0;
  std::istringstream fields(text.substr(end_of_name + 2));
  std::string field;
  double ticks = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The pages' web processes: our children named WebKitWebProcess.
std::vector<std::filesystem::path> web_process_stats() {
  std::vector<std::filesystem::path> stats;
  const std::string parent = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto end_of_name = text.rfind(')');
    if (text.find("(WebKitWebProces") == std::string::npos || end_of_name == std::string::npos) continue;
    std::istringstream fields(text.substr(end_of_name + 2));
    std::string state, ppid;
    if (fields >> state >> ppid && ppid == parent) stats.push_back(entry.path() / "stat");
  }
  return stats;
}

double total_cpu_ms(const std::vector<std::filesystem::path>& stats) {
  double total = 0;
  for (const auto& stat : stats) total += stat_cpu_ms(stat);
  return total;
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
    // Shown, as they are when the user changes settings and reads results: timers of a hidden page
    // would be held to one a second.
    for (const char* page : kPingPages)
      if (auto window = app.get_window(page); !window || !window->show()) {
        std::fprintf(stderr, "cannot show %s\n", page);
        rc = 1;
        return;
      }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // drawn
    const long rss_before = rss_kib();
    // The machine's load when the burst starts: the figures mean little without it.
    const std::string load = bench::load_average();
    long rss_peak = rss_before;

    for (const char* page : kPingPages)
      if (!platform::gtk::evaluate_in_page(app, page, kPing)) {
        std::fprintf(stderr, "cannot start the page's calls in %s\n", page);
        rc = 1;
        return;
      }
    // CPU time of the shell's main thread (the thread that runs the event loop) and of the pages' web
    // process over the burst: figures the machine's load changes less than the waits.
    const auto main_thread_stat = std::filesystem::path("/proc/self/task") / std::to_string(::getpid()) / "stat";
    const auto web_stats = web_process_stats();
    const double main_cpu_before = stat_cpu_ms(main_thread_stat);
    const double web_cpu_before = total_cpu_ms(web_stats);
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
    const double main_cpu = stat_cpu_ms(main_thread_stat) - main_cpu_before;
    const double web_cpu = total_cpu_ms(web_stats) - web_cpu_before;
    // The pages' own calls, from the start of the burst to its last answer.
    std::vector<std::pair<std::string, std::vector<double>>> calls;
    for (const char* page : kPingPages) {
      auto pings = platform::gtk::evaluate_in_page(
          app, page, "window.__ping.stop = true; return { ms: window.__ping.ms, failed: window.__ping.failed };",
          std::chrono::seconds(60));
      std::vector<double> round_trips;
      if (pings && pings->is_object()) {
        round_trips = pings->value("ms", std::vector<double>{});
        if (pings->value("failed", 0) > 0) {
          std::fprintf(stderr, "%d calls from %s failed\n", pings->value("failed", 0), page);
          rc = 1;
        }
      }
      calls.emplace_back(page, std::move(round_trips));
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
    std::printf("script sent to the Options page answered (%zu probes): median %.1f ms, max %.1f ms\n", page_ms.size(),
                percentile(page_ms, 0.5), page_ms.empty() ? 0.0 : *std::ranges::max_element(page_ms));
    for (const auto& [page, round_trips] : calls) {
      if (round_trips.empty()) {
        std::printf("%s page's own request_settings calls: none answered\n", page.c_str());
        rc = 1;
        continue;
      }
      const double bounds[] = {5, 10, 25, 50, 100, 250};
      std::size_t counts[std::size(bounds) + 1] = {};
      for (const double t : round_trips)
        ++counts[static_cast<std::size_t>(std::ranges::upper_bound(bounds, t) - std::begin(bounds))];
      std::printf("%s page's own request_settings calls (%zu): median %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms, "
                  "100 ms or more: %zu\n",
                  page.c_str(), round_trips.size(), percentile(round_trips, 0.5), percentile(round_trips, 0.9),
                  percentile(round_trips, 0.99), *std::ranges::max_element(round_trips), counts[5] + counts[6]);
      std::printf("  distribution: <5 ms %zu, 5-10 %zu, 10-25 %zu, 25-50 %zu, 50-100 %zu, 100-250 %zu, >=250 %zu\n",
                  counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], counts[6]);
    }
    std::printf("CPU time from the start to the last answer: shell main thread %.0f ms, pages' web process %.0f ms "
                "(%zu process)\n", main_cpu, web_cpu, web_stats.size());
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
