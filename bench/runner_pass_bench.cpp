// The pipeline runner over an unchanged screen on the real X11 shell: the unchanged-frame pass
// (capture of the scanner region with the protected scanner on top, fingerprint, comparison, the final
// "pipeline-running" false) for a 1920x1080 region, the same pass when the X server reports no change
// in the region (no capture), and the CPU share of continuous mode idling there, both ways.
// Needs a screen taller than 1080 + the title bar, e.g.:
//   xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- scripts/gui-session build/release/bin/runner_pass_bench
#include <sys/resource.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "bench/shell_run.hpp"
#include "core/runtime/runtime.hpp"
#include "core_shell/app_manager/frame_fingerprint.hpp"
#include "core_shell/app_manager/pipeline_runner.hpp"
#include "core_shell/app_manager/results_emitter.hpp"
#include "core_shell/app_manager/settings_manager/settings_manager.hpp"
#include "core_shell/app_manager/window_manager/window_manager.hpp"

namespace {

using namespace ulmaren_lib::core_shell::app_manager;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Every run is a result with no text: the first pass emits it, the rest find the frame unchanged.
class EmptyPipeline final : public FramePipeline {
 public:
  ulmaren_lib::core::runtime::Task<ulmaren_lib::core::AppResult<GroupList>> run(
      const ulmaren_lib::core::CapturedFrame&, ulmaren_lib::core::pipeline::RunSettings,
      ulmaren_lib::core::runtime::CancellationToken, ulmaren_lib::core::pipeline::SharedRunningEmitter) override {
    ++runs;
    co_return GroupList{};
  }
  std::atomic<int> runs{0};
};

}  // namespace

