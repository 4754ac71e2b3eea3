// Figures of the whole program as a user runs it, with a loopback stand-in of the translation service
// that answers at once (run in a display session; bench/program-figures makes one):
//   - start to the Login window shown (mapped, and its page drawn);
//   - whole program (all its processes, PSS) after start;
//   - whole program PSS after 100, 200 and 400 results (the text under the scanner changed that often);
//   - CPU share of the whole program, and of the X server that draws and captures for it, over 30 s in
//     continuous mode over an unchanged region (the scanner
//     moved once by the window manager, as users do), logging as a user's program does (a log line per
//     pass would be most of that figure), then over 30 s with a blinking text cursor in the region (a
//     terminal's, 530 ms on and 530 ms off: the text stays, the pixels change), and then the time until
//     a change of the text is translated (the loop was alive all along);
//   - selection made -> translated boxes drawn with continuous mode off, over 10 selections of a
//     1280x720 region, once on a sparse page (10 large lines) and once on a dense one (24 small lines
//     of many words), each set beside the program's own OCR step in those same passes (from its log),
//     and where the time goes (before the pass, the pass's OCR, translation and the rest, after it).
// With --at-rest, only start, the first result and the two CPU figures (a change to the idle path
// measured in two minutes); with --selection, only the selections with continuous mode off.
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

constexpr const char* kUsage =
    "usage: program_figures_bench [--at-rest | --selection] [path/to/ulmaren]\n"
    "  (no option)  every figure: start, memory after 100, 200 and 400 results, CPU over a still and over a\n"
    "               blinking region, selections on a sparse and a dense page\n"
    "  --at-rest    start, the first result and the CPU figures only\n"
    "  --selection  the selections with continuous mode off only\n"
    "  --local-service  the selections translated into Spanish by the local translation service beside\n"
    "               the program (ulmaren-translation-service) instead of the stand-in that answers at once\n"
    "  the program defaults to ulmaren beside this bench; run it in a display session (bench/program-figures\n"
    "  makes one)\n";

// The region the selections cover, and the window of text that fills it.
constexpr Rect kRegion{20, 60, 1280, 720};

// How a page of text looks: how many lines, their size and spacing, how many words on the long and the
// short lines (they alternate).
struct PageLook {
  const char* name;
  int lines;
  int font_px;
  int spacing;
  int long_words;
  int short_words;
};
constexpr PageLook kSparse{"sparse (10 lines of 3 or 7 words, 26 px)", 10, 26, 36, 7, 3};
constexpr PageLook kDense{"dense (24 lines of 9 or 14 words, 15 px)", 24, 15, 9, 14, 9};

const std::vector<std::string> kWords = {
    "river",  "window", "garden", "morning", "yellow", "quiet",   "bread",  "market", "winter", "letter",
    "silver", "orange", "forest", "coffee",  "simple", "travel",  "museum", "bridge", "castle", "summer",
    "planet", "button", "pencil", "island",  "harbor", "village", "doctor", "animal", "friend", "minute"};

