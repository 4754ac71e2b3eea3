// A 2-second drag of the scanner in continuous mode, with the real OCR models: every 16 ms the region
// under the scanner changes and the move cancels the running iteration (as the scanner's move events
// do). Reports the recognitions started during the drag, how many still run when it ends, and the
// time from its end to the next result, next to the time of one recognition on its own.
// Translation is off (DISABLE_TRANSLATION), so a result is OCR plus grouping.
//   build/release/bin/scanner_drag_bench
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/test_data.hpp"
#include "core/ocr/vornocr_engine.hpp"
#include "core/runtime/watch.hpp"
#include "core_shell/app_manager/pipeline_runner.hpp"
#include "core_shell/app_manager/results_emitter.hpp"
#include "core_shell/app_manager/window_manager/window_state_store.hpp"
#include "platform/headless/headless_app.hpp"

namespace {

using namespace ulmaren_lib;
using namespace ulmaren_lib::core_shell::app_manager;
using Clock = std::chrono::steady_clock;
using core::ocr::vorn_ocr::OcrEngine;
using core::ocr::vorn_ocr::OcrRegion;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Counts recognitions: started, running now.
struct OcrCounter {
  std::atomic<int> started{0};
  std::atomic<int> running{0};
};

class CountingEngine final : public OcrEngine {
 public:
  CountingEngine(core::ocr::vorn_ocr::SharedOcrEngine inner, OcrCounter& counter)
      : inner_(std::move(inner)), counter_(counter) {}
  core::AppResult<std::vector<OcrRegion>> predict(base::RgbImage image) const override {
    ++counter_.started;
    ++counter_.running;
    auto result = inner_->predict(std::move(image));
    --counter_.running;
    return result;
  }

 private:
  core::ocr::vorn_ocr::SharedOcrEngine inner_;
  OcrCounter& counter_;
};

// A page of text seen through a 1280x360 window that the drag moves down by 2 rows per step.
class DraggedRegion final : public window_manager::FrameSource {
 public:
  DraggedRegion() {
    std::vector<test_support::TextLine> lines;
    for (int i = 0; i < 24; ++i)
      lines.push_back({"Line " + std::to_string(i) + " of the page under the scanner, read again after the drag",
                       20, 40 + i * 40, 24});
    page_ = test_support::to_rgba(test_support::render_text(1280, 1000, lines).image);
  }
  core::runtime::Task<core::AppResult<core::CapturedFrame>> capture_frame() override {
    const int offset = offset_.load();
    core::CapturedFrame frame{{}, 1280, 360};
    const auto begin = page_.begin() + static_cast<std::ptrdiff_t>(offset) * 1280 * 4;
    frame.rgba.assign(begin, begin + 1280 * 360 * 4);
    co_return frame;
  }
  void move(int offset) { offset_ = offset; }

 private:
  std::vector<std::uint8_t> page_;
  std::atomic<int> offset_{0};
};

}  // namespace

int main() {
  setenv("DISABLE_TRANSLATION", "1", 1);
  setenv("SKIP_CACHE", "1", 1);
  OcrCounter counter;
  auto factory = [&](const core::ocr::vorn_ocr::OcrEngineConfig& config)
      -> core::AppResult<core::ocr::vorn_ocr::SharedOcrEngine> {
    auto engine = core::ocr::vorn_ocr::build_vornocr_engine(config);
    if (!engine) return engine;
    return std::make_shared<const CountingEngine>(*engine, counter);
  };
  auto pipeline = std::make_shared<const core::pipeline::Pipeline>(test_support::resources_dir(), factory);

  platform::AppContext context;
  for (const char* label : {"Scanner", "Results"}) {
    platform::WindowConfig window;
    window.label = label;
    context.windows.push_back(window);
  }
  platform::headless::HeadlessApp app(context);
  core::runtime::Runtime runtime;
  core::runtime::WatchChannel<settings_manager::AppSettings> settings(settings_manager::AppSettings{});
  window_manager::WindowStateStore windows;
  windows.mark_scanner_ready();
  auto region = std::make_shared<DraggedRegion>();
  const auto results = [&] {
    std::size_t n = 0;
    for (const auto& e : app.emitted()) n += e.event == "update-translation-groups";
    return n;
  };

  // One recognition on its own (the engine is built by a warm-up run first).
  PipelineRunner runner(std::make_shared<ResultsEmitter>(app), frame_pipeline(pipeline), region, settings.subscribe(),
                        windows.receiver(), 0, runtime);
  const auto wait_result = [&](std::size_t before) {
    while (results() <= before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  wait_result(0);
  std::vector<double> alone;
  for (int i = 1; i <= 5; ++i) {
    const std::size_t before = results();
    const auto t0 = Clock::now();
    region->move(i * 7);
    wait_result(before);
    alone.push_back(ms(Clock::now() - t0));
  }
  std::ranges::sort(alone);
  std::printf("one result after a change of the region (OCR of 1280x360, no translation): median %.0f ms\n",
              alone[alone.size() / 2]);

  for (int round = 0; round < 3; ++round) {
    const int started_before = counter.started.load();
    const auto drag_start = Clock::now();
    int offset = 100;
    while (Clock::now() - drag_start < std::chrono::seconds(2)) {
      region->move(offset);
      offset = offset >= 600 ? 100 : offset + 2;
      runner.cancel_and_reset();  // what the scanner's move event does
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    const std::size_t before = results();
    const auto drag_end = Clock::now();
    const int running_at_end = counter.running.load();
    const int started_during = counter.started.load() - started_before;
    wait_result(before);
    std::printf("drag %d: %d recognitions started during the 2 s drag, %d running at its end; "
                "next result %.0f ms after the drag's end\n",
                round + 1, started_during, running_at_end, ms(Clock::now() - drag_end));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return 0;
}
