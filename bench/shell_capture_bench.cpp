// Measures the desktop shell: program start to all five pages loaded, memory of the web views, and
// the capture of a 1920x1080 region with a protected window in it (content protection + RGBA).
// Run in an X session with a window manager, e.g.:
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- scripts/gui-session build/release/bin/shell_capture_bench
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/shell_run.hpp"

namespace {

// Proportional set size (kB) of every descendant process (the web and network processes).
long descendants_pss_kb(pid_t root, int* count) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, ppid
  if (DIR* dir = opendir("/proc")) {
    while (dirent* entry = readdir(dir)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid);
      parents.emplace_back(pid, ppid);
    }
    closedir(dir);
  }
  std::vector<pid_t> family{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, ppid] : parents)
      if (std::ranges::find(family, ppid) != family.end() && std::ranges::find(family, pid) == family.end()) {
        family.push_back(pid);
        grew = true;
      }
  }
  long total = 0;
  *count = 0;
  for (pid_t pid : family) {
    if (pid == root) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (rollup >> key) {
      if (key == "Pss:") {
        rollup >> value;
        total += value;
        ++*count;
        break;
      }
    }
  }
  return total;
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