// The lines of set `n`: long and short lines alternate, in the opposite order for the next set, so that
// the boxes of two sets in a row differ in shape.
std::vector<std::string> text_set(int n, const PageLook& look = kSparse) {
  std::vector<std::string> lines;
  for (int line = 0; line < look.lines; ++line) {
    const int words = (line + n) % 2 == 0 ? look.long_words : look.short_words;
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

// A window of known text over the region, with a terminal's block cursor after the last line that
// blinks when asked to (else it is not drawn).
class TextWindow {
 public:
  explicit TextWindow(const PageLook& look = kSparse) : look_(look) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Known text");
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), kRegion.width, kRegion.height);
    gtk_window_move(GTK_WINDOW(window_), kRegion.x, kRegion.y);
    css_ = gtk_css_provider_new();
    const std::string rules = "#page { background: #ffffff; color: #111111; } label { font-family: 'Liberation Sans'; "
                              "font-size: " + std::to_string(look.font_px) + "px; }";
    gtk_css_provider_load_from_data(css_, rules.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css_),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, look.spacing);
    gtk_widget_set_name(page, "page");
    gtk_container_set_border_width(GTK_CONTAINER(page), 24);
    for (int i = 0; i < look.lines; ++i) {
      GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, look.font_px / 3);
      GtkWidget* label = gtk_label_new("");
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(page), row, FALSE, FALSE, 0);
      labels_.push_back(label);
      if (i + 1 == look.lines) {
        cursor_ = gtk_drawing_area_new();
        gtk_widget_set_size_request(cursor_, look.font_px * 3 / 5, look.font_px + look.font_px / 5);
        gtk_widget_set_valign(cursor_, GTK_ALIGN_CENTER);
        g_signal_connect(cursor_, "draw", G_CALLBACK(&TextWindow::draw_cursor), this);
        gtk_box_pack_start(GTK_BOX(row), cursor_, FALSE, FALSE, 0);
      }
    }
    gtk_container_add(GTK_CONTAINER(window_), page);
    gtk_widget_show_all(window_);
  }
  ~TextWindow() {
    stop_blinking();
    gtk_widget_destroy(window_);
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css_));
    g_object_unref(css_);
    settle(300ms);
  }
  TextWindow(const TextWindow&) = delete;
  TextWindow& operator=(const TextWindow&) = delete;

  void show(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < labels_.size(); ++i) gtk_label_set_text(GTK_LABEL(labels_[i]), lines[i].c_str());
    settle(300ms);
  }
  // The cursor turns on and off every `half_period` while the main loop runs (the bench's waits pump it).
  void start_blinking(std::chrono::milliseconds half_period) {
    stop_blinking();
    blink_source_ = g_timeout_add(static_cast<guint>(half_period.count()), &TextWindow::toggle_cursor, this);
  }
  void stop_blinking() {
    if (blink_source_ != 0) g_source_remove(blink_source_);
    blink_source_ = 0;
    cursor_on_ = false;
    gtk_widget_queue_draw(cursor_);
  }
  [[nodiscard]] int blinks() const { return blinks_; }

 private:
  static gboolean toggle_cursor(gpointer self) {
    auto* window = static_cast<TextWindow*>(self);
    window->cursor_on_ = !window->cursor_on_;
    ++window->blinks_;
    gtk_widget_queue_draw(window->cursor_);
    return G_SOURCE_CONTINUE;
  }
  static gboolean draw_cursor(GtkWidget* widget, cairo_t* cr, gpointer self) {
    if (!static_cast<TextWindow*>(self)->cursor_on_) return FALSE;
    cairo_set_source_rgb(cr, 0x11 / 255.0, 0x11 / 255.0, 0x11 / 255.0);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    cairo_fill(cr);
    return FALSE;
  }

  PageLook look_;
  GtkCssProvider* css_;
  GtkWidget* window_;
  GtkWidget* cursor_ = nullptr;
  std::vector<GtkWidget*> labels_;
  guint blink_source_ = 0;
  bool cursor_on_ = false;
  int blinks_ = 0;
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

