// Measures the engine end to end as the OCR adapter uses it (limit type Max, side 1600, hard limit
// 6000, spread over the cores this process may use): engine construction, then `predict` on one image
// N times. Prints the median end-to-end time, the time of the model runs for the same image made the
// way the engine makes them (the detector, then the recognition groups as many at once as the
// recogniser has sessions, on identical inputs), our share on top of that model time, and the peak
// resident memory. On a shared machine the wall times follow the others' load, so it also prints the
// load average, the CPU time of `predict` and of the model runs, and from them what the model runs
// take when the cores are free, and the median of `predict` when the engine gives its working memory
// back after each run, as the program does. Run it under `taskset -c 0,1` for the figure on two cores.
//
//   ocr_engine_bench [image.png|""] [runs] [cores] [sessions]
//
// `cores` overrides the cores the engine is spread over; 0 builds it without, as ONNX Runtime's
// defaults leave it (one recogniser session). `sessions` overrides the recogniser's session count.
// Without an image (or with "") it renders a 1280x720 screenshot-like page of twelve lines of UI text.
#include <sys/resource.h>
#include <unistd.h>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/heap.hpp"
#include "bench/machine_load.hpp"
#include "common/test_data.hpp"
#include "ocr_engine/core/thread_plan.hpp"
#include "ocr_engine/pipeline/stages/cropping.hpp"
#include "ocr_engine/pipeline/stages/recognition_grouping.hpp"
#include "ocr_engine/pipeline/stages/recognition_wide_lines.hpp"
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

// Resident memory now, from /proc.
double resident_mib() {
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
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
      {"Recently opened: report-2024.pdf, notes.txt", 60, 450, 20},
      {"Version 3.2.1 (build 5120), up to date", 60, 500, 16},
      {"Apply", 900, 640, 22},
      {"Cancel", 1040, 640, 22},
  };
  return test_support::render_text(1280, 720, lines).image;
}

// Where the model time of one `predict` goes: the detector's run, the recognition runs as the stage
// makes them (wall time, and the sum of the runs' own times), and the recogniser's input widths.
struct ModelTimes {
  double detection_ms = 0;
  double detection_cpu_ms = 0;
  double recognition_ms = 0;
  double recognition_run_sum_ms = 0;
  double recognition_cpu_ms = 0;  // the runs' own CPU time summed: each runs on one thread
  std::size_t runs = 0;
  std::size_t input_width_sum = 0;  // of the model inputs, at the model's height
  std::size_t widest_input = 0;
  double widest_run_ms = 0;
  [[nodiscard]] double total_ms() const { return detection_ms + recognition_ms; }
};

