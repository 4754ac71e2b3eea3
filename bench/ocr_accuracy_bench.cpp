// Reads pages of known text the way the program reads the screen and scores the result, side by
// side with Tesseract 5 as a yardstick.
//
// Each HTML page of bench/accuracy/pages (and any page named on the command line, such as the
// real-screen pages that bench/accuracy/make-real-pages makes from this machine's documentation,
// man pages, terminals, dialogs, photographs and fonts) is rendered by headless Chromium; its
// visible text lines come from the DOM. An image page (NAME.png with NAME.truth.json beside it,
// e.g. a GTK dialog taken under Xvfb) is read as it is. Pages whose language is Chinese (`<html
// lang="zh-CN">`, or "lang" in the truth file) are read with the program's Chinese models. The
// screenshot goes through `recognize_text` with the program's own detection limits (or, with
// --engine-limits, the engine's defaults: long side 736), and through `tesseract --psm 11` (skipped
// with --no-tesseract). Prints per page and pooled per kind of page (the name's first word;
// "real-doc-x.html" is of the kind "doc"): character error rate, lines read exactly, spaces lost
// and time (wall, and CPU: what a reading costs whatever the machine's load), for both readers (a
// line the screen's edge cuts is left out); the lines of 200 characters or more on their own; then
// every line the program did not read exactly. With --dump DIR it writes each page's screenshot
// with the boxes it read and their texts into DIR, to look at. With --tight each screenshot is first
// cut as a user selects tightly: to the box of its visible lines, then past every edge row and column
// of one colour, so that lines touch every edge of the frame (compare with a run without it).
//
//   ocr_accuracy_bench [--engine-limits] [--no-tesseract] [--tight] [--dump DIR] [page.html|page.png ...]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/accuracy/page_dump.hpp"
#include "bench/accuracy/page_load.hpp"
#include "bench/accuracy/tesseract_reader.hpp"
#include "bench/accuracy/text_score.hpp"
#include "bench/machine_load.hpp"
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

struct Reading {
  PageScore score;
  double seconds = 0;
  double cpu_seconds = 0;
};

struct Tally {
  Reading ours;
  Reading tesseract;
  Tally& operator+=(const Tally& other) {
    ours.score += other.ours.score;
    ours.seconds += other.ours.seconds;
    ours.cpu_seconds += other.ours.cpu_seconds;
    tesseract.score += other.tesseract.score;
    tesseract.seconds += other.tesseract.seconds;
    tesseract.cpu_seconds += other.tesseract.cpu_seconds;
    return *this;
  }
};

// "real-doc-base-passwd.html" is of the kind "doc"; the project's own pages are of the kind "pages".
std::string kind_of(const std::string& name) {
  if (!name.starts_with("real-")) return "pages";
  const std::string rest = name.substr(5);
  return rest.substr(0, rest.find_first_of("-."));
}

bool uniform_row(const base::RgbImage& image, std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
  for (std::uint32_t x = x0 + 1; x < x1; ++x) {
    if (!std::equal(image.pixel(x, y), image.pixel(x, y) + 3, image.pixel(x0, y))) return false;
  }
  return true;
}

bool uniform_column(const base::RgbImage& image, std::uint32_t x, std::uint32_t y0, std::uint32_t y1) {
  for (std::uint32_t y = y0 + 1; y < y1; ++y) {
    if (!std::equal(image.pixel(x, y), image.pixel(x, y) + 3, image.pixel(x, y0))) return false;
  }
  return true;
}