// CPU seconds (user and system) of one process; none when it is gone.
std::optional<double> cpu_seconds_of(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return std::nullopt;
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds (user and system) of each process of the program, by process id.
std::map<int, double> cpu_seconds(int root) {
  std::map<int, double> out;
  for (const int pid : bench::process_tree(root))
    if (const auto used = cpu_seconds_of(pid)) out[pid] = *used;
  return out;
}

// The X server of this bench's display (an Xvfb or Xorg of this machine given the display's name), or 0:
// its drawing and captures for the program belong to the program's figures.
int x_server_pid() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return 0;
  std::string name = display;
  if (const auto colon = name.find(':'); colon != std::string::npos) name = name.substr(colon);
  if (const auto dot = name.find('.'); dot != std::string::npos) name = name.substr(0, dot);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string cmdline = read_file(entry.path() / "cmdline");
    std::vector<std::string> args;
    for (std::size_t at = 0; at < cmdline.size();) {
      const auto end = cmdline.find('\0', at);
      args.push_back(cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    if (args.empty()) continue;
    const std::string program = fs::path(args.front()).filename().string();
    if (program != "Xvfb" && program != "Xorg" && program != "X") continue;
    if (std::ranges::find(args, name) != args.end()) return std::stoi(pid);
  }
  return 0;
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
  ProgramRun(const fs::path& exe, const std::string& service_url, bool log_passes, const std::string& settings = "")
      : home(make_home()),
        log(exe.parent_path() / "ulmaren-logs" / "app.log"),
        program(start(exe, service_url, log_passes, settings)) {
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
  Child& start(const fs::path& exe, const std::string& service_url, bool log_passes, const std::string& settings) {
    if (!settings.empty()) write_settings_file(home, settings);
    std::vector<std::string> env = program_environment(home, service_url);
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
  while (!drawn && ms_since(selected) < 120000) {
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

// The pass each selection started: the first manual pass the log shows ending after it.
std::vector<PassRecord> passes_of(const std::vector<std::chrono::system_clock::time_point>& selections,
                                  const std::vector<PassRecord>& passes) {
  std::vector<PassRecord> out;
  for (const auto selected : selections) {
    const auto pass = std::ranges::find_if(passes, [&](const PassRecord& p) { return p.end > selected; });
    out.push_back(pass == passes.end() ? PassRecord{} : *pass);
  }
  return out;
}

// Splits each selection's time into: before the pass (the drag's end reaching the program, the overlay
// hidden, the scanner placed, the run asked for), the pass (OCR, translation, and the rest of it:
// capture, grouping, image encoding, events) and after it (the pages taking the events and drawing,
// Xvfb, this bench's polling).
void print_where_the_time_goes(const std::vector<std::chrono::system_clock::time_point>& selections,
                               const std::vector<double>& latencies, const std::vector<PassRecord>& passes) {
  std::vector<double> before, ours_in_pass, ocr, translate, after;
  for (std::size_t i = 0; i < selections.size(); ++i) {
    const PassRecord& pass = passes[i];
    if (pass.elapsed_ms <= 0) continue;
    const double end_ms = std::chrono::duration<double, std::milli>(pass.end - selections[i]).count();
    before.push_back(end_ms - pass.elapsed_ms);
    ocr.push_back(pass.ocr_ms);
    translate.push_back(pass.translate_ms);
    ours_in_pass.push_back(pass.elapsed_ms - pass.ocr_ms - pass.translate_ms);
    after.push_back(latencies[i] - end_ms);
  }
  if (before.empty()) return;
  std::printf("  where it goes (medians): before the pass %.0f ms; the pass: OCR %.0f ms, translation %.0f ms, the "
              "rest of the pass %.0f ms; after the pass (events to the pages, drawing, Xvfb, polling) %.0f ms\n",
              percentile(before, 0.5), percentile(ocr, 0.5), percentile(translate, 0.5),
              percentile(ours_in_pass, 0.5), percentile(after, 0.5));
}

// The CPU share of one core each process of the program, and the X server `x_server` (when not 0), used
// over `span` (the bench's waits keep its own windows drawn meanwhile).
std::map<int, double> cpu_share_over(int root, std::chrono::seconds span, int x_server = 0) {
  auto before = cpu_seconds(root);
  if (x_server != 0) before[x_server] = cpu_seconds_of(x_server).value_or(0);
  const auto start = Clock::now();
  settle(span);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  auto after = cpu_seconds(root);
  if (x_server != 0) after[x_server] = cpu_seconds_of(x_server).value_or(0);
  std::map<int, double> share;
  for (const auto& [pid, used] : after)
    share[pid] = (used - (before.contains(pid) ? before.at(pid) : 0)) / seconds * 100;
  return share;
}

// "pipeline finished" lines in the program's log: the passes that ran OCR (result-cache misses).
std::size_t pipeline_misses(const fs::path& log) {
  std::size_t count = 0;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) count += line.find("pipeline finished") != std::string::npos;
  return count;
}

// Waits for a pass with OCR after the `seen`th (a new look of the region read), then for the log to show
// no further one for 3 s: a CPU figure should not hold the reading of what changed before it.
void await_reading_done(const fs::path& log, std::size_t seen) {
  (void)wait_until([&] { return pipeline_misses(log) > seen; }, 120s);
  std::size_t last = pipeline_misses(log);
  auto still_since = Clock::now();
  (void)wait_until(
      [&] {
        if (const std::size_t now = pipeline_misses(log); now != last) {
          last = now;
          still_since = Clock::now();
        }
        return Clock::now() - still_since >= 3s;
      },
      120s);
}

// With continuous mode off, only the selection starts a pass: the time from the selection to the boxes
// drawn is that pass and its drawing alone (in continuous mode the scanner would already be reading the
// new text under the overlay before the drag ends). One selection first (it loads the models, or the
// dense page's buffers), then 10 timed ones.
void selections_on(const PageLook& look, int first_set, Display* dpy, ProgramRun& program) {
  TextWindow text(look);
  std::vector<bool> last_cells = box_cells(crop(grab_screen(), kRegion));
  (void)select_and_time(dpy, text, text_set(first_set, look), last_cells);
  std::vector<double> latencies;
  std::vector<std::chrono::system_clock::time_point> selections;
  for (int n = first_set + 1; n <= first_set + 10; ++n) {
    selections.emplace_back();
    latencies.push_back(select_and_time(dpy, text, text_set(n, look), last_cells, &selections.back()));
  }
  // The program's own account of those same passes: its OCR step in each.
  const std::vector<PassRecord> passes = passes_of(selections, manual_passes(program.log));
  std::vector<double> program_ocr;
  for (const PassRecord& pass : passes)
    if (pass.ocr_ms > 0) program_ocr.push_back(pass.ocr_ms);
  std::printf("selection made -> translated boxes drawn, %s page, 10 selections: median %.0f ms, p90 %.0f ms\n",
              look.name, percentile(latencies, 0.5), percentile(latencies, 0.9));
  if (program_ocr.empty()) {
    std::printf("  the program's OCR step of those passes: not in its log\n");
  } else {
    std::printf("  the program's OCR step in those passes: median %.0f ms; the selection takes %.2f x that\n",
                percentile(program_ocr, 0.5), percentile(latencies, 0.5) / percentile(program_ocr, 0.5));
  }
  print_where_the_time_goes(selections, latencies, passes);
}

}  // namespace

int main(int argc, char** argv) {
  bool at_rest_only = false, selection_only = false, local_service = false;
  std::optional<fs::path> exe_arg;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--at-rest") {
      at_rest_only = true;
    } else if (arg == "--selection") {
      selection_only = true;
    } else if (arg == "--local-service") {
      local_service = true;
    } else if (arg.starts_with("-") || exe_arg) {
      std::fprintf(stderr, "program_figures_bench: unexpected argument %s\n%s", argv[i], kUsage);
      return 2;
    } else {
      exe_arg = fs::path(arg);
    }
  }
  if (at_rest_only && selection_only) {
    std::fprintf(stderr, "program_figures_bench: --at-rest and --selection exclude each other\n%s", kUsage);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "program_figures_bench: no display (run it through bench/program-figures)\n");
    return 1;
  }
  const fs::path exe = exe_arg ? *exe_arg : *platform::executable_dir() / "ulmaren";
  if (!fs::exists(exe)) {
    std::fprintf(stderr, "program_figures_bench: %s is not built\n", exe.c_str());
    return 1;
  }
  Child compositor({"xcompmgr"}, session_environment(), fs::path("/dev/null"));
  Child tray({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32",
              "--SetDockType", "true", "--transparent", "false"},
             session_environment(), fs::path("/dev/null"));
  settle(1s);

  StandInService service;
  Display* dpy = XOpenDisplay(nullptr);

  // With the defaults (continuous mode on): start, the first selection, 100 results, then idle.
  if (!selection_only) {
    TextWindow text;
    ProgramRun run(exe, service.url(), false);
    std::vector<bool> last_cells = box_cells(crop(grab_screen(), kRegion));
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
    const std::size_t read_before_nudge = pipeline_misses(run.log);
    if (const auto scanner = viewable_where([](const ClientWindow& w) { return w.title == kScannerTitle; }))
      xdotool("windowmove " + std::to_string(scanner->id) + " " + std::to_string(scanner->rect.x + 4) + " " +
              std::to_string(scanner->rect.y + 4));
    else
      std::fprintf(stderr, "no scanner to nudge\n");
    await_reading_done(run.log, read_before_nudge);
    const std::size_t misses_still = pipeline_misses(run.log);
    const int x_server = x_server_pid();
    const auto still_share = cpu_share_over(run.program.pid, 30s, x_server);
    const std::size_t still_misses = pipeline_misses(run.log) - misses_still;
    // A terminal's cursor blinking after the text: the pixels change twice a period, the text does not.
    // Both of its looks are read (and kept by the result cache) before the measure.
    text.start_blinking(530ms);
    await_reading_done(run.log, pipeline_misses(run.log));
    const std::size_t misses_before = pipeline_misses(run.log);
    const int blinks_before = text.blinks();
    const auto blink_share = cpu_share_over(run.program.pid, 30s, x_server);
    const int blinks = text.blinks() - blinks_before;
    const std::size_t blink_misses = pipeline_misses(run.log) - misses_before;
    text.stop_blinking();
    settle(2s);
    // The quiet stretches count only if the loop was watching: a change after them is read at once.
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
    if (x_server == 0) std::printf("(the X server is not on this machine: its share is not in the CPU figures)\n");
    std::printf("CPU over 30 s, continuous mode over an unchanged region (%zu passes with OCR): %s %% of one core\n",
                still_misses, breakdown(still_share, "%.1f").c_str());
    std::printf("CPU over 30 s, continuous mode with a cursor blinking in the region (%d blinks, %zu passes with "
                "OCR): %s %% of one core\n",
                blinks, blink_misses, breakdown(blink_share, "%.1f").c_str());
    if (change_read)
      std::printf("  a change after them was sent for translation in %.0f ms\n", change_ms);
    else
      std::printf("  a change after them was NOT read within 20 s: the figures are not of a watching loop\n");
    auto program_share = blink_share;
    program_share.erase(x_server);
    if (const std::string changed = run.changes(program_share); !changed.empty())
      std::printf("  processes since start: %s\n", changed.c_str());
    run.stop();
    if (at_rest_only) {
      std::printf("machine: %ld cores, load %s\n", ::sysconf(_SC_NPROCESSORS_ONLN), read_file("/proc/loadavg").c_str());
      XCloseDisplay(dpy);
      return 0;
    }
  }

  // The local service on a port of its own, its language pair warmed by one request before the figures.
  std::optional<Child> local;
  std::string manual_url = service.url();
  if (local_service) {
    const fs::path port_file = fs::temp_directory_path() / ("ulmaren-figures-service-" + std::to_string(::getpid()));
    fs::remove(port_file);
    local.emplace(std::vector<std::string>{(exe.parent_path() / "ulmaren-translation-service").string(), "--port-file",
                                           port_file.string()},
                  session_environment(), fs::temp_directory_path() / "ulmaren-figures-service.log");
    if (!wait_until([&] { return !read_file(port_file).empty(); }, 30s)) {
      std::fprintf(stderr, "the local translation service did not start (see %s)\n",
                   (fs::temp_directory_path() / "ulmaren-figures-service.log").c_str());
      return 1;
    }
    std::string port = read_file(port_file);
    port.erase(port.find_last_not_of(" \n") + 1);
    manual_url = "http://127.0.0.1:" + port + "/translate";
    fs::remove(port_file);
    (void)command_output("curl -s -o /dev/null -H 'Content-Type: application/json' --data "
                         "'{\"q\":[\"the river and the garden\"],\"target\":\"es\",\"format\":\"text\"}' " +
                         manual_url);
    std::printf("selections translated by the local service (%s), target Spanish\n", manual_url.c_str());
  }
  const std::string target = local_service ? "es" : "en";
  ProgramRun manual(exe, manual_url, true, R"({"target_language":")" + target + R"(","source_language":"general","continuous_mode":false,)"
                                  R"("dual_window":false,"scanner_locked":false,"scanner_hidden":true,"emit_image":true,)"
                                  R"("translation_provider":"openai","translation_context":"","subtitle_mode":false})");
  selections_on(kSparse, 200, dpy, manual);
  selections_on(kDense, 300, dpy, manual);
  manual.stop();
  std::printf("machine: %ld cores, load %s\n", ::sysconf(_SC_NPROCESSORS_ONLN), read_file("/proc/loadavg").c_str());
  XCloseDisplay(dpy);
  return 0;
}
