// Measures the engine end to end as the OCR adapter uses it (limit type Max, side 1600, hard limit
// 6000): engine construction, then `predict` on one image N times. Prints the median end-to-end time,
// the summed time of the model runs for the same image (detector and every recognition group, run
// again on identical inputs), our share on top of the model time, and the peak resident memory.
//
//   ocr_engine_bench [image.png|""] [runs]
//
// Without an image (or with "") it renders a 1280x720 screenshot-like page of ten lines of UI text.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_data.hpp"
#include "ocr_engine/pipeline/stages/cropping.hpp"
#include "ocr_engine/pipeline/stages/recognition_grouping.hpp"
#include "ocr_engine/pipeline/vornocr/builder.hpp"
#include "ocr_engine/pipeline/vornocr/image_file.hpp"
#include "ocr_engine/predictors/text_det.hpp"
#include "ocr_engine/predictors/text_rec.hpp"

namespace {

using namespace vorn_ocr;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

base::RgbImage ui_page() {
  const std::vector<test_support::TextLine> lines = {
      {"File  Edit  View  Window  Help", 16, 30, 18},
      {"Project settings", 40, 90, 28},
      {"Language and region", 60, 150, 20},
      {"Automatically check for updates", 60, 200, 20},
      {"Show notifications when a download completes", 60, 250, 20},
      {"Default folder: /home/user/Documents", 60, 300, 20},
      {"Theme: dark, accent colour blue", 60, 350, 20},
      {"Keyboard shortcuts can be changed below", 60, 400, 20},
      {"Apply", 900, 640, 22},
      {"Cancel", 1040, 640, 22},
  };
  return test_support::render_text(1280, 720, lines).image;
}

// The model runs `predict` makes for this image, made again on identical inputs and timed alone.
double model_time_ms(const VORNOCR& engine, const base::RgbImage& image) {
  const TextDetPredictor& detector = engine.text_detector();
  auto pre = detector.preprocess({image}, std::nullopt);
  if (!pre) std::abort();
  auto start = Clock::now();
  auto maps = detector.infer(*pre);
  double total = ms_since(start);
  if (!maps) std::abort();
  auto detected = detector.predict({image});
  if (!detected) std::abort();
  std::vector<BoundingBox> boxes;
  for (const auto& list : detected->boxes) boxes.insert(boxes.end(), list.begin(), list.end());

  const auto crops = pipeline::stages::CroppingStage{}.process(image, boxes);
  auto grouped = pipeline::stages::recognition_grouping_strategy(std::nullopt)
                     ->group(pipeline::stages::collect_indexed_crops(crops.data));
  const TextRecPredictor& recognizer = engine.text_recognizer();
  for (auto& [name, members] : grouped.groups) {
    std::vector<base::RgbImage> images;
    for (auto& member : members) images.push_back(std::move(member.second));
    auto input = recognizer.preprocess(std::move(images));
    if (!input) std::abort();
    start = Clock::now();
    auto output = recognizer.infer(*input);
    total += ms_since(start);
    if (!output) std::abort();
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  base::RgbImage image;
  if (argc > 1 && argv[1][0] != '\0') {
    auto loaded = pipeline::vornocr::load_image_file(argv[1]);
    if (!loaded) {
      std::fprintf(stderr, "cannot load %s: %s\n", argv[1], loaded.error().source()->message().c_str());
      return 1;
    }
    image = std::move(*loaded);
  } else {
    image = ui_page();
  }

  const auto models = test_support::models_dir();
  auto start = Clock::now();
  auto engine = build(VORNOCRBuilder(models / "ch_PP-OCRv4_det_infer.onnx", models / "ch_PP-OCRv4_rec_infer.onnx",
                                     models / "ppocr_keys_v1.txt")
                          .text_det_limit_type(LimitType::Max)
                          .text_det_limit_side_len(1600)
                          .text_det_max_side_limit(6000));
  const double construction_ms = ms_since(start);
  if (!engine) {
    std::fprintf(stderr, "engine construction failed: %s\n", engine.error().message().c_str());
    return 1;
  }

  // One warm-up call: the first run of a session allocates its buffers.
  const auto warm = engine->predict(std::span(&image, 1));
  if (!warm) {
    std::fprintf(stderr, "predict failed: %s\n", warm.error().message().c_str());
    return 1;
  }

  std::vector<double> end_to_end, model;
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    const auto results = engine->predict(std::span(&image, 1));
    end_to_end.push_back(ms_since(start));
    if (!results) std::abort();
    model.push_back(model_time_ms(*engine, image));
  }

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double e2e = median(end_to_end);
  const double inside = median(model);
  std::printf("image                 %ux%u, %zu regions\n", image.width(), image.height(),
              warm->front().text_regions.size());
  std::printf("construction          %.1f ms\n", construction_ms);
  std::printf("predict median        %.2f ms over %d runs\n", e2e, runs);
  std::printf("model runs median     %.2f ms\n", inside);
  std::printf("end-to-end / model    %.3f (goal <= 1.15)\n", e2e / inside);
  std::printf("peak resident memory  %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
