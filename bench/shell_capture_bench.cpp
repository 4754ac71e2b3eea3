// Measures the desktop shell: program start to all five pages loaded, memory of the web views, and
// the capture of a 1920x1080 region with a protected window in it (content protection + RGBA).
// Run in an X session with a window manager, e.g.:
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- scripts/gui-session build/release/bin/shell_capture_bench
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_memory.hpp"
#include "bench/shell_run.hpp"

namespace {

// Proportional set size (kB) of every descendant process (the web and network processes).
long descendants_pss_kb(pid_t root, int* count) {
  double total = 0;
  *count = 0;
  for (const int pid : bench::process_tree(root)) {
    if (pid == root) continue;
    if (const auto kib = bench::pss_kib(pid)) {
      total += *kib;
      ++*count;
    }
  }
  return static_cast<long>(total);
}

}  // namespace

int main() {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  return bench::run_with_shell("shell_capture_bench", [&](platform::App& app) {
    const double ready_ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
    std::printf("start to five pages loaded: %.0f ms\n", ready_ms);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int processes = 0;
    const long pss = descendants_pss_kb(getpid(), &processes);
    std::printf("web views: %d helper processes, %.1f MB PSS in total\n", processes, pss / 1024.0);

    auto scanner = app.get_window("Scanner");
    (void)scanner->set_position({600, 300});
    (void)scanner->set_size({700, 500});
    (void)scanner->show();
    (void)scanner->set_content_protected(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto screens = app.screen_capture().screens();
    if (!screens || screens->empty()) return 1;
    const auto screen = screens->front();
    int rc = 0;
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
      const auto t0 = clock::now();
      auto image = app.screen_capture().capture_area(screen, 0, 0, 1920, 1080);
      times.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
      if (!image || image->rgba.size() != 1920u * 1080u * 4u) {
        std::fprintf(stderr, "capture failed\n");
        rc = 1;
        break;
      }
    }
    std::ranges::sort(times);
    if (!times.empty())
      std::printf("capture 1920x1080 with a protected 700x500 window, RGBA: median %.2f ms, p90 %.2f ms (%zu runs)\n",
                  times[times.size() / 2], times[times.size() * 9 / 10], times.size());
    return rc;
  });
}
