// Cost of the detector's own image work on one screen frame: resampling the frame to the model's
// input size and DB post-processing of a 1280 x 736 probability map, against one run of the real
// detection model on the same input. Goal: resize plus post-processing under 10% of the model run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/inference/ort_infer.hpp"
#include "ocr_engine/core/ndarray.hpp"
#include "ocr_engine/processors/postprocess/db.hpp"
#include "ocr_engine/processors/resize/detection.hpp"
#include "ocr_engine/utils/image_ops.hpp"

namespace {

constexpr std::uint32_t kMapWidth = 1280;
constexpr std::uint32_t kMapHeight = 736;

// A 1920 x 1080 frame with dark "text" strokes on light rows, so the resampler sees real edges.
base::RgbImage make_frame() {
  base::RgbImage frame(1920, 1080);
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> noise(0, 40);
  for (std::uint32_t y = 0; y < frame.height(); ++y) {
    for (std::uint32_t x = 0; x < frame.width(); ++x) {
      const bool stroke = (y % 27) > 6 && (y % 27) < 20 && ((x / 3) % 7) < 3 && (x / 150) % 4 != 3;
      const auto v = static_cast<std::uint8_t>(stroke ? 20 + noise(rng) : 230 - noise(rng));
      std::uint8_t* p = frame.pixel(x, y);
      p[0] = v;
      p[1] = v;
      p[2] = static_cast<std::uint8_t>(v / 2 + 60);
    }
  }
  return frame;
}

// A probability map as the model gives it for a page of text: 40 lines of words with soft edges.
vorn_ocr::Array4 make_map() {
  std::vector<float> map(std::size_t{kMapWidth} * kMapHeight, 0.02f);
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> word(30, 200), gap(12, 40);
  for (int line = 0; line < 40; ++line) {
    const int y0 = 6 + line * 18, y1 = y0 + 11;
    for (int x0 = 8 + gap(rng); x0 < static_cast<int>(kMapWidth) - 40;) {
      const int x1 = std::min(x0 + word(rng), static_cast<int>(kMapWidth) - 8);
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          const bool edge = y == y0 || y == y1 || x == x0 || x == x1;
          map[static_cast<std::size_t>(y) * kMapWidth + static_cast<std::size_t>(x)] = edge ? 0.45f : 0.9f;
        }
      }
      x0 = x1 + gap(rng);
    }
  }
  return vorn_ocr::Array4::from_vec({1, 1, kMapHeight, kMapWidth}, std::move(map)).value();
}

void BM_DetectionResize(benchmark::State& state) {
  const base::RgbImage frame = make_frame();
  const vorn_ocr::processors::DetectionResize resize;
  for (auto _ : state) {
    // The detector is handed its frame by move; the copy that gives every iteration a frame of its
    // own (two copies of 6 MB through a braced list) is the benchmark's cost, not the resize's.
    state.PauseTiming();
    std::vector<base::RgbImage> input;
    input.push_back(frame);
    state.ResumeTiming();
    // 1920 x 1080 with the side limit 1280 gives 1280 x 720, rounded to 1280 x 736.
    auto out = resize.apply(std::move(input), 1280, vorn_ocr::LimitType::Max, 4000);
    benchmark::DoNotOptimize(out.images.data());
  }
}
BENCHMARK(BM_DetectionResize)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_DBPostProcess(benchmark::State& state) {
  const vorn_ocr::Array4 maps = make_map();
  const vorn_ocr::processors::DBPostProcess db;
  const std::vector<vorn_ocr::processors::ShapeRecord> shapes{{1080, 1920, 736.0f / 1080.0f, 1280.0f / 1920.0f}};
  std::size_t boxes = 0;
  for (auto _ : state) {
    auto out = db.process(maps.view(), shapes, 0.3f, 0.6f, 1.5f);
    boxes = out ? out->boxes[0].size() : 0;
    benchmark::DoNotOptimize(boxes);
  }
  state.counters["boxes"] = static_cast<double>(boxes);
}
BENCHMARK(BM_DBPostProcess)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// One run of the real detection model on the resized frame (scaled to about the normaliser's range).
void BM_DetectionModel(benchmark::State& state) {
  const auto model = std::filesystem::path(ULMAREN_MODELS_DIR) / "ch_PP-OCRv4_det_infer.onnx";
  auto infer = vorn_ocr::OrtInfer::create(vorn_ocr::CommonBuilderConfig{}, model);
  if (!infer) {
    state.SkipWithError(("cannot load " + model.string() + ": " + infer.error().message()).c_str());
    return;
  }
  const base::RgbImage frame =
      vorn_ocr::utils::resize_exact(make_frame(), kMapWidth, kMapHeight, vorn_ocr::utils::ResizeFilter::Lanczos3);
  std::vector<float> input(std::size_t{3} * kMapWidth * kMapHeight);
  const std::size_t plane = std::size_t{kMapWidth} * kMapHeight;
  for (std::size_t i = 0; i < plane; ++i) {
    for (std::size_t c = 0; c < 3; ++c) input[c * plane + i] = frame.bytes()[i * 3 + c] / 255.0f * 4.0f - 2.0f;
  }
  const auto tensor = vorn_ocr::Array4::from_vec({1, 3, kMapHeight, kMapWidth}, std::move(input)).value();
  for (auto _ : state) {
    auto out = infer->infer_4d(tensor);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data().data());
  }
}
BENCHMARK(BM_DetectionModel)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();

// Prints as usual and keeps each benchmark's wall and CPU time per iteration, in milliseconds.
class Recorder : public benchmark::ConsoleReporter {
 public:
  Recorder() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double to_ms = 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      times[run.run_name.function_name] = {run.GetAdjustedRealTime() * to_ms, run.GetAdjustedCPUTime() * to_ms};
    }
  }
  struct Times {
    double real_ms = 0.0;
    double cpu_ms = 0.0;
  };
  std::map<std::string, Times> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  const auto& t = recorder.times;
  if (t.contains("BM_DetectionResize") && t.contains("BM_DBPostProcess") && t.contains("BM_DetectionModel")) {
    const auto& resize = t.at("BM_DetectionResize");
    const auto& post = t.at("BM_DBPostProcess");
    const auto& model = t.at("BM_DetectionModel");
    const double ours_real = resize.real_ms + post.real_ms, ours_cpu = resize.cpu_ms + post.cpu_ms;
    // The model runs on several threads: compare wall time (what the user waits for) and CPU time
    // (what a busy machine pays) alike.
    std::printf("\nresize + post-processing: %.2f ms wall, %.2f ms CPU\n", ours_real, ours_cpu);
    std::printf("detection model run:      %.2f ms wall, %.2f ms CPU\n", model.real_ms, model.cpu_ms);
    std::printf("share: %.1f%% of wall time, %.1f%% of CPU time (goal: under 10%%)\n",
                100.0 * ours_real / model.real_ms, 100.0 * ours_cpu / model.cpu_ms);
  }
  return 0;
}