// The page cut to the box of its lines inside the screen, then past edge rows and columns of one
// colour; its lines' boxes moved with it and kept inside it (only blank rows were cut off them).
void cut_tightly(RenderedPage& page) {
  const auto w = static_cast<float>(page.image.width());
  const auto h = static_cast<float>(page.image.height());
  float x0 = w, y0 = h, x1 = 0, y1 = 0;
  for (const TruthLine& line : page.lines) {
    if (line.x0 < 0 || line.y0 < 0 || line.x1 > w || line.y1 > h) continue;
    x0 = std::min(x0, line.x0), y0 = std::min(y0, line.y0), x1 = std::max(x1, line.x1), y1 = std::max(y1, line.y1);
  }
  if (x0 >= x1 || y0 >= y1) return;
  auto left = static_cast<std::uint32_t>(x0), top = static_cast<std::uint32_t>(y0);
  auto right = std::min(static_cast<std::uint32_t>(std::ceil(x1)), page.image.width());
  auto bottom = std::min(static_cast<std::uint32_t>(std::ceil(y1)), page.image.height());
  while (bottom - top > 1 && uniform_row(page.image, top, left, right)) ++top;
  while (bottom - top > 1 && uniform_row(page.image, bottom - 1, left, right)) --bottom;
  while (right - left > 1 && uniform_column(page.image, left, top, bottom)) ++left;
  while (right - left > 1 && uniform_column(page.image, right - 1, top, bottom)) --right;
  base::RgbImage cut(right - left, bottom - top);
  for (std::uint32_t y = top; y < bottom; ++y) {
    std::copy_n(page.image.pixel(left, y), cut.row_bytes(), cut.pixel(0, y - top));
  }
  const auto cw = static_cast<float>(cut.width()), ch = static_cast<float>(cut.height());
  for (TruthLine& line : page.lines) {
    if (line.x0 < 0 || line.y0 < 0 || line.x1 > w || line.y1 > h) continue;
    line.x0 = std::clamp(line.x0 - static_cast<float>(left), 0.0f, cw);
    line.x1 = std::clamp(line.x1 - static_cast<float>(left), 0.0f, cw);
    line.y0 = std::clamp(line.y0 - static_cast<float>(top), 0.0f, ch);
    line.y1 = std::clamp(line.y1 - static_cast<float>(top), 0.0f, ch);
  }
  page.image = std::move(cut);
}

