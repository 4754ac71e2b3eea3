// Reads pages of known text the way the program reads the screen and scores the result.
//
// Each HTML page of bench/accuracy/pages is rendered by headless Chromium; its visible text lines
// come from the DOM. The screenshot goes through `recognize_text` with the program's own detection
// limits (or, with --engine-limits, the engine's defaults: long side 736). Prints per page and
// pooled: character error rate, lines read exactly, spaces lost; then every line not read exactly.
//
//   ocr_accuracy_bench [--engine-limits] [page.html ...]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/accuracy/page_render.hpp"
#include "bench/accuracy/text_score.hpp"
#include "common/test_data.hpp"
#include "core/ocr/vorn_ocr.hpp"
#include "core/ocr/vornocr_engine.hpp"

namespace {

using namespace ulmaren_lib::core::ocr::vorn_ocr;
using namespace bench::accuracy;
using ulmaren_lib::core::AppResult;
using ulmaren_lib::core::CapturedFrame;

std::vector<std::uint8_t> rgba_of(const base::RgbImage& image) { return test_support::to_rgba(image); }

// Builds engines as the program does, but with the engine's own default detection limits.
AppResult<SharedOcrEngine> build_with_engine_limits(const OcrEngineConfig& config) {
  OcrEngineConfig engine_default = config;
  engine_default.limit_type = DetLimitType::EngineDefault;
  engine_default.limit_side_len = 736;
  engine_default.max_side_limit = 4000;
  return build_vornocr_engine(engine_default);
}

}  // namespace

int main(int argc, char** argv) {
  bool engine_limits = false;
  std::vector<std::filesystem::path> pages;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--engine-limits") == 0) {
      engine_limits = true;
    } else {
      pages.emplace_back(argv[i]);
    }
  }
  if (pages.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(ULMAREN_ACCURACY_PAGES_DIR)) {
      if (entry.path().extension() == ".html") pages.push_back(entry.path());
    }
    std::ranges::sort(pages);
  }

  OcrEngineMap engines(engine_limits ? OcrEngineFactory(&build_with_engine_limits) : vornocr_engine_factory());
  std::printf("%-22s %6s %6s %6s %7s %8s %12s\n", "page", "lines", "exact", "chars", "errors", "CER", "spaces lost");
  PageScore pooled;
  std::vector<std::pair<std::string, PageScore>> scored;
  for (const auto& page : pages) {
    auto rendered = render_page(page);
    if (!rendered) {
      std::fprintf(stderr, "%s\n", rendered.error().c_str());
      return 1;
    }
    const CapturedFrame frame{rgba_of(rendered->image), rendered->image.width(), rendered->image.height()};
    const std::string name = page.filename().string();
    const auto boxes = recognize_text(frame, name.starts_with("cjk") ? "zh" : "en", test_support::resources_dir(), engines);
    if (!boxes) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), boxes.error().message().c_str());
      return 1;
    }
    std::vector<ReadBox> read;
    for (const OcrBox& box : *boxes) {
      read.push_back({box.text, static_cast<float>(box.x), static_cast<float>(box.y), static_cast<float>(box.x + box.w),
                      static_cast<float>(box.y + box.h)});
    }
    const PageScore score = score_page(rendered->lines, read);
    std::printf("%-22s %6zu %6zu %6zu %7zu %7.2f%% %5zu of %4zu\n", name.c_str(), score.lines, score.exact_lines,
                score.truth_chars, score.errors, 100.0 * score.error_rate(), score.lost_spaces, score.truth_spaces);
    std::fflush(stdout);
    pooled += score;
    scored.emplace_back(name, score);
  }
  std::printf("%-22s %6zu %6zu %6zu %7zu %7.2f%% %5zu of %4zu\n", "pooled", pooled.lines, pooled.exact_lines,
              pooled.truth_chars, pooled.errors, 100.0 * pooled.error_rate(), pooled.lost_spaces, pooled.truth_spaces);
  std::printf("\nlines not read exactly (truth | read):\n");
  for (const auto& [name, score] : scored) {
    for (const LineMiss& miss : score.misses) std::printf("  %-20s %s | %s\n", name.c_str(), miss.truth.c_str(), miss.read.c_str());
  }
  return 0;
}
