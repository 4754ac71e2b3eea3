// Peak memory of one pipeline OCR step over a large frame: how much the process grows beyond the
// frame it was handed, from the step's copy to the engine's working images, and what it still holds
// after. Prints one line for the frame size given; run from build/release/bin. Translation is
// switched off, so no service is needed.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/heap.hpp"
#include "common/test_data.hpp"
#include "core/captured_frame.hpp"
#include "core/pipeline/pipeline.hpp"
#include "core/runtime/runtime.hpp"

namespace {

using ulmaren_lib::core::CapturedFrame;
namespace pipeline = ulmaren_lib::core::pipeline;
namespace runtime = ulmaren_lib::core::runtime;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long current_rss_kib() {
  long pages = 0;
  long resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * 4;
}

CapturedFrame text_frame(std::uint32_t width, std::uint32_t height) {
  std::vector<test_support::TextLine> lines;
  for (int row = 0; row * 60 + 80 < static_cast<int>(height) && row < 40; ++row) {
    lines.push_back({"Settings and options, row " + std::to_string(row), 40, 80 + row * 60, 32});
  }
  const auto rendered = test_support::render_text(width, height, lines);
  return CapturedFrame{test_support::to_rgba(rendered.image), width, height};
}

}  // namespace

int main(int argc, char** argv) {
  base::heap::limit_arenas();  // as the program does, so that the figures are its own
  setenv("DISABLE_TRANSLATION", "1", 1);
  setenv("SKIP_CACHE", "1", 1);
  runtime::Runtime rt;
  pipeline::Pipeline pipe(test_support::resources_dir());
  const pipeline::RunSettings settings{.target_language = "de", .source_language = "en", .provider = "openai",
                                       .context = "", .auth_token = std::nullopt, .subtitle_mode = false};
  // Builds the engine, so that the measured runs only recognise.
  const auto warm = rt.block_on(pipe.run(text_frame(640, 480), settings, {}, nullptr));
  if (!warm) {
    std::fprintf(stderr, "warm-up failed: %s\n", warm.error().chain_text().c_str());
    return 1;
  }
  // One size per process: the peak resident size only grows. "WxH", 7680x4320 (an 8K screen) when not given.
  unsigned width = 7680;
  unsigned height = 4320;
  if (argc > 1 && std::sscanf(argv[1], "%ux%u", &width, &height) != 2) {
    std::fprintf(stderr, "usage: ocr_frame_memory_bench [WIDTHxHEIGHT]\n");
    return 2;
  }
  const CapturedFrame frame = text_frame(width, height);
  const long before = current_rss_kib();
  const auto groups = rt.block_on(pipe.run(frame, settings, {}, nullptr));
  const long peak = peak_rss_kib();
  // What the process keeps once the reading is over: what an idle program holds between readings.
  const long after = current_rss_kib();
  const double frame_mib = static_cast<double>(frame.rgba.size()) / (1 << 20);
  std::printf("%ux%u: frame %.0f MiB, resident before the run %.0f MiB, peak %.0f MiB, resident after reading %.0f MiB"
              " (%s, %zu groups)\n",
              width, height, frame_mib, before / 1024.0, peak / 1024.0, after / 1024.0,
              groups ? "ok" : groups.error().message().c_str(), groups ? groups->size() : 0);
  return 0;
}