int main() {
  const auto config = std::filesystem::temp_directory_path() / ("runner-pass-bench-" + std::to_string(getpid()));
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const int rc = bench::run_with_shell("runner_pass_bench", [](platform::App& app) {
    ulmaren_lib::core::runtime::Runtime runtime;
    auto settings = std::make_shared<settings_manager::SettingsManager>(app);
    auto windows = std::make_shared<window_manager::WindowManager>(app, settings->settings_receiver(), runtime);

    // The scanner's inner area: 1920 x (1080 + title bar) at the screen's top-left corner.
    auto scanner = app.get_window("Scanner");
    (void)scanner->show();
    (void)scanner->set_position({0, 0});
    (void)scanner->set_size({1920, 1080 + window_manager::kToolbarHeight});
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    windows->state_store().mark_scanner_ready();
    windows->state_store().mark_visible(window_manager::WindowKind::Scanner);  // a window shows the results
    const auto inner = scanner->inner_size();
    const auto position = scanner->inner_position();
    std::printf("scanner inner area %ux%u at %d,%d\n", inner ? inner->width : 0, inner ? inner->height : 0,
                position ? position->x : 0, position ? position->y : 0);

    auto emitter = std::make_shared<ResultsEmitter>(app);
    std::optional<Fingerprint> last;
    std::vector<double> capture_times, pass_times;
    for (int i = 0; i < 200; ++i) {
      const auto t0 = Clock::now();
      auto frame = windows->capture_scanner_region();
      const auto t1 = Clock::now();
      if (!frame) {
        std::fprintf(stderr, "capture failed: %s\n", frame.error().chain_text().c_str());
        return 1;
      }
      const Fingerprint fingerprint = frame_fingerprint(*frame, "en", "general", "openai", "", false);
      const bool unchanged = last == fingerprint;
      last = fingerprint;
      emitter->emit_pipeline_running(false);
      const auto t2 = Clock::now();
      if (i == 0) std::printf("frame %ux%u\n", frame->width, frame->height);
      if (i > 0 && !unchanged) std::printf("pass %d: frame changed\n", i);
      capture_times.push_back(ms(t1 - t0));
      pass_times.push_back(ms(t2 - t0));
    }
    // Where the capture's time goes: the shell's window and screen queries, and the pixels.
    std::vector<double> query_times, pixel_times;
    auto& facility = app.screen_capture();
    const auto screens = facility.screens();
    for (int i = 0; i < 100 && screens && !screens->empty(); ++i) {
      const auto t0 = Clock::now();
      (void)scanner->inner_size();
      (void)scanner->inner_position();
      (void)facility.screen_at(0, 0);
      const auto t1 = Clock::now();
      (void)facility.capture_area(screens->front(), 1, 34, 1920, 1080);
      query_times.push_back(ms(t1 - t0));
      pixel_times.push_back(ms(Clock::now() - t1));
    }
    std::ranges::sort(query_times);
    std::ranges::sort(pixel_times);
    if (!query_times.empty())
      std::printf("  of which window and screen queries: median %.2f ms; pixels: median %.2f ms\n", query_times[50],
                  pixel_times[50]);
    std::ranges::sort(capture_times);
    std::ranges::sort(pass_times);
    std::printf("capture of the scanner region: median %.2f ms, p90 %.2f ms\n", capture_times[100], capture_times[180]);
    std::printf("unchanged-frame pass: median %.2f ms, p90 %.2f ms (200 passes)\n", pass_times[100], pass_times[180]);

    // The pass that needs no pixels: the scanner's geometry, the X server's account of changes in the
    // region since the last capture, the fingerprint finished from the kept pixels, the final event.
    std::vector<double> known_times, check_times;
    int known_unchanged = 0;
    if (auto frame = windows->capture_scanner_region()) {
      const PixelsHash pixels(*frame);
      for (int i = 0; i < 200; ++i) {
        const auto t0 = Clock::now();
        const bool same = pixels.with_settings("en", "general", "openai", "", false) == last &&
                          runtime.block_on(windows->frame_unchanged());
        const auto t1 = Clock::now();
        emitter->emit_pipeline_running(false);
        known_times.push_back(ms(Clock::now() - t0));
        check_times.push_back(ms(t1 - t0));
        known_unchanged += same;
      }
      std::ranges::sort(known_times);
      std::ranges::sort(check_times);
      std::printf("pass over a region known unchanged (no capture): median %.3f ms, p90 %.3f ms; %d of 200 known\n"
                  "  of which the check (geometry queries, the X server's account): median %.3f ms\n",
                  known_times[100], known_times[180], known_unchanged, check_times[100]);
    }

    // The floor of a pass that sends its final event: that event alone, every 16 ms.
    {
      const double cpu0 = cpu_seconds();
      const auto wall0 = Clock::now();
      for (auto next = wall0; Clock::now() - wall0 < std::chrono::seconds(10);) {
        emitter->emit_pipeline_running(false);
        next += std::chrono::milliseconds(16);
        std::this_thread::sleep_until(next);
      }
      const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
      std::printf("\"pipeline-running\" false alone every 16 ms: %.1f %% of one core\n",
                  100.0 * (cpu_seconds() - cpu0) / wall);
    }

    // Continuous mode over the unchanged screen, with the frame source as it is and with one that
    // cannot tell changes (every pass captures).
    struct CapturingSource final : window_manager::FrameSource {
      explicit CapturingSource(std::shared_ptr<window_manager::WindowManager> manager) : windows(std::move(manager)) {}
      ulmaren_lib::core::runtime::Task<ulmaren_lib::core::AppResult<ulmaren_lib::core::CapturedFrame>> capture_frame()
          override {
        co_return windows->capture_scanner_region();
      }
      std::shared_ptr<window_manager::WindowManager> windows;
    };
    const std::pair<const char*, window_manager::SharedFrameSource> sources[] = {
        {"every pass captures", std::make_shared<CapturingSource>(windows)},
        {"capture only on reported changes", windows},
    };
    for (const auto& [name, source] : sources) {
      auto pipeline = std::make_shared<EmptyPipeline>();
      PipelineRunner runner(emitter, pipeline, source, settings->settings_receiver(), windows->window_states(), 0,
                            runtime);
      std::this_thread::sleep_for(std::chrono::seconds(1));  // the first pass emits its result
      const double cpu0 = cpu_seconds();
      const auto wall0 = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(10));
      const double cpu = cpu_seconds() - cpu0;
      const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
      std::printf("continuous mode idling, %s: %.1f %% of one core (process CPU %.2f s in %.2f s; pipeline runs %d)\n",
                  name, 100.0 * cpu / wall, cpu, wall, pipeline->runs.load());
      if (pipeline->runs.load() == 0) {
        std::fprintf(stderr, "the runner never ran: no figure\n");
        return 1;
      }
    }
    return 0;
  });
  std::filesystem::remove_all(config);
  return rc;
}
