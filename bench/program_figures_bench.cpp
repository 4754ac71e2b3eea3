// Figures of the whole program as a user runs it, with a loopback stand-in of the translation service
// that answers at once (run in a display session; bench/program-figures makes one):
//   - start to the Login window shown (mapped, and its page drawn);
//   - whole program (all its processes, PSS) after start;
//   - selection made → translated boxes drawn, over 10 selections of a 1280x720 region of 10 lines,
//     next to the OCR step's own time for such an image (the program's engine settings, in this process
//     before the program starts), and where that time goes by the program's log (before the pass, the
//     pass's OCR, translation and the rest, after the pass);
//   - whole program PSS after 100, 200 and 400 results (the text under the scanner changed that often);
//   - CPU share of the whole program over 30 s in continuous mode over an unchanged region (the scanner
//     moved once by the window manager, as users do), logging as a
//     user's program does (a log line per pass would be most of that figure), and then the time until a
//     change of the text is translated (the loop was alive all along).
// With --at-rest, only start, the first result and the CPU figure (a change to the idle path measured in
// a minute); with --selection, only the OCR step and the selections with continuous mode off.
//   build/release/bin/program_figures_bench [--at-rest | --selection] [path/to/ulmaren]
#include "app_gui/e2e_session.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "base/rgb_image.hpp"
#include "bench/process_memory.hpp"
#include "common/test_data.hpp"
#include "core/captured_frame.hpp"
#include "core/ocr/vorn_ocr.hpp"
#include "core/ocr/vornocr_engine.hpp"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double percentile(std::vector<double> values, double p) {
  std::ranges::sort(values);
  const double rank = p * static_cast<double>(values.size() - 1);
  const auto low = static_cast<std::size_t>(rank);
  const std::size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (rank - static_cast<double>(low));
}

// The region the selections cover, and the window of text that fills it.
constexpr Rect kRegion{20, 60, 1280, 720};
constexpr int kLines = 10;

const std::vector<std::string> kWords = {
    "river",  "window", "garden", "morning", "yellow", "quiet",   "bread",  "market", "winter", "letter",
    "silver", "orange", "forest", "coffee",  "simple", "travel",  "museum", "bridge", "castle", "summer",
    "planet", "button", "pencil", "island",  "harbor", "village", "doctor", "animal", "friend", "minute"};

// Ten lines of set `n`: long and short lines alternate, in the opposite order for the next set, so that
// the boxes of two sets in a row differ in shape.
std::vector<std::string> text_set(int n) {
  std::vector<std::string> lines;
  for (int line = 0; line < kLines; ++line) {
    const int words = (line + n) % 2 == 0 ? 7 : 3;
    // The set's number keeps every set's lines apart from any other set's (and out of the translation cache).
    std::string text = std::to_string(n);
    for (int w = 0; w < words; ++w) {
      text += ' ';
      text += kWords[static_cast<std::size_t>(n * 13 + line * 7 + w * 3) % kWords.size()];
    }
    lines.push_back(text);
  }
  return lines;
}

class TextWindow {
 public:
  TextWindow() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Known text");
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), kRegion.width, kRegion.height);
    gtk_window_move(GTK_WINDOW(window_), kRegion.x, kRegion.y);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "#page { background: #ffffff; color: #111111; }"
                                    "label { font-family: 'Liberation Sans'; font-size: 26px; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 36);
    gtk_widget_set_name(page, "page");
    gtk_container_set_border_width(GTK_CONTAINER(page), 24);
    for (int i = 0; i < kLines; ++i) {
      GtkWidget* label = gtk_label_new("");
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      gtk_box_pack_start(GTK_BOX(page), label, FALSE, FALSE, 0);
      labels_.push_back(label);
    }
    gtk_container_add(GTK_CONTAINER(window_), page);
    gtk_widget_show_all(window_);
  }
  ~TextWindow() { gtk_widget_destroy(window_); }
  void show(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < labels_.size(); ++i) gtk_label_set_text(GTK_LABEL(labels_[i]), lines[i].c_str());
    settle(300ms);
  }

 private:
  GtkWidget* window_;
  std::vector<GtkWidget*> labels_;
};

