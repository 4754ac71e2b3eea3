// Recognition of 20 line crops of mixed widths: the time spent outside the model runs (crop, resize,
// normalise, decode) against the model runs themselves. Goal: overhead under 10% of model time.
#include <benchmark/benchmark.h>

#include <chrono>

#include "common/test_data.hpp"
#include "ocr_engine/pipeline/vornocr/dictionary.hpp"
#include "ocr_engine/pipeline/stages/cropping.hpp"
#include "ocr_engine/pipeline/stages/recognition.hpp"
#include "ocr_engine/predictors/text_rec.hpp"

namespace {

using namespace vorn_ocr;

struct Fixture {
  base::RgbImage page;
  std::vector<BoundingBox> boxes;
  std::optional<TextRecPredictor> predictor;
};

// The dictionary as the engine loads it.
std::vector<std::string> dictionary_lines() {
  return vorn_ocr::pipeline::vornocr::load_character_dict(test_support::models_dir() / "ppocr_keys_v1.txt").value();
}

// 20 lines from 4 to 40 characters; every other box slightly slanted so that half the crops take
// the perspective path.
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    std::vector<test_support::TextLine> lines;
    const std::string source = "The quick brown fox jumps over the lazy dog 0123456789 ";
    for (int i = 0; i < 20; ++i) {
      const std::size_t length = 4 + static_cast<std::size_t>(i * 19 % 37);
      lines.push_back({source.substr(static_cast<std::size_t>(i) % 10, length), 20, 40 + i * 44, 26});
    }
    auto rendered = test_support::render_text(1100, 40 + 20 * 44, lines);
    out.page = std::move(rendered.image);
    for (std::size_t i = 0; i < rendered.ink.size(); ++i) {
      const auto& ink = rendered.ink[i];
      const float x0 = static_cast<float>(ink.x0 - 4), y0 = static_cast<float>(ink.y0 - 4);
      const float x1 = static_cast<float>(ink.x1 + 4), y1 = static_cast<float>(ink.y1 + 4);
      const float slant = i % 2 == 1 ? 1.5f : 0.0f;
      out.boxes.push_back(BoundingBox{{{x0, y0 + slant}, {x1, y0}, {x1, y1}, {x0, y1 + slant}}});
    }
    TextRecPredictorConfig config;
    config.character_dict = dictionary_lines();
    auto predictor = TextRecPredictor::create(std::move(config),
                                              test_support::models_dir() / "ch_PP-OCRv4_rec_infer.onnx");
    if (!predictor) std::abort();
    out.predictor.emplace(std::move(*predictor));
    return out;
  }();
  return f;
}

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One pass through all 20 crops, each phase timed on its own; counters give the totals per pass.
void BM_RecognitionBreakdown(benchmark::State& state) {
  const Fixture& f = fixture();
  const TextRecPredictor& predictor = *f.predictor;
  double crop_ms = 0, preprocess_ms = 0, model_ms = 0, decode_ms = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto crops = pipeline::stages::CroppingStage{}.process(f.page, f.boxes);
    auto t1 = Clock::now();
    crop_ms += ms(t1 - t0);
    for (auto& crop : crops.data) {
      if (!crop) continue;
      const std::vector<base::RgbImage> batch{*crop};
      t0 = Clock::now();
      auto input = predictor.preprocess(batch);
      t1 = Clock::now();
      auto output = predictor.infer(*input);
      const auto t2 = Clock::now();
      auto result = predictor.postprocess(std::move(*output), *input, {}, {});
      const auto t3 = Clock::now();
      benchmark::DoNotOptimize(result);
      preprocess_ms += ms(t1 - t0);
      model_ms += ms(t2 - t1);
      decode_ms += ms(t3 - t2);
    }
  }
  const double passes = static_cast<double>(state.iterations());
  const double overhead = crop_ms + preprocess_ms + decode_ms;
  state.counters["crop_ms"] = crop_ms / passes;
  state.counters["resize_normalise_ms"] = preprocess_ms / passes;
  state.counters["decode_ms"] = decode_ms / passes;
  state.counters["model_ms"] = model_ms / passes;
  state.counters["overhead_pct"] = 100.0 * overhead / model_ms;
}
BENCHMARK(BM_RecognitionBreakdown)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The stages as the engine runs them: crop all boxes, then recognise group by group.
void BM_CropAndRecognitionStage(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto crops = pipeline::stages::CroppingStage{}.process(f.page, f.boxes);
    auto result = pipeline::stages::RecognitionStage{}.process(crops.data, std::nullopt, *f.predictor, {});
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CropAndRecognitionStage)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_CroppingStage(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(pipeline::stages::CroppingStage{}.process(f.page, f.boxes));
}
BENCHMARK(BM_CroppingStage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