double percent(std::size_t part, std::size_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

void print_row(const std::string& name, const Tally& t, bool tesseract) {
  const PageScore& s = t.ours.score;
  std::printf("%-28s %6zu %6zu %7zu %7.2f%% %5zu of %5zu %8.0f %8.0f", name.c_str(), s.lines, s.exact_lines,
              s.truth_chars, 100.0 * s.error_rate(), s.lost_spaces, s.truth_spaces, 1000.0 * t.ours.seconds,
              1000.0 * t.ours.cpu_seconds);
  if (tesseract) {
    const PageScore& q = t.tesseract.score;
    std::printf(" | %6zu %7.2f%% %8.0f %8.0f", q.exact_lines, 100.0 * q.error_rate(), 1000.0 * t.tesseract.seconds,
                1000.0 * t.tesseract.cpu_seconds);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool engine_limits = false;
  bool tesseract = true;
  bool tight = false;
  std::filesystem::path dump;
  std::vector<std::filesystem::path> pages;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--engine-limits") == 0) {
      engine_limits = true;
    } else if (std::strcmp(argv[i], "--tight") == 0) {
      tight = true;
    } else if (std::strcmp(argv[i], "--no-tesseract") == 0) {
      tesseract = false;
    } else if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
      dump = argv[++i];
    } else {
      pages.emplace_back(argv[i]);
    }
  }
  if (pages.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(ULMAREN_ACCURACY_PAGES_DIR)) {
      if (is_page_file(entry.path())) pages.push_back(entry.path());
    }
    std::ranges::sort(pages);
  }

  OcrEngineMap engines(engine_limits ? OcrEngineFactory(&build_with_engine_limits) : vornocr_engine_factory());
  std::printf("load average %s\n", bench::load_average().c_str());
  std::printf("%-28s %6s %6s %7s %8s %14s %8s %8s", "page", "lines", "exact", "chars", "CER", "spaces lost", "ms",
              "CPU ms");
  if (tesseract) std::printf(" | %6s %8s %8s %8s", "exact", "CER", "ms", "CPU ms");
  std::printf("\n%-28s %66s%s\n", "", "ours", tesseract ? "            | Tesseract 5 (psm 11)" : "");
  std::map<std::string, Tally> kinds;
  Tally pooled;
  Tally real;  // the real-screen pages only
  std::vector<std::pair<std::string, PageScore>> scored;
  for (const auto& page : pages) {
    auto rendered = load_page(page);
    if (!rendered) {
      std::fprintf(stderr, "%s\n", rendered.error().c_str());
      return 1;
    }
    if (tight) cut_tightly(*rendered);
    const CapturedFrame frame{rgba_of(rendered->image), rendered->image.width(), rendered->image.height()};
    const std::string name = page.filename().string();
    const auto screen_w = static_cast<float>(rendered->image.width());
    const auto screen_h = static_cast<float>(rendered->image.height());
    const bool chinese = rendered->language.starts_with("zh");
    Tally tally;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = bench::cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    const auto boxes = recognize_text(frame, chinese ? "zh" : "en", test_support::resources_dir(), engines);
    tally.ours.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    tally.ours.cpu_seconds = (bench::cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu_start) / 1000;
    if (!boxes) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), boxes.error().message().c_str());
      return 1;
    }
    std::vector<ReadBox> read;
    for (const OcrBox& box : *boxes) {
      read.push_back({box.text, static_cast<float>(box.x), static_cast<float>(box.y), static_cast<float>(box.x + box.w),
                      static_cast<float>(box.y + box.h)});
    }
    tally.ours.score = score_page(rendered->lines, read, screen_w, screen_h);
    if (!dump.empty()) {
      if (auto dumped = dump_page(dump, page.stem().string(), *rendered, read); !dumped) {
        std::fprintf(stderr, "%s\n", dumped.error().c_str());
      }
    }
    if (tesseract) {
      const auto tess_start = std::chrono::steady_clock::now();
      const double tess_cpu_start = bench::children_cpu_ms();
      const auto tess = read_with_tesseract(rendered->image, chinese ? "chi_sim+eng" : "eng");
      tally.tesseract.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tess_start).count();
      tally.tesseract.cpu_seconds = (bench::children_cpu_ms() - tess_cpu_start) / 1000;
      if (!tess) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), tess.error().c_str());
        return 1;
      }
      tally.tesseract.score = score_page(rendered->lines, *tess, screen_w, screen_h);
    }
    print_row(name, tally, tesseract);
    std::fflush(stdout);
    kinds[kind_of(name)] += tally;
    pooled += tally;
    if (name.starts_with("real-")) real += tally;
    scored.emplace_back(name, tally.ours.score);
  }
  std::printf("\npooled by kind:\n");
  for (const auto& [kind, tally] : kinds) print_row(kind, tally, tesseract);
  if (real.ours.score.lines != 0) print_row("all real", real, tesseract);
  print_row("all", pooled, tesseract);
  std::printf("load average %s\n", bench::load_average().c_str());
  std::printf("\nlines of %zu characters or more: %zu, ours %.2f%% (%zu errors in %zu characters)", kLongLine,
              pooled.ours.score.long_lines, percent(pooled.ours.score.long_errors, pooled.ours.score.long_chars),
              pooled.ours.score.long_errors, pooled.ours.score.long_chars);
  if (tesseract) {
    std::printf(", Tesseract %.2f%%", percent(pooled.tesseract.score.long_errors, pooled.tesseract.score.long_chars));
  }
  std::printf("\nlines the screen's edge cuts, left out of the scores: %zu", pooled.ours.score.cut_lines);
  std::printf("\n\nlines not read exactly (truth | read):\n");
  for (const auto& [name, score] : scored) {
    for (const LineMiss& miss : score.misses) std::printf("  %-26s %s | %s\n", name.c_str(), miss.truth.c_str(), miss.read.c_str());
  }
  return 0;
}