// The model runs `predict` makes for this image, made again on identical inputs and timed alone.
ModelTimes model_times(const VORNOCR& engine, const base::RgbImage& image) {
  ModelTimes times;
  const TextDetPredictor& detector = engine.text_detector();
  auto pre = detector.preprocess({image}, std::nullopt);
  if (!pre) std::abort();
  auto start = Clock::now();
  const double detection_cpu = bench::cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
  auto maps = detector.infer(*pre);
  times.detection_ms = ms_since(start);
  times.detection_cpu_ms = bench::cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - detection_cpu;
  if (!maps) std::abort();
  auto detected = detector.predict({image});
  if (!detected) std::abort();
  std::vector<BoundingBox> boxes;
  for (const auto& list : detected->boxes) boxes.insert(boxes.end(), list.begin(), list.end());

  const auto crops = pipeline::stages::CroppingStage{}.process(image, boxes);
  const TextRecPredictor& recognizer = engine.text_recognizer();
  // Wide lines in pieces, as the stage reads them.
  auto pieced = pipeline::stages::split_wide_crops(pipeline::stages::collect_indexed_crops(crops.data),
                                                   crops.data.size(), recognizer);
  auto grouped = pipeline::stages::recognition_grouping_strategy(std::nullopt)->group(std::move(pieced.crops));
  std::vector<core::Array4> inputs;
  std::vector<std::size_t> widths;
  for (auto& [name, members] : grouped.groups) {
    std::vector<base::RgbImage> images;
    std::size_t width = 0;
    for (auto& member : members) {
      width += member.second.width();
      images.push_back(std::move(member.second));
    }
    auto input = recognizer.preprocess(std::move(images));
    if (!input) std::abort();
    times.input_width_sum += input->dim(0) * input->dim(3);
    inputs.push_back(std::move(*input));
    widths.push_back(width);
  }
  // As the recognition stage runs them: widest first, one per session at a time.
  std::vector<std::size_t> order(inputs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, std::greater<>{}, [&](std::size_t i) { return widths[i]; });
  std::vector<double> run_ms(inputs.size(), 0.0);
  std::vector<double> run_cpu_ms(inputs.size(), 0.0);
  const std::size_t workers = std::max<std::size_t>(1, std::min(recognizer.concurrent_runs(), inputs.size()));
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t k = next.fetch_add(1); k < order.size(); k = next.fetch_add(1)) {
      const auto run_start = Clock::now();
      const double run_cpu = bench::cpu_ms(CLOCK_THREAD_CPUTIME_ID);
      if (!recognizer.infer(inputs[order[k]])) std::abort();
      run_ms[order[k]] = ms_since(run_start);
      run_cpu_ms[order[k]] = bench::cpu_ms(CLOCK_THREAD_CPUTIME_ID) - run_cpu;
    }
  };
  start = Clock::now();
  oneapi::tbb::task_arena arena(static_cast<int>(workers));
  arena.execute([&] {
    oneapi::tbb::task_group helpers;
    for (std::size_t w = 1; w < workers; ++w) helpers.run(worker);
    worker();
    helpers.wait();
  });
  times.recognition_ms = ms_since(start);
  times.runs = inputs.size();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    times.recognition_run_sum_ms += run_ms[i];
    times.recognition_cpu_ms += run_cpu_ms[i];
    if (inputs[i].dim(3) >= times.widest_input) {
      times.widest_input = inputs[i].dim(3);
      times.widest_run_ms = run_ms[i];
    }
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  base::heap::limit_arenas();  // as the program does, so that the figures are its own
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

  const std::size_t cores = argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : available_cores();
  const std::size_t sessions = argc > 4 ? static_cast<std::size_t>(std::atoi(argv[4])) : 0;
  const auto models = test_support::models_dir();
  auto start = Clock::now();
  auto builder = VORNOCRBuilder(models / "ch_PP-OCRv4_det_infer.onnx", models / "ch_PP-OCRv4_rec_infer.onnx",
                                models / "ppocr_keys_v1.txt")
                     .text_det_limit_type(LimitType::Max)
                     .text_det_limit_side_len(1600)
                     .text_det_max_side_limit(6000);
  if (cores > 0) builder = std::move(builder).cpu_threads(cores);
  auto config = std::move(builder).into_config();
  // For choosing the session count by measurement: the recogniser's sessions instead of the plan's.
  if (sessions > 0) config.recognition.common.session_pool_size = sessions;
  auto engine = VORNOCR::create(std::move(config));
  const double construction_ms = ms_since(start);
  const double built_mib = resident_mib();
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

  const std::string load_before = bench::load_average();
  std::vector<double> end_to_end, end_to_end_cpu, model, given_back;
  std::vector<ModelTimes> stages;
  for (int i = 0; i < runs; ++i) {
    // As the program reads: the working memory given back after the last reading, so this one grows
    // it again (interleaved with the runs below, which find it kept, so that both see the same load).
    start = Clock::now();
    const auto released = engine->release_working_memory();
    const auto read = engine->predict(std::span(&image, 1));
    given_back.push_back(ms_since(start));
    if (!read || !released) std::abort();

    start = Clock::now();
    const double cpu_start = bench::cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    const auto results = engine->predict(std::span(&image, 1));
    end_to_end.push_back(ms_since(start));
    end_to_end_cpu.push_back(bench::cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu_start);
    if (!results) std::abort();
    stages.push_back(model_times(*engine, image));
    model.push_back(stages.back().total_ms());
  }

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double e2e = median(end_to_end);
  const double inside = median(model);
  std::printf("image                 %ux%u, %zu regions\n", image.width(), image.height(),
              warm->front().text_regions.size());
  const ThreadPlan plan = thread_plan(cores);
  if (cores > 0) {
    std::printf("cores                 %zu of %zu (detection threads %zu, recognition sessions %zu)\n", cores,
                available_cores(), plan.detection_threads, engine->text_recognizer().concurrent_runs());
  } else {
    std::printf("cores                 ONNX Runtime's defaults, one recogniser session\n");
  }
  std::printf("construction          %.1f ms\n", construction_ms);
  std::printf("load average          %s before, %s after\n", load_before.c_str(), bench::load_average().c_str());
  std::printf("predict median        %.2f ms over %d runs, CPU %.0f ms\n", e2e, runs, median(end_to_end_cpu));
  std::printf("  working memory given back after each (as the program reads) %.2f ms\n", median(given_back));
  std::printf("model runs median     %.2f ms\n", inside);
  std::printf("end-to-end / model    %.3f (goal <= 1.15)\n", e2e / inside);
  // The stages of the run whose model time is the median's (or next above it).
  const auto typical = std::ranges::min_element(stages, {}, [&](const ModelTimes& t) {
    return t.total_ms() >= inside ? t.total_ms() - inside : 1e12;
  });
  std::printf("  detection model     %.2f ms, CPU %.0f ms\n", typical->detection_ms, typical->detection_cpu_ms);
  std::printf("  recognition models  %.2f ms for %zu runs, their own times summed %.2f ms (%.2f ms per 100 px of "
              "%zu px input width)\n",
              typical->recognition_ms, typical->runs, typical->recognition_run_sum_ms,
              typical->input_width_sum > 0 ? typical->recognition_run_sum_ms * 100 / typical->input_width_sum : 0.0,
              typical->input_width_sum);
  std::printf("  recognition CPU     %.0f ms (%.2f ms per 100 px)\n", typical->recognition_cpu_ms,
              typical->input_width_sum > 0 ? typical->recognition_cpu_ms * 100 / typical->input_width_sum : 0.0);
  std::printf("  widest input        %zu px, %.2f ms\n", typical->widest_input, typical->widest_run_ms);
  if (cores > 0) {
    // What the model runs take when every core the engine is spread over is free: the detector's CPU
    // over its threads, then the lines' CPU over the sessions, the widest line at least.
    const double slots = static_cast<double>(engine->text_recognizer().concurrent_runs());
    const double widest_cpu = typical->input_width_sum > 0 ? typical->recognition_cpu_ms *
                                                                 static_cast<double>(typical->widest_input) /
                                                                 static_cast<double>(typical->input_width_sum)
                                                           : 0.0;
    std::printf("  on free cores       %.0f ms (detection CPU / %zu threads + max(recognition CPU / %.0f, widest))\n",
                typical->detection_cpu_ms / static_cast<double>(plan.detection_threads) +
                    std::max(typical->recognition_cpu_ms / slots, widest_cpu),
                plan.detection_threads, slots);
  }
  std::printf("resident when built   %.1f MiB\n", built_mib);
  std::printf("peak resident memory  %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