// Where the region shows translation boxes: 32-pixel cells, each marked when a quarter of its pixels
// carry the boxes' blue-grey backdrop (the page is white, the text grey).
std::vector<bool> box_cells(const base::RgbImage& region) {
  constexpr std::uint32_t kCell = 32;
  const std::uint32_t columns = region.width() / kCell, rows = region.height() / kCell;
  std::vector<bool> cells(static_cast<std::size_t>(columns) * rows);
  for (std::uint32_t row = 0; row < rows; ++row)
    for (std::uint32_t column = 0; column < columns; ++column) {
      int tinted = 0, seen = 0;
      for (std::uint32_t y = row * kCell; y < (row + 1) * kCell; y += 4)
        for (std::uint32_t x = column * kCell; x < (column + 1) * kCell; x += 4) {
          const std::uint8_t* p = region.pixel(x, y);
          tinted += p[2] >= p[0] + 8 && p[2] >= p[1];
          ++seen;
        }
      cells[static_cast<std::size_t>(row) * columns + column] = tinted * 4 >= seen;
    }
  return cells;
}

std::size_t differing(const std::vector<bool>& a, const std::vector<bool>& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

std::string process_name(int pid) {
  std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// PSS in MiB of each process of the program, by process id.
std::map<int, double> pss_mib(int root) {
  std::map<int, double> out;
  for (const int pid : bench::process_tree(root))
    if (const auto kib = bench::pss_kib(pid)) out[pid] = *kib / 1024;
  return out;
}

// The program's processes that are not those of `before`, or of `before` that are gone, as
// "gone: name pid, ...; new: name pid, ..." (empty when they are the same): a web process replaced
// mid-run is a crashed page, not a smaller figure.
std::string process_changes(const std::map<int, double>& before, const std::map<int, double>& now,
                            const std::map<int, std::string>& names) {
  std::string gone, added;
  for (const auto& [pid, figure] : before)
    if (!now.contains(pid)) gone += (gone.empty() ? "" : ", ") + names.at(pid) + " " + std::to_string(pid);
  for (const auto& [pid, figure] : now)
    if (!before.contains(pid)) added += (added.empty() ? "" : ", ") + process_name(pid) + " " + std::to_string(pid);
  if (gone.empty() && added.empty()) return "";
  return "gone: " + (gone.empty() ? "none" : gone) + "; new: " + (added.empty() ? "none" : added);
}

// CPU seconds (user and system) of each process of the program, by process id.
std::map<int, double> cpu_seconds(int root) {
  std::map<int, double> out;
  for (const int pid : bench::process_tree(root)) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) continue;
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    out[pid] = ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return out;
}

// "total (name figure, name figure, ...)".
std::string breakdown(const std::map<int, double>& figures, const char* format) {
  double total = 0;
  std::string parts;
  char buffer[64];
  for (const auto& [pid, figure] : figures) {
    total += figure;
    std::snprintf(buffer, sizeof buffer, format, figure);
    parts += (parts.empty() ? "" : ", ") + process_name(pid) + " " + buffer;
  }
  std::snprintf(buffer, sizeof buffer, format, total);
  return std::string(buffer) + " (" + parts + ")";
}

// The OCR step the program runs on a captured region, timed here (median of 5 after a warm-up).
double ocr_step_ms(const base::RgbImage& image) {
  namespace ocr = ulmaren_lib::core::ocr::vorn_ocr;
  static ocr::OcrEngineMap engines(ocr::vornocr_engine_factory());
  const auto frame = [&] {
    ulmaren_lib::core::CapturedFrame out{test_support::to_rgba(image), image.width(), image.height()};
    return out;
  };
  std::vector<double> times;
  for (int run = 0; run < 6; ++run) {
    const auto start = Clock::now();
    const auto boxes = ocr::recognize_text(frame(), "general", test_support::resources_dir(), engines);
    if (!boxes) {
      std::fprintf(stderr, "OCR failed: %s\n", boxes.error().message().c_str());
      std::exit(1);
    }
    if (run > 0) times.push_back(ms_since(start));
  }
  return percentile(times, 0.5);
}

// The program started in a private home (with a settings file, when given) up to its Login window
// shown and moved aside.
struct ProgramRun {
  Clock::time_point started;  // set when the program is started (before `program` is bound)
  fs::path home;
  fs::path log;
  std::optional<Child> program_child;
  Child& program;
  double login_mapped_ms = 0, login_drawn_ms = 0;
  std::string pss_start;
  std::map<int, double> processes_at_start;  // PSS by process id
  std::map<int, std::string> names_at_start;

  // `log_passes`: the runner's debug lines, which time each pass, go to the log.
  ProgramRun(const fs::path& exe, const StandInService& service, bool log_passes, const std::string& settings = "")
      : home(make_home()),
        log(exe.parent_path() / "ulmaren-logs" / "app.log"),
        program(start(exe, service, log_passes, settings)) {
    std::optional<ClientWindow> login;
    if (!wait_until([&] { return (login = viewable_where([](const ClientWindow& w) { return w.title == kLoginTitle; })).has_value(); }, 60s)) {
      std::fprintf(stderr, "the Login window never showed\n%s", read_file(home / "ulmaren.out").c_str());
      std::exit(1);
    }
    login_mapped_ms = ms_since(started);
    wait_until([&] { return distinct_colours(crop(grab_screen(), login->rect)) > 16; }, 60s);
    login_drawn_ms = ms_since(started);
    xdotool("windowmove " + std::to_string(login->id) + " 1400 40");
    settle(5s);
    processes_at_start = pss_mib(program.pid);
    for (const auto& [pid, figure] : processes_at_start) names_at_start[pid] = process_name(pid);
    pss_start = breakdown(processes_at_start, "%.0f");
  }
  // Every process of the program at start still there, and no other: else what changed.
  [[nodiscard]] std::string changes(const std::map<int, double>& now) const {
    return process_changes(processes_at_start, now, names_at_start);
  }
  void stop() {
    program.stop(SIGTERM, 10s);
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

 private:
  static fs::path make_home() {
    std::string pattern = (fs::temp_directory_path() / "ulmaren-figures-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::exit(1);
    return pattern;
  }
  Child& start(const fs::path& exe, const StandInService& service, bool log_passes, const std::string& settings) {
    if (!settings.empty()) {
      fs::create_directories(home / "config" / "com.dalvet.ulmaren");
      std::ofstream(home / "config" / "com.dalvet.ulmaren" / "settings.json") << settings;
    }
    std::vector<std::string> env = program_environment(home, service.url());
    if (log_passes)
      std::ranges::replace(env, std::string("ULMAREN_LOG=info"),
                           std::string("ULMAREN_LOG=info,ulmaren_lib::core_shell::app_manager::pipeline_runner=debug"));
    started = Clock::now();
    program_child.emplace(std::vector<std::string>{exe.string()}, env, home / "ulmaren.out");
    return *program_child;
  }
};

// Ctrl+N, new text under the overlay, the drag over the region; then the time until the boxes of the
// new text are drawn: the cells differ from the last boxes, the overlay is gone, and the cells hold
// still for one more look (the time is that of the first look).
// `selected_at`, when given, receives the wall-clock time of the selection.
double select_and_time(Display* dpy, TextWindow& text, const std::vector<std::string>& lines,
                       std::vector<bool>& last_cells, std::chrono::system_clock::time_point* selected_at = nullptr) {
  const auto mapped = [dpy](::Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(dpy, window, &attributes) && attributes.map_state == IsViewable;
  };
  xdotool("key ctrl+n");
  std::optional<ClientWindow> overlay;
  if (!wait_until([&] { return (overlay = viewable_where([](const ClientWindow& w) { return w.fullscreen; })).has_value(); })) {
    std::fprintf(stderr, "no overlay after Ctrl+N\n");
    std::exit(1);
  }
  text.show(lines);
  settle(500ms);
  xdotool("mousemove " + std::to_string(kRegion.x) + " " + std::to_string(kRegion.y) +
          " sleep 0.1 mousedown 1 mousemove 400 300 mousemove 900 600 mousemove " +
          std::to_string(kRegion.x + kRegion.width) + " " + std::to_string(kRegion.y + kRegion.height));
  // A hand rests before it lets go: the page has taken the last move when the button comes up. The
  // clock starts before xdotool does, so the time counts its start too.
  settle(300ms);
  const auto selected = Clock::now();
  const auto selected_wall = std::chrono::system_clock::now();
  if (selected_at) *selected_at = selected_wall;
  xdotool("mouseup 1");
  std::vector<bool> candidate;
  double first_seen = 0;
  bool drawn = false;
  while (!drawn && ms_since(selected) < 30000) {
    pump();
    const double at = ms_since(selected);
    std::vector<bool> cells = box_cells(grab_area(kRegion));
    const bool fresh =
        differing(cells, last_cells) > 20 && std::ranges::count(cells, true) > 20 && !mapped(overlay->id);
    drawn = fresh && cells == candidate;
    if (!drawn) {
      candidate = fresh ? std::move(cells) : std::vector<bool>{};
      first_seen = at;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (!drawn) {
    const fs::path shot = fs::temp_directory_path() / "ulmaren-figures-failed.png";
    save_png(grab_screen(), shot);
    std::fprintf(stderr, "no new boxes drawn after a selection (screen: %s)\n", shot.c_str());
    std::exit(1);
  }
  // Wall-clock times, to set beside the program's log.
  const auto wall = [](std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03lld", utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long long>(ms));
    return std::string(stamp);
  };
  std::fprintf(stderr, "selection at %s, boxes at %s\n", wall(selected_wall).c_str(),
               wall(selected_wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                        std::chrono::duration<double, std::milli>(first_seen)))
                   .c_str());
  settle(1500ms);
  last_cells = box_cells(crop(grab_screen(), kRegion));
  return first_seen;
}

// One manual pass as the program's log tells it: when it ended, how long it took, and its OCR and
// translation steps.
struct PassRecord {
  std::chrono::system_clock::time_point end;
  double elapsed_ms = 0, ocr_ms = 0, translate_ms = 0;
};

// "2026-12-17T17:15:38.041093Z ..." at the start of a log line.
std::chrono::system_clock::time_point log_time(const std::string& line) {
  std::tm utc{};
  int micros = 0;
  if (std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                  &utc.tm_min, &utc.tm_sec, &micros) != 7)
    return {};
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(timegm(&utc)) + std::chrono::microseconds(micros);
}

// A logged duration ("9.459525355s", "812.5ms", "950µs") in milliseconds.
double duration_ms(const std::string& text) {
  const double value = std::stod(text);
  if (text.find("ms") != std::string::npos) return value;
  if (text.find("\u00b5s") != std::string::npos) return value / 1000;
  return value * 1000;
}

std::vector<PassRecord> manual_passes(const fs::path& log) {
  std::vector<PassRecord> passes;
  PassRecord steps;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) {
    if (const auto at = line.find("pipeline finished total_elapsed="); at != std::string::npos) {
      steps.ocr_ms = std::stod(line.substr(line.find(" ocr=", at) + 5)) * 1000;
      steps.translate_ms = std::stod(line.substr(line.find(" translate=", at) + 11)) * 1000;
    } else if (const auto run = line.find("pipeline run finished elapsed="); run != std::string::npos &&
                                                                          line.find("reason=manual-invoke") != std::string::npos &&
                                                                          steps.ocr_ms > 0) {
      steps.end = log_time(line);
      steps.elapsed_ms = duration_ms(line.substr(run + 30));
      passes.push_back(steps);
      steps = PassRecord{};
    }
  }
  return passes;
}

// Splits each selection's time into: before the pass (the drag's end reaching the program, the overlay
// hidden, the scanner placed, the run asked for), the pass (OCR, translation, and the rest of it:
// capture, grouping, image encoding, events) and after it (the pages taking the events and drawing,
// Xvfb, this bench's polling).
void print_where_the_time_goes(const std::vector<std::chrono::system_clock::time_point>& selections,
                               const std::vector<double>& latencies, const std::vector<PassRecord>& passes) {
  std::vector<double> before, ours_in_pass, ocr, translate, after;
  for (std::size_t i = 0; i < selections.size(); ++i) {
    const auto pass = std::ranges::find_if(passes, [&](const PassRecord& p) { return p.end > selections[i]; });
    if (pass == passes.end()) continue;
    const double end_ms = std::chrono::duration<double, std::milli>(pass->end - selections[i]).count();
    before.push_back(end_ms - pass->elapsed_ms);
    ocr.push_back(pass->ocr_ms);
    translate.push_back(pass->translate_ms);
    ours_in_pass.push_back(pass->elapsed_ms - pass->ocr_ms - pass->translate_ms);
    after.push_back(latencies[i] - end_ms);
  }
  if (before.empty()) return;
  std::printf("  where it goes (medians): before the pass %.0f ms; the pass: OCR %.0f ms, translation %.0f ms, the "
              "rest of the pass %.0f ms; after the pass (events to the pages, drawing, Xvfb, polling) %.0f ms\n",
              percentile(before, 0.5), percentile(ocr, 0.5), percentile(translate, 0.5),
              percentile(ours_in_pass, 0.5), percentile(after, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "program_figures_bench: no display (run it through bench/program-figures)\n");
    return 1;
  }
  const bool at_rest_only = argc > 1 && std::string_view(argv[1]) == "--at-rest";
  const bool selection_only = argc > 1 && std::string_view(argv[1]) == "--selection";
  if (at_rest_only || selection_only) --argc, ++argv;
  const fs::path exe = argc > 1 ? fs::path(argv[1]) : *platform::executable_dir() / "ulmaren";
  if (!fs::exists(exe)) {
    std::fprintf(stderr, "program_figures_bench: %s is not built\n", exe.c_str());
    return 1;
  }
  Child compositor({"xcompmgr"}, session_environment(), fs::path("/dev/null"));
  Child tray({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32",
              "--SetDockType", "true", "--transparent", "false"},
             session_environment(), fs::path("/dev/null"));
  settle(1s);

  // The OCR step's own time on the region with a set of text, before the program runs.
  TextWindow text;
  std::vector<double> ocr_times;
  for (int n = 0; n < 3 && !at_rest_only; ++n) {
    text.show(text_set(100 + n));
    ocr_times.push_back(ocr_step_ms(crop(grab_screen(), kRegion)));
  }
  const double ocr_ms = ocr_times.empty() ? 0 : percentile(ocr_times, 0.5);

  StandInService service;
  Display* dpy = XOpenDisplay(nullptr);

  // With the defaults (continuous mode on): start, the first selection, 100 results, then idle.
  std::vector<bool> last_cells;
  if (!selection_only) {
    ProgramRun run(exe, service, false);
    last_cells = box_cells(crop(grab_screen(), kRegion));
    const double first_selection = select_and_time(dpy, text, text_set(0), last_cells);
    settle(3s);
    const auto pss_first = pss_mib(run.program.pid);
    // Results until 100, then on to 200 and 400: does memory level off or keep growing?
    int results = 1;
    std::map<int, std::string> pss_after;
    for (int n = 1; results < 400 && !at_rest_only; ++n) {
      const std::size_t asked = service.batches().size();
      text.show(text_set(n));
      if (wait_until([&] { return service.batches().size() > asked; }, 20s)) ++results;
      if (results == 100 || results == 200 || results == 400) {
        settle(3s);
        const auto pss = pss_mib(run.program.pid);
        pss_after[results] = breakdown(pss, "%.0f");
        if (const std::string changed = run.changes(pss); !changed.empty())
          pss_after[results] += "; processes since start: " + changed;
      }
    }
    // Users move the scanner now and then, and from then on its place is the window manager's, read
    // from the shell. Nudge it as a drag would; the pass over the moved region ends in the settling.
    if (const auto scanner = viewable_where([](const ClientWindow& w) { return w.title == kScannerTitle; }))
      xdotool("windowmove " + std::to_string(scanner->id) + " " + std::to_string(scanner->rect.x + 4) + " " +
              std::to_string(scanner->rect.y + 4));
    else
      std::fprintf(stderr, "no scanner to nudge\n");
    settle(3s);
    const auto cpu_before = cpu_seconds(run.program.pid);
    settle(30s);
    std::map<int, double> cpu_share;
    for (const auto& [pid, seconds] : cpu_seconds(run.program.pid))
      cpu_share[pid] = (seconds - (cpu_before.contains(pid) ? cpu_before.at(pid) : 0)) / 30 * 100;
    // The quiet stretch counts only if the loop was watching: a change after it is read at once.
    const std::size_t asked = service.batches().size();
    const auto changed_at = Clock::now();
    text.show(text_set(1000));
    const bool change_read = wait_until([&] { return service.batches().size() > asked; }, 20s);
    const double change_ms = ms_since(changed_at);
    std::printf("start to Login shown: %.2f s (mapped), %.2f s (page drawn)\n", run.login_mapped_ms / 1000,
                run.login_drawn_ms / 1000);
    std::printf("PSS after start (all processes): %s MiB\n", run.pss_start.c_str());
    std::printf("first selection, the OCR models loaded on the way: %.0f ms\n", first_selection);
    std::printf("PSS after the first result (all processes): %s MiB\n", breakdown(pss_first, "%.0f").c_str());
    for (const auto& [count, pss] : pss_after)
      std::printf("PSS after %d results (all processes): %s MiB\n", count, pss.c_str());
    std::printf("CPU over 30 s, continuous mode over an unchanged region: %s %% of one core\n",
                breakdown(cpu_share, "%.1f").c_str());
    if (change_read)
      std::printf("  a change after it was sent for translation in %.0f ms\n", change_ms);
    else
      std::printf("  a change after it was NOT read within 20 s: the figure is not of a watching loop\n");
    if (const std::string changed = run.changes(cpu_share); !changed.empty())
      std::printf("  processes since start: %s\n", changed.c_str());
    run.stop();
    if (at_rest_only) {
      std::printf("machine: %ld cores, load %s\n", ::sysconf(_SC_NPROCESSORS_ONLN), read_file("/proc/loadavg").c_str());
      return 0;
    }
  }

  // With continuous mode off, only the selection starts a pass: the time from the selection to the
  // boxes drawn is that pass and its drawing alone (in continuous mode the scanner would already be
  // reading the new text under the overlay before the drag ends).
  ProgramRun manual(exe, service, true, R"({"target_language":"en","source_language":"general","continuous_mode":false,)"
                                  R"("dual_window":false,"scanner_locked":false,"scanner_hidden":true,"emit_image":true,)"
                                  R"("translation_provider":"openai","translation_context":"","subtitle_mode":false})");
  last_cells = box_cells(crop(grab_screen(), kRegion));
  (void)select_and_time(dpy, text, text_set(200), last_cells);  // loads the models
  std::vector<double> latencies;
  std::vector<std::chrono::system_clock::time_point> selections;
  for (int n = 201; n <= 210; ++n) {
    selections.emplace_back();
    latencies.push_back(select_and_time(dpy, text, text_set(n), last_cells, &selections.back()));
  }
  // The program's own account of those passes: its OCR step and the whole pass.
  std::vector<double> program_ocr;
  const std::vector<PassRecord> passes = manual_passes(manual.log);
  for (const PassRecord& pass : passes) program_ocr.push_back(pass.ocr_ms);
  manual.stop();
  if (program_ocr.size() > 1) program_ocr.erase(program_ocr.begin());  // the pass that loaded the models
  std::printf("OCR step on the 1280x720 region of 10 lines: median %.0f ms\n", ocr_ms);
  std::printf("selection made -> translated boxes drawn, 10 selections: median %.0f ms, p90 %.0f ms (%.2f x OCR)\n",
              percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 0.5) / ocr_ms);
  if (!program_ocr.empty())
    std::printf("  the program's OCR step in those passes: median %.0f ms\n", percentile(program_ocr, 0.5));
  print_where_the_time_goes(selections, latencies, passes);
  std::printf("machine: %ld cores, load %s\n", ::sysconf(_SC_NPROCESSORS_ONLN), read_file("/proc/loadavg").c_str());
  XCloseDisplay(dpy);
  return 0;
}
