// What the pipeline runner spends on a frame besides OCR and translation: the fingerprint of every
// captured frame and the PNG data URL of every result, for a 1920x1080 screen of text.
//   build/release/bin/runner_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/test_data.hpp"
#include "core_shell/app_manager/frame_fingerprint.hpp"
#include "core_shell/app_manager/png_data_url.hpp"

namespace {

using ulmaren_lib::core::CapturedFrame;

// Thirty lines of text on a light page, a dark side bar with a colour gradient: a typical screen.
const CapturedFrame& screen_frame() {
  static const CapturedFrame frame = [] {
    std::vector<test_support::TextLine> lines;
    for (int i = 0; i < 30; ++i) {
      lines.push_back({"Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog, 0123456789",
                       360, 40 + i * 34, 22});
    }
    const auto rendered = test_support::render_text(1920, 1080, lines, 20, 246);
    CapturedFrame out{test_support::to_rgba(rendered.image), 1920, 1080};
    for (std::uint32_t y = 0; y < 1080; ++y) {
      for (std::uint32_t x = 0; x < 320; ++x) {
        std::uint8_t* p = out.rgba.data() + (std::size_t{y} * 1920 + x) * 4;
        p[0] = static_cast<std::uint8_t>(30 + y / 20);
        p[1] = 34;
        p[2] = static_cast<std::uint8_t>(60 + x / 8);
      }
    }
    return out;
  }();
  return frame;
}

void BM_FrameFingerprint1080p(benchmark::State& state) {
  const CapturedFrame& frame = screen_frame();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ulmaren_lib::core_shell::app_manager::frame_fingerprint(frame, "en", "general", "openai",
                                                                                    "", false));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.rgba.size()));
}
BENCHMARK(BM_FrameFingerprint1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

void BM_PngDataUrl1080p(benchmark::State& state) {
  const CapturedFrame& frame = screen_frame();
  std::size_t size = 0;
  for (auto _ : state) {
    auto url = ulmaren_lib::core_shell::app_manager::png_data_url(frame);
    if (!url) state.SkipWithError(url.error().message().c_str());
    size = url->size();
    benchmark::DoNotOptimize(url);
  }
  state.counters["data_url_kB"] = static_cast<double>(size) / 1024.0;
}
BENCHMARK(BM_PngDataUrl1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
