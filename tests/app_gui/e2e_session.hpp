#pragma once
// What the end-to-end tests of the whole program share: the program started from the build as a user
// would (private home, the stand-in translation service through ULMAREN_URL), a window of known text,
// the X11 driver (xdotool), screenshots and reading them back with the OCR engine.
// Run inside a session made by scripts/test (Xvfb, D-Bus, openbox).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ranges>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "base/rgb_image.hpp"
#include "common/loopback_server.hpp"
#include "common/test_data.hpp"
#include "ocr_engine/pipeline/vornocr/builder.hpp"
#include "ocr_engine/pipeline/vornocr/mod.hpp"
#include "platform/folders.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

#include "common/x11_popup_menu.hpp"

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;

inline constexpr const char* kLoginTitle = "Quessa Oculet";
inline constexpr const char* kScannerTitle = "Ulmaren";
inline constexpr const char* kTrayClass = "com.dalvet.ulmaren";
inline constexpr const char* kKnownTextTitle = "Known text";
// What the stand-in puts before every text: a word the OCR engine reads back reliably.
inline constexpr const char* kStandInMark = "XLATE";

// Keeps GTK's own windows (the known text) drawn while the test waits.
inline void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pump();
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

inline void settle(std::chrono::milliseconds duration) {
  wait_until([] { return false; }, duration);
}

inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// xdotool with numeric or fixed arguments only; true when it succeeded.
inline bool xdotool(const std::string& arguments) {
  return std::system(("xdotool " + arguments).c_str()) == 0;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A child process started with an argument list (never through a shell), ended by its id. With
// `own_group` it leads a process group of its own, and ending it ends the whole group.
struct Child {
  pid_t pid = -1;
  std::optional<int> status;
  bool own_group = false;

  Child(const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::optional<std::filesystem::path>& output = std::nullopt,
        const std::optional<std::filesystem::path>& working_dir = std::nullopt, bool in_own_group = false)
      : own_group(in_own_group) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
      posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (working_dir) posix_spawn_file_actions_addchdir_np(&actions, working_dir->c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { stop(SIGTERM, 10s); }
  // Sends `signal`, and SIGKILL when the process is still there after `grace`.
  void stop(int signal, std::chrono::milliseconds grace) {
    if (pid <= 0 || !running()) return;
    const pid_t target = own_group ? -pid : pid;
    ::kill(target, signal);
    const auto end = std::chrono::steady_clock::now() + grace;
    while (running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    if (running()) {
      ::kill(target, SIGKILL);
      int s = 0;
      ::waitpid(pid, &s, 0);
      status = s;
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool running() {
    if (status) return false;
    int s = 0;
    if (::waitpid(pid, &s, WNOHANG) == pid) status = s;
    return !status;
  }
  std::optional<int> exit_code() const {
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
  }
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct ClientWindow {
  ::Window id = 0;
  std::string title;
  bool viewable = false;
  bool fullscreen = false;
  bool above = false;  // kept above other windows
  Rect rect;
};

inline std::vector<::Window> window_list_property(Display* dpy, ::Window window, const char* name) {
  std::vector<::Window> out;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, name, False), 0, 4096, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    if (format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      out.assign(items, items + count);
    }
    XFree(data);
  }
  return out;
}

inline std::string window_title(Display* dpy, ::Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return title;
}

// The window manager's client windows with their title, state and place on the screen.
inline std::vector<ClientWindow> client_windows() {
  std::vector<ClientWindow> out;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return out;
  const Atom fullscreen = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
  const Atom above = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
  for (const ::Window id : window_list_property(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST")) {
    ClientWindow w;
    w.id = id;
    w.title = window_title(dpy, id);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, id, &attributes)) continue;
    w.viewable = attributes.map_state == IsViewable;
    w.rect.width = attributes.width;
    w.rect.height = attributes.height;
    ::Window child;
    XTranslateCoordinates(dpy, id, DefaultRootWindow(dpy), 0, 0, &w.rect.x, &w.rect.y, &child);
    for (const ::Window atom : window_list_property(dpy, id, "_NET_WM_STATE")) {
      w.fullscreen |= atom == fullscreen;
      w.above |= atom == above;
    }
    out.push_back(w);
  }
  XCloseDisplay(dpy);
  return out;
}

inline std::optional<ClientWindow> viewable_where(const std::function<bool(const ClientWindow&)>& match) {
  for (const auto& w : client_windows())
    if (w.viewable && match(w)) return w;
  return std::nullopt;
}

inline bool near(const Rect& a, const Rect& b, int slack) {
  return std::abs(a.x - b.x) <= slack && std::abs(a.y - b.y) <= slack && std::abs(a.width - b.width) <= slack &&
         std::abs(a.height - b.height) <= slack;
}

// The screen's pixels in `area` as they are now, as RGB; `area` must lie on the screen.
inline base::RgbImage grab_area(const Rect& area) {
  GdkWindow* root = gdk_get_default_root_window();
  const int width = area.width, height = area.height;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, area.x, area.y, width, height);
  base::RgbImage image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  if (!shot) return image;
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      std::copy_n(pixels + y * stride + x * channels, 3,
                  image.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
  g_object_unref(shot);
  return image;
}

// The whole screen as it is now.
inline base::RgbImage grab_screen() {
  GdkWindow* root = gdk_get_default_root_window();
  return grab_area({0, 0, gdk_window_get_width(root), gdk_window_get_height(root)});
}

inline base::RgbImage crop(const base::RgbImage& image, const Rect& r) {
  const int x0 = std::clamp(r.x, 0, static_cast<int>(image.width()));
  const int y0 = std::clamp(r.y, 0, static_cast<int>(image.height()));
  const int x1 = std::clamp(r.x + r.width, x0, static_cast<int>(image.width()));
  const int y1 = std::clamp(r.y + r.height, y0, static_cast<int>(image.height()));
  base::RgbImage out(static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0));
  for (int y = y0; y < y1; ++y)
    std::copy_n(image.pixel(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y)), (x1 - x0) * 3,
                out.pixel(0, static_cast<std::uint32_t>(y - y0)));
  return out;
}

inline void save_png(const base::RgbImage& image, const std::filesystem::path& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.bytes().data(), GDK_COLORSPACE_RGB, FALSE, 8,
                                               static_cast<int>(image.width()), static_cast<int>(image.height()),
                                               static_cast<int>(image.row_bytes()), nullptr, nullptr);
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

inline std::size_t distinct_colours(const base::RgbImage& image) {
  std::vector<std::uint32_t> colours;
  for (std::uint32_t y = 0; y < image.height(); y += 2)
    for (std::uint32_t x = 0; x < image.width(); x += 2) {
      const std::uint8_t* p = image.pixel(x, y);
      colours.push_back((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    }
  std::ranges::sort(colours);
  return static_cast<std::size_t>(std::ranges::distance(colours.begin(), std::ranges::unique(colours).begin()));
}

// Whether most pixels of two pictures of one area differ: something was drawn over all of it.
inline bool mostly_different(const base::RgbImage& before, const base::RgbImage& now) {
  if (before.width() != now.width() || before.height() != now.height()) return true;
  std::size_t sampled = 0, changed = 0;
  for (std::uint32_t y = 0; y < now.height(); y += 2)
    for (std::uint32_t x = 0; x < now.width(); x += 2) {
      ++sampled;
      changed += !std::equal(now.pixel(x, y), now.pixel(x, y) + 3, before.pixel(x, y));
    }
  return changed * 2 > sampled;
}

// The Chinese recognition model drops most blanks between Latin words: texts are compared without them.
inline std::string without_blanks(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\t'; });
  return text;
}

// A line the OCR engine read, with the rectangle around its detected box.
struct ReadLine {
  std::string text;
  Rect box;
};

// The fewest single-byte edits that turn `pattern` into some part of `text` (Sellers' algorithm): the
// OCR engine reading a drawn line may add, drop or change a letter here and there.
inline std::size_t substring_distance(std::string_view text, std::string_view pattern) {
  std::vector<std::size_t> previous(pattern.size() + 1), current(pattern.size() + 1);
  for (std::size_t j = 0; j <= pattern.size(); ++j) previous[j] = j;
  std::size_t best = previous.back();
  for (const char c : text) {
    current[0] = 0;
    for (std::size_t j = 1; j <= pattern.size(); ++j)
      current[j] = std::min({previous[j - 1] + (c != pattern[j - 1] ? 1 : 0), previous[j] + 1, current[j - 1] + 1});
    best = std::min(best, current.back());
    std::swap(previous, current);
  }
  return best;
}

// Whether `text` holds `pattern` with at most one edit in five, blanks aside.
inline bool holds_about(const std::string& text, const std::string& pattern) {
  const std::string wanted = without_blanks(pattern);
  return substring_distance(without_blanks(text), wanted) * 5 <= wanted.size();
}

// The lines the OCR engine reads in an image (the installed models), in detection order.
inline std::vector<ReadLine> read_text(const base::RgbImage& image) {
  namespace ocr = vorn_ocr::pipeline::vornocr;
  static const std::optional<ocr::VORNOCR> engine = [] () -> std::optional<ocr::VORNOCR> {
    const auto dir = test_support::models_dir();
    auto built = ocr::build(vorn_ocr::core::VORNOCRBuilder(dir / "ch_PP-OCRv4_det_infer.onnx", dir / "ch_PP-OCRv4_rec_infer.onnx",
                                                dir / "ppocr_keys_v1.txt"));
    if (!built) return std::nullopt;
    return std::move(*built);
  }();
  std::vector<ReadLine> lines;
  if (!engine || image.empty()) return lines;
  const auto results = engine->predict(std::span(&image, 1));
  if (!results || results->empty()) return lines;
  for (const auto& region : results->front().text_regions) {
    if (!region.text || region.bounding_box.points.empty()) continue;
    const auto& points = region.bounding_box.points;
    const auto [min_x, max_x] = std::ranges::minmax(points | std::views::transform([](const auto& p) { return p.x; }));
    const auto [min_y, max_y] = std::ranges::minmax(points | std::views::transform([](const auto& p) { return p.y; }));
    lines.push_back({*region.text, Rect{static_cast<int>(min_x), static_cast<int>(min_y),
                                        static_cast<int>(max_x - min_x), static_cast<int>(max_y - min_y)}});
  }
  return lines;
}

inline std::vector<std::string> read_lines(const base::RgbImage& image) {
  std::vector<std::string> texts;
  for (auto& line : read_text(image)) texts.push_back(std::move(line.text));
  return texts;
}

// The translation service stand-in on a loopback port: it answers every text with the mark, the
// target language and the text, and keeps every batch it was asked.
class StandInService {
 public:
  struct Batch {
    std::vector<std::string> texts;
    std::string target;
  };

  StandInService()
      : server_([this](const test_support::RecordedRequest& request) { return answer(request); },
                test_support::LoopbackServerOptions{100000, std::chrono::seconds(3600)}) {}

  [[nodiscard]] std::string url() const { return server_.url("/translate"); }
  [[nodiscard]] std::vector<Batch> batches() const {
    const std::lock_guard lock(mutex_);
    return batches_;
  }
  static std::string translation(const std::string& target, const std::string& text) {
    return std::string(kStandInMark) + " " + target + " " + text;
  }
  // While on, every request is refused with 401, as the service refuses a token it no longer takes.
  void refuse_tokens(bool refuse) { refusing_ = refuse; }
  [[nodiscard]] std::size_t refused() const { return refused_; }

 private:
  test_support::ScriptedReply answer(const test_support::RecordedRequest& request) {
    if (refusing_) {
      ++refused_;
      return test_support::ScriptedReply::with(401, "Unauthorized", R"({"error":"token rejected"})");
    }
    try {
      const auto body = nlohmann::json::parse(request.body);
      Batch batch{body.at("q").get<std::vector<std::string>>(), body.at("target").get<std::string>()};
      nlohmann::json reply = {{"translated_text", nlohmann::json::array()}};
      for (const auto& text : batch.texts) reply["translated_text"].push_back(translation(batch.target, text));
      {
        const std::lock_guard lock(mutex_);
        batches_.push_back(std::move(batch));
      }
      return test_support::ScriptedReply::ok(reply.dump()).header("Content-Type", "application/json");
    } catch (const std::exception& error) {
      return test_support::ScriptedReply::with(400, "Bad Request", error.what());
    }
  }

  mutable std::mutex mutex_;
  std::vector<Batch> batches_;
  std::atomic<bool> refusing_{false};
  std::atomic<std::size_t> refused_{0};
  test_support::LoopbackServer server_;
};

// A window of known text, drawn by GTK in this process: a light half and a dark half, each with three
// English lines and one Chinese line in a common font.
struct KnownTextWindow {
  static inline const std::vector<std::string> kLightLines = {"Open the door slowly", "Seven green apples",
                                                              "Weather report today", "你好世界"};
  static inline const std::vector<std::string> kDarkLines = {"Quiet river morning", "Bring warm bread home",
                                                             "Northern lights tonight", "今天天气很好"};
  GtkWidget* window = nullptr;
  std::vector<GtkWidget*> light_labels;

  KnownTextWindow(int x, int y) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kKnownTextTitle);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    gtk_window_move(GTK_WINDOW(window), x, y);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "#light { background: #ffffff; color: #111111; }"
                                    "#dark { background: #1e1e1e; color: #f0f0f0; }"
                                    "label { font-family: 'Liberation Sans', 'WenQuanYi Micro Hei'; font-size: 30px; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    GtkWidget* halves = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_set_homogeneous(GTK_BOX(halves), TRUE);
    for (const auto& [name, lines] : {std::pair{"light", &kLightLines}, std::pair{"dark", &kDarkLines}}) {
      GtkWidget* half = gtk_box_new(GTK_ORIENTATION_VERTICAL, 40);
      gtk_widget_set_name(half, name);
      gtk_container_set_border_width(GTK_CONTAINER(half), 60);
      for (const auto& line : *lines) {
        GtkWidget* label = gtk_label_new(line.c_str());
        if (lines == &kLightLines) light_labels.push_back(label);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_box_pack_start(GTK_BOX(half), label, FALSE, FALSE, 0);
      }
      gtk_box_pack_start(GTK_BOX(halves), half, TRUE, TRUE, 0);
    }
    gtk_container_add(GTK_CONTAINER(window), halves);
    gtk_widget_show_all(window);
  }
  ~KnownTextWindow() { gtk_widget_destroy(window); }
  // Another text on a line of the light half (drawn as the test pumps GTK's events).
  void set_light_line(std::size_t index, const std::string& text) {
    gtk_label_set_text(GTK_LABEL(light_labels.at(index)), text.c_str());
  }
  KnownTextWindow(const KnownTextWindow&) = delete;
  KnownTextWindow& operator=(const KnownTextWindow&) = delete;
};

inline bool system_tray_running(Display* dpy) {
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
  return XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False)) != 0;
}

// The program's settings file in a home that program_environment() gives it.
inline std::filesystem::path settings_file(const std::filesystem::path& home) {
  return home / "config" / "com.dalvet.ulmaren" / "settings.json";
}

// Saves `record` as the settings the program finds at start in `home`. It must be a whole settings
// record: one with a field missing is not taken.
inline void write_settings_file(const std::filesystem::path& home, const std::string& record) {
  std::filesystem::create_directories(settings_file(home).parent_path());
  std::ofstream(settings_file(home)) << record;
}

// The session's environment with a private home (settings, web storage and temp files of the run stay
// in the test's folder), the stand-in's URL when there is one, and logging on.
inline std::vector<std::string> program_environment(const std::filesystem::path& home,
                                                    const std::optional<std::string>& url = std::nullopt) {
  std::vector<std::string> env = {
      "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(),
      "ULMAREN_LOG=info",
      "NO_COLOR=1",
  };
  if (url) env.push_back("ULMAREN_URL=" + *url);
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto name = entry.substr(0, entry.find('=') + 1);
    if (std::ranges::none_of(env, [&](const std::string& own) { return own.starts_with(name); }))
      env.push_back(entry);
  }
  return env;
}

inline std::vector<std::string> session_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace e2e
