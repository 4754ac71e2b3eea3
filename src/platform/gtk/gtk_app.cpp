/*
 * Runs the application shell on GTK 3, WebKitGTK and X11: windows with web views, events to pages,
 * global shortcuts, the tray, screen capture and the main loop. create_app prepares the
 * environment, settles whether this launch is the single instance, opens the display and builds
 * the windows; run then serves the loop until exit, does the work for the end and may execute the
 * program again. Calls from other threads are brought to the main thread, and locks guard the
 * window list and the handlers. Events are checked against the subscriptions, so pages without a
 * listener are skipped.
 */
#include "platform/gtk/gtk_app.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "platform/bridge.hpp"
#include "platform/capture_geometry.hpp"
#include "platform/display_scale.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/gtk/web_context.hpp"
#include "platform/gtk/x11_capture.hpp"
#include "platform/recent_value.hpp"
#include "platform/single_instance.hpp"
#include "platform/web_painting.hpp"

namespace platform::gtk {
namespace {

constexpr std::string_view kTarget = "platform::gtk";

// GLib allocates its errors itself, so they have to go back through g_error_free and not delete.
// unique_ptr does not call this for null.
struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// One object is both the window owner and the screen capture, so screen_capture returns itself.
// The window list has its own mutex and the handlers another; grabs_, tray_ and loop_running_ have
// none and belong to the main thread, which other threads reach through call_on_main or
// post_to_main.
class GtkApp final : public WindowOwner, public ScreenCapture {
 public:
  // The constructing thread counts as the main thread from here on; on_main_thread compares with
  // it.
  GtkApp(AppContext context, Options options)
      : context_(std::move(context)), options_(std::move(options)), main_thread_(std::this_thread::get_id()) {}
  ~GtkApp() override;

  Result<void> start(std::unique_ptr<InstanceServer> instance);

  [[nodiscard]] const AppContext& context() const override { return context_; }
  std::shared_ptr<Window> get_window(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    for (auto& w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  }
  // A copy that shares ownership: callers walk it without the lock, and a window that forget
  // removes meanwhile stays alive until they are done.
  std::vector<std::shared_ptr<Window>> windows() override {
    std::lock_guard lock(windows_mutex_);
    return {windows_.begin(), windows_.end()};
  }
  // Like get_window, but keeps the concrete type, which callers need for the web view and the X
  // window id.
  std::shared_ptr<GtkWindowImpl> find(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    for (auto& w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  }
  // Drops only the list's reference; the window lives on while someone else holds one. A pointer
  // that is not in the list changes nothing.
  void forget(const GtkWindowImpl* window) override {
    std::lock_guard lock(windows_mutex_);
    std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
  }
  Result<CursorPosition> cursor_position() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override;
  Result<void> emit_level(std::string_view event, const nlohmann::ordered_json& payload) override;
  void set_command_handler(CommandHandler handler) override {
    std::lock_guard lock(handler_mutex_);
    commands_ = std::move(handler);
  }
  // Returned by value, so the caller runs the handler after the lock is released, and the handler
  // may itself call set_command_handler.
  CommandHandler commands() override {
    std::lock_guard lock(handler_mutex_);
    return commands_;
  }
  Result<void> open_url(std::string_view url) override;
  void exit(int code) override;
  void restart() override;
  void on_ending(std::function<void()> work) override {
    std::lock_guard lock(handler_mutex_);
    ending_.push_back(std::move(work));
  }
  Result<void> build_tray(TrayConfig config, TrayHandler handler) override;
  bool tray_host_present() override;
  Result<void> register_shortcut(Shortcut shortcut, ShortcutHandler handler) override;
  Result<void> unregister_shortcut(Shortcut shortcut) override;
  void on_second_launch(SecondLaunchHandler handler) override {
    std::lock_guard lock(handler_mutex_);
    second_launch_ = std::move(handler);
  }
  void run_on_main_thread(std::function<void()> work) override { post_to_main(std::move(work)); }
  void defer_on_main_thread(std::function<void()> work, std::chrono::milliseconds delay) override {
    post_to_main_later(std::move(work), delay);
  }
  [[nodiscard]] bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  ScreenCapture& screen_capture() override { return *this; }
  int run() override;

  Result<std::vector<Screen>> screens() override;
  Result<RgbaImage> capture_area(const Screen& screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                                 std::uint32_t height) override;
  std::unique_ptr<WatchedArea> watch_area(const Screen& screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                                          std::uint32_t height) override;
  // X window ids of the program's content-protected windows.
  std::vector<std::uint64_t> protected_window_ids();

 private:
  static GdkFilterReturn key_filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
  static void on_monitors_changed(GdkScreen*, gpointer self);
  Result<std::vector<Monitor>> monitors_now();

  AppContext context_;
  Options options_;
  // The program's path as it was started. After an update swapped the program folder, /proc/self/exe
  // names the old, removed file; this path holds the new program.
  std::string executable_path_ = [] {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the link itself serves as the path, which execv can still
    // follow.
    return ec ? std::string("/proc/self/exe") : path.string();
  }();
  std::thread::id main_thread_;
  std::mutex windows_mutex_;
  std::vector<std::shared_ptr<GtkWindowImpl>> windows_;
  // This reference and the icon's are owned here; the destructor releases them after the widgets
  // are destroyed.
  WebKitWebContext* web_context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  // Shared with the watches, which the program's state (dropped after these members) may still hold.
  std::shared_ptr<X11Capture> capture_;
  // The monitors as last read on the main thread: the capture asks for them on every pass of the
  // scanner's tick, and a trip to the main thread costs more than the pass. GDK reports changes of the
  // monitors and of the screen's size; anything else is read again after a second at the latest.
  RecentValue<std::vector<Monitor>> monitors_{std::chrono::seconds(1)};
  // Level values leave for the main thread in the order their receivers were noted.
  std::mutex level_mutex_;
  // Guards commands_, second_launch_ and ending_. It is not held while one of them runs, so they
  // may call back into the methods that take it.
  std::mutex handler_mutex_;
  CommandHandler commands_;
  SecondLaunchHandler second_launch_;
  std::vector<std::function<void()>> ending_;
  std::unique_ptr<Tray> tray_;
  // modifiers is the X modifier mask without the Caps Lock and Num Lock bits, the form key_filter
  // compares with.
  struct Grab {
    Shortcut shortcut;
    int keycode = 0;
    unsigned modifiers = 0;
    ShortcutHandler handler;
  };
  std::vector<Grab> grabs_;
  bool filter_installed_ = false;
  std::unique_ptr<InstanceServer> instance_;
  // Atomic because exit and restart can be called from other threads while run reads these on the
  // main thread.
  std::atomic<int> exit_code_{0};
  std::atomic<bool> exit_requested_{false};
  std::atomic<bool> restart_{false};
  // Lets the work that exit posts call gtk_main_quit only while there is a loop to quit.
  bool loop_running_ = false;
};

Result<void> GtkApp::start(std::unique_ptr<InstanceServer> instance) {
  // The capture connection redirects the windows before any of ours is mapped.
  auto capture = X11Capture::open(nullptr);
  if (!capture) return std::unexpected(capture.error());
  capture_ = std::move(*capture);

  // GdkPixbuf takes the size on trust, so the data must hold exactly four bytes per pixel: a 32 by
  // 32 icon needs 4096. The product is widened first so that it does not wrap at 32 bits. An icon
  // that does not match leaves icon_ null, and the windows are built without one.
  if (context_.default_window_icon.rgba.size() ==
          std::size_t{context_.default_window_icon.width} * context_.default_window_icon.height * 4 &&
      context_.default_window_icon.width > 0) {
    GdkPixbuf* borrowed = gdk_pixbuf_new_from_data(
        context_.default_window_icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(context_.default_window_icon.width), static_cast<int>(context_.default_window_icon.height),
        static_cast<int>(context_.default_window_icon.width * 4), nullptr, nullptr);
    // The first pixbuf only points into the context's bytes; the copy owns its pixels and no
    // longer depends on them.
    icon_ = gdk_pixbuf_copy(borrowed);
    g_object_unref(borrowed);
  }

  // Both signals share one callback, which tells the cached monitor list that it is out of date.
  // The destructor disconnects them by the same data pointer.
  for (const char* change : {"monitors-changed", "size-changed"})
    g_signal_connect(gdk_screen_get_default(), change, G_CALLBACK(on_monitors_changed), this);

  auto web_context = create_web_context(options_.data_directory, context_.assets);
  if (!web_context) return std::unexpected(web_context.error());
  web_context_ = *web_context;

  WebKitWebView* first = nullptr;
  for (const auto& config : context_.windows) {
    if (!config.create) continue;
    auto window = std::make_shared<GtkWindowImpl>(*this, config, options_.pages);
    {
      // Listed before it is built, so that a look-up by label made during the build finds it. The
      // lock ends first because such a look-up takes it too.
      std::lock_guard lock(windows_mutex_);
      windows_.push_back(window);
    }
    window->build(first, web_context_, icon_);
    if (!first) first = window->view();
  }

  if (instance) {
    instance_ = std::move(instance);
    // The launch moves to the main thread, and the handler is looked up there at that moment, so
    // one set after start is still used. A launch handled while no handler is set is dropped.
    instance_->serve([this](SecondLaunch launch) {
      post_to_main([this, launch = std::move(launch)] {
        SecondLaunchHandler handler;
        {
          std::lock_guard lock(handler_mutex_);
          handler = second_launch_;
        }
        if (handler) handler(launch);
      });
    });
  }
  return {};
}

GtkApp::~GtkApp() {
  // The server goes first, as its callback posts work that uses this object.
  instance_.reset();
  // The widgets are destroyed from a copy and without the lock, because forget takes the same
  // mutex. The copy also keeps each window object alive through its own destroy_widget, even if it
  // leaves windows_ during that call.
  std::vector<std::shared_ptr<GtkWindowImpl>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    windows = windows_;
  }
  for (auto& w : windows) w->destroy_widget();
  g_signal_handlers_disconnect_by_data(gdk_screen_get_default(), this);
  // GDK finds the filter by function and data together, so both must be the ones register_shortcut
  // gave.
  if (filter_installed_) gdk_window_remove_filter(gdk_get_default_root_window(), key_filter, this);
  if (!grabs_.empty()) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // Each shortcut was grabbed four times, once per combination of Caps Lock and Num Lock, so
    // each takes four releases.
    for (const auto& grab : grabs_)
      for (unsigned extra : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                             static_cast<unsigned>(LockMask | Mod2Mask)})
        XUngrabKey(dpy, grab.keycode, grab.modifiers | extra, GDK_ROOT_WINDOW());
  }
  tray_.reset();
  if (web_context_) g_object_unref(web_context_);
  if (icon_) g_object_unref(icon_);
  // Let WebKit finish tearing the views down before the connection goes.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Has to run on the main thread because of the GDK calls. GDK gives the geometry in scaled units,
// so position and size are multiplied by the monitor's whole-number scale to get physical pixels:
// at scale 2 a width of 1280 becomes 2560.
Result<std::vector<Monitor>> GtkApp::monitors_now() {
  GdkDisplay* display = gdk_display_get_default();
  const int count = gdk_display_get_n_monitors(display);
  std::vector<Monitor> list;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // GDK may know no model; the name is then made from the index, such as monitor-1 for the
    // second monitor.
    const char* model = gdk_monitor_get_model(monitor);
    Monitor m{model ? model : "monitor-" + std::to_string(i),
              {geometry.x * scale, geometry.y * scale},
              {static_cast<std::uint32_t>(geometry.width * scale), static_cast<std::uint32_t>(geometry.height * scale)},
              page_scale_factor(scale, gdk_screen_get_resolution(gdk_display_get_default_screen(display)))};
    // Without a primary monitor, the first one GDK lists stays in front, and screens then treats
    // it as the primary.
    if (monitor == primary) list.insert(list.begin(), m);
    else list.push_back(m);
  }
  // Stable order: primary first, the rest by position.
  if (list.size() > 2)
    std::stable_sort(list.begin() + 1, list.end(), [](const Monitor& a, const Monitor& b) {
      // Orders by x and then by y, so a monitor at (0, 1080) comes before one at (1920, 0).
      return std::pair(a.position.x, a.position.y) < std::pair(b.position.x, b.position.y);
    });
  if (list.empty()) return error("no monitors");
  return list;
}

Result<std::vector<Monitor>> GtkApp::available_monitors() {
  return monitors_.get([this] { return call_on_main<std::vector<Monitor>>(*this, [this] { return monitors_now(); }); });
}

void GtkApp::on_monitors_changed(GdkScreen*, gpointer self) { static_cast<GtkApp*>(self)->monitors_.changed(); }

Result<CursorPosition> GtkApp::cursor_position() {
  return call_on_main<CursorPosition>(*this, []() -> Result<CursorPosition> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    // A display without a seat or a pointer gives an error and not the position 0,0, which would
    // look like a real one.
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return error("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The position comes in GDK's scaled units as well: 500 at scale 2 is physical pixel 1000,
    // which matches the coordinates of monitors_now.
    const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    return CursorPosition{static_cast<double>(x * scale), static_cast<double>(y * scale)};
  });
}

namespace {

// One event's delivery, built once and shared by the calls in every window. A small payload travels
// inside a script of its own (`event_dispatch_script`); a larger one as the argument of the dispatch
// function (`kEventDispatchBody`), so a frame's image is neither copied once per view nor kept in a
// page's script cache.
class EventDelivery {
 public:
  // A payload of 64 bytes goes into the script, one of 65 becomes an argument. arguments_ stays
  // null in the first case, and that is how deliver_to and the destructor tell the two apart.
  EventDelivery(const std::string& event, const std::string& payload) {
    if (payload.size() <= kInlinePayloadLimit) {
      script_ = event_dispatch_script(event, payload);
      return;
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // The builder takes over the floating strings, so they need no release of their own. The keys
    // must match the parameter names used in kEventDispatchBody.
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    // Our own reference: a floating one that no call sank would never be released.
    arguments_ = g_variant_ref_sink(g_variant_builder_end(&builder));
  }
  ~EventDelivery() {
    if (arguments_) g_variant_unref(arguments_);
  }
  // A copy would release arguments_ a second time.
  EventDelivery(const EventDelivery&) = delete;
  EventDelivery& operator=(const EventDelivery&) = delete;

  // For the main thread, as it calls into WebKit. arguments_ is no longer floating, so a call does
  // not consume it and one delivery can serve many views. No callback is given: a script that
  // fails in the page is not reported here.
  void deliver_to(WebKitWebView* view) const {
    if (!arguments_) {
      webkit_web_view_evaluate_javascript(view, script_.data(), static_cast<gssize>(script_.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
      return;
    }
    webkit_web_view_call_async_javascript_function(view, kEventDispatchBody.data(),
                                                   static_cast<gssize>(kEventDispatchBody.size()), arguments_,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  std::string script_;
  GVariant* arguments_ = nullptr;
};

}  // namespace

// Sends to each window that listens. Forgetting the level first makes the next emit_level go out
// even if its value equals the last one noted. Listeners are checked when the work runs on the
// main thread, so the returned success says that the event was handed over, not that a page
// received it.
Result<void> GtkApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  {
    std::lock_guard lock(level_mutex_);
    event_subscriptions().forget_level(event);
  }
  // The name and the text are copies, since the caller's arguments may be gone by the time the
  // work runs. The payload is written out once, on the calling thread, whatever the number of
  // windows.
  post_to_main([this, name = std::string(event), text = event_payload_text(payload)] {
    std::optional<EventDelivery> delivery;
    for (auto& window : windows()) {
      auto* view = static_cast<GtkWindowImpl&>(*window).view();
      if (!view || !event_subscriptions().listens(window->label(), name)) continue;
      // Built at the first window that listens, so an event nobody hears costs no script and no
      // arguments.
      if (!delivery) delivery.emplace(name, text);
      delivery->deliver_to(view);
    }
  });
  return {};
}

Result<void> GtkApp::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  // The one failure a caller sees; a window that closes before the work runs is skipped silently.
  if (!find(label)) return error("window '" + std::string(label) + "' not found");
  {
    std::lock_guard lock(level_mutex_);
    event_subscriptions().forget_level(event);
  }
  post_to_main([this, name = std::string(event), text = event_payload_text(payload), target = std::string(label)] {
    if (auto window = find(target); window && window->view() && event_subscriptions().listens(target, name))
      EventDelivery(name, text).deliver_to(window->view());
  });
  return {};
}

Result<void> GtkApp::emit_level(std::string_view event, const nlohmann::ordered_json& payload) {
  std::string text = event_payload_text(payload);
  // Held from noting the receivers until the work is queued. Otherwise one thread could note
  // "true" and another "false" while the two were queued the other way round, and the pages would
  // end with "true" although "false" is noted as their last value.
  std::lock_guard lock(level_mutex_);
  std::vector<std::string> receivers = event_subscriptions().level_receivers(event, text);
  if (receivers.empty()) return {};  // no page would learn anything: the main thread is not woken
  // Always queued, never run inline: the pages get the values in the order they were noted.
  post_to_main_later(
      [this, name = std::string(event), text = std::move(text), receivers = std::move(receivers)] {
        std::optional<EventDelivery> delivery;
        for (const std::string& label : receivers) {
          const auto window = find(label);
          // The window may have closed between the noting and this run.
          if (!window || !window->view()) continue;
          if (!delivery) delivery.emplace(name, text);
          delivery->deliver_to(window->view());
        }
      },
      std::chrono::milliseconds(0));
  return {};
}

Result<void> GtkApp::open_url(std::string_view url) {
  // The desktop's handler for the scheme is started with the URL as one argument; no shell is involved.
  const std::string text(url);
  // GLib fills this only on failure and leaves the freeing to the caller; GErrorPtr does that once
  // the message is copied.
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) {
    GErrorPtr e(raw);
    return error(std::string("cannot open url: ") + (e ? e->message : "unknown error"));
  }
  return {};
}

// The code and the request are stored before the post, so run sees them either way: a call before
// run makes it skip the loop, and a call during the loop ends it through the posted work. With
// several calls, the last code stored before run returns is the result.
void GtkApp::exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  post_to_main([this] {
    if (loop_running_) gtk_main_quit();
  });
}

// The flag is set first, so that it is there when the loop ends. The code 0 reaches the caller of
// run only if execv fails.
void GtkApp::restart() {
  restart_ = true;
  exit(0);
}

int GtkApp::run() {
  if (!exit_requested_) {
    // A request to terminate (a logout, kill, Ctrl+C) ends the loop like "Quit", so that the work for
    // the end is done; only while the loop runs, after which the signals' own effect holds again.
    struct Terminate {
      GtkApp* app;
      int signal;
    };
    // The signal callbacks keep pointers into the array below, so the watches have to be removed
    // before this block ends.
    std::vector<guint> watches;
    Terminate terminate[] = {{this, SIGTERM}, {this, SIGINT}, {this, SIGHUP}};
    for (auto& request : terminate)
      watches.push_back(g_unix_signal_add(request.signal, +[](gpointer data) -> gboolean {
        const auto* t = static_cast<const Terminate*>(data);
        // Follows the shell's convention for an end by signal: SIGTERM is 15, which gives 143.
        // GLib calls this from the main loop and not inside the signal handler, so ordinary calls
        // are allowed. The watch stays installed, which keeps its id valid for the removal after
        // the loop.
        t->app->exit(128 + t->signal);
        return G_SOURCE_CONTINUE;
      }, &request));
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
    for (const guint watch : watches) g_source_remove(watch);
  }
  // The work for the end, before the process ends or becomes the program again.
  std::vector<std::function<void()>> ending;
  {
    std::lock_guard lock(handler_mutex_);
    // Taken out under the lock but run without it, so that the work may itself use on_ending or
    // commands. Work added from then on is not run by this call.
    ending.swap(ending_);
  }
  for (auto& work : ending) work();
  if (restart_) {
    // Start again in place: same process id, the single-instance socket released first.
    instance_.reset();
    // execv wants writable pointers closed by a null. They point into the strings of
    // options_.argv, which must not change before the call.
    std::vector<char*> argv;
    for (auto& arg : options_.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(executable_path_.c_str(), argv.data());
    // Reached only on failure, since a successful execv does not return; run then ends with the
    // stored exit code.
    LOG_ERROR(kTarget, "restart failed", {base::log::field("error", std::strerror(errno))});
  }
  return exit_code_;
}

Result<void> GtkApp::build_tray(TrayConfig config, TrayHandler handler) {
  // Building and checking both happen on the main thread, so two calls at once cannot both find
  // tray_ empty. The callback given to Tray::create ends the program through exit(0), so the work
  // for the end is still done.
  return call_on_main<void>(*this, [this, config = std::move(config), handler = std::move(handler)]() mutable -> Result<void> {
    if (tray_) return error("the tray is already built");
    auto tray = Tray::create(config, context_.identity.identifier, [this] { exit(0); }, std::move(handler));
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
  });
}

bool GtkApp::tray_host_present() {
  // The qualified name picks the free function; the bare one would find this method. When the
  // question itself fails, the answer is that there is no host.
  return call_on_main<bool>(*this, []() -> Result<bool> { return platform::gtk::tray_host_present(); })
      .value_or(false);
}

// Sees X events of the root window before GDK handles them. Only the press and release of a
// registered shortcut are consumed; everything else goes on to GDK.
GdkFilterReturn GtkApp::key_filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  const XEvent* xevent = static_cast<XEvent*>(raw);
  if (xevent->type != KeyPress && xevent->type != KeyRelease) return GDK_FILTER_CONTINUE;
  // Removes the lock bits before comparing. Ctrl+Shift with Num Lock on arrives as 4 + 1 + 16 = 21
  // and becomes 5, which equals the stored mask. Further modifiers stay in, so Ctrl+Shift+Alt does
  // not match.
  const unsigned state = xevent->xkey.state & ~static_cast<unsigned>(LockMask | Mod2Mask);
  for (const auto& grab : self->grabs_) {
    if (static_cast<int>(xevent->xkey.keycode) != grab.keycode || state != grab.modifiers) continue;
    // Copied because the handler may unregister its own shortcut, which erases the entry and would
    // destroy the function while it runs. The loop is left right after the call, so the changed
    // list is not walked further.
    const auto handler = grab.handler;
    const auto shortcut = grab.shortcut;
    handler(shortcut, xevent->type == KeyPress ? ShortcutState::Pressed : ShortcutState::Released);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

Result<void> GtkApp::register_shortcut(Shortcut shortcut, ShortcutHandler handler) {
  return call_on_main<void>(*this, [this, shortcut, handler = std::move(handler)]() mutable -> Result<void> {
    const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(shortcut.key)));
    if (!((key >= 'a' && key <= 'z') || (key >= '0' && key <= '9'))) return error("unsupported shortcut key");
    GdkDisplay* display = gdk_display_get_default();
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    // For the letters and digits let through above, the lower-case ASCII code is also the X
    // keysym: K becomes k, 0x6b, with no table needed.
    const int keycode = XKeysymToKeycode(dpy, static_cast<KeySym>(key));
    if (keycode == 0) return error("the keyboard has no key for the shortcut");
    unsigned modifiers = 0;
    if (shortcut.modifiers & static_cast<std::uint8_t>(Modifier::Control)) modifiers |= ControlMask;
    if (shortcut.modifiers & static_cast<std::uint8_t>(Modifier::Shift)) modifiers |= ShiftMask;
    // X has no bits named Alt or Super; on usual keyboard maps they are Mod1 and Mod4.
    if (shortcut.modifiers & static_cast<std::uint8_t>(Modifier::Alt)) modifiers |= Mod1Mask;
    if (shortcut.modifiers & static_cast<std::uint8_t>(Modifier::Super)) modifiers |= Mod4Mask;
    // Caps Lock and Num Lock change the modifier state: grab every combination of them.
    const unsigned extras[] = {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                               static_cast<unsigned>(LockMask | Mod2Mask)};
    // XGrabKey returns no result of its own: a refusal arrives later as an X error, which GDK
    // would treat as fatal outside a trap. Popping the trap waits for the server, so failure
    // covers all four grabs.
    gdk_x11_display_error_trap_push(display);
    for (unsigned extra : extras) XGrabKey(dpy, keycode, modifiers | extra, GDK_ROOT_WINDOW(), False, GrabModeAsync, GrabModeAsync);
    const int failure = gdk_x11_display_error_trap_pop(display);
    if (failure != 0) {
      // Some of the four grabs may have succeeded, so all are released, and errors about those
      // that were never held are ignored. Nothing has been added to grabs_ yet, so a failed call
      // leaves no trace.
      gdk_x11_display_error_trap_push(display);
      for (unsigned extra : extras) XUngrabKey(dpy, keycode, modifiers | extra, GDK_ROOT_WINDOW());
      gdk_x11_display_error_trap_pop_ignored(display);
      return error(failure == BadAccess ? "the shortcut is already registered by another program"
                                        : "the shortcut could not be registered (X error " + std::to_string(failure) + ")");
    }
    // One filter serves all shortcuts. It stays until the destructor, even when grabs_ becomes
    // empty again.
    if (!filter_installed_) {
      gdk_window_add_filter(gdk_get_default_root_window(), key_filter, this);
      filter_installed_ = true;
    }
    grabs_.push_back(Grab{shortcut, keycode, modifiers, std::move(handler)});
    return {};
  });
}

Result<void> GtkApp::unregister_shortcut(Shortcut shortcut) {
  return call_on_main<void>(*this, [this, shortcut]() -> Result<void> {
    // The keycode and the mask for the release come from the entry found here, so the key that was
    // grabbed is released even if the keyboard map has changed since.
    const auto it = std::ranges::find_if(grabs_, [&](const Grab& g) { return g.shortcut == shortcut; });
    if (it == grabs_.end()) return error("shortcut not registered");
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    for (unsigned extra : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                           static_cast<unsigned>(LockMask | Mod2Mask)})
      XUngrabKey(dpy, it->keycode, it->modifiers | extra, GDK_ROOT_WINDOW());
    grabs_.erase(it);
    return {};
  });
}

Result<std::vector<Screen>> GtkApp::screens() {
  auto monitors = available_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  std::vector<Screen> list;
  std::uint32_t id = 0;
  // Braced initialisers are evaluated from left to right, so id++ has taken effect when id == 1 is
  // tested: the first monitor gets id 0 and true, the next id 1 and false. This relies on
  // monitors_now putting the primary first.
  for (const auto& m : *monitors)
    list.push_back(Screen{id++, m.position.x, m.position.y, m.size.width, m.size.height, m.scale_factor, id == 1});
  return list;
}

// Takes a rectangle relative to the screen and reads it in root window coordinates: on a screen at
// x = 1920, an x of 100 is read at 2020. The image is smaller than asked where the rectangle was
// clipped. The protected windows are gathered anew for each capture.
Result<RgbaImage> GtkApp::capture_area(const Screen& screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                                       std::uint32_t height) {
  const auto rect = clip_to_screen(screen, x, y, width, height);
  if (!rect) return std::unexpected(rect.error());
  return capture_->capture(screen.x + rect->x, screen.y + rect->y, rect->width, rect->height, protected_window_ids());
}

// X window ids of the content-protected ones among `windows`.
std::vector<std::uint64_t> protected_ids(const std::vector<std::shared_ptr<Window>>& windows) {
  std::vector<std::uint64_t> ids;
  for (const auto& window : windows) {
    // The cast holds because GtkApp keeps nothing but GtkWindowImpl objects in its list.
    const auto& w = static_cast<const GtkWindowImpl&>(*window);
    if (w.content_protected() && w.xid()) ids.push_back(w.xid());
  }
  return ids;
}

std::vector<std::uint64_t> GtkApp::protected_window_ids() { return protected_ids(windows()); }

// The X server's damage reports tell whether the rectangle changed; without them every pass captures.
// The program's state may keep a watch after the shell is gone: it holds the capture it uses and only
// weak references to the windows whose protection it asks about (all made at start-up).
class X11WatchedArea final : public WatchedArea {
 public:
  X11WatchedArea(std::vector<std::weak_ptr<Window>> windows, std::shared_ptr<X11Capture> capture, std::uint64_t id)
      : windows_(std::move(windows)), capture_(std::move(capture)), id_(id) {}
  // The id belongs to this object alone, so its end also ends the watch in the capture. With
  // copies, the first one to go would end it for the others.
  ~X11WatchedArea() override { capture_->unwatch(id_); }
  X11WatchedArea(const X11WatchedArea&) = delete;
  X11WatchedArea& operator=(const X11WatchedArea&) = delete;
  Result<RgbaImage> capture() override { return capture_->capture_watched(id_, protected_ids(live_windows())); }
  bool may_have_changed() override { return capture_->may_have_changed(id_, protected_ids(live_windows())); }

 private:
  // Called anew for each question: windows destroyed since are left out, and the locked references
  // keep the others alive while their ids are read.
  std::vector<std::shared_ptr<Window>> live_windows() const {
    std::vector<std::shared_ptr<Window>> live;
    for (const auto& weak : windows_)
      if (auto window = weak.lock()) live.push_back(std::move(window));
    return live;
  }

  std::vector<std::weak_ptr<Window>> windows_;
  std::shared_ptr<X11Capture> capture_;
  std::uint64_t id_;
};

std::unique_ptr<WatchedArea> GtkApp::watch_area(const Screen& screen, std::int32_t x, std::int32_t y,
                                                std::uint32_t width, std::uint32_t height) {
  // Clipped once here, since the capture watches root window coordinates. A rectangle off the
  // screen and a watch that the capture does not grant both give id 0 and lead to the fallback,
  // which captures on each pass. For a rectangle off the screen, capture_area then reports the
  // error.
  const auto rect = clip_to_screen(screen, x, y, width, height);
  const std::uint64_t id =
      rect ? capture_->watch(screen.x + rect->x, screen.y + rect->y, rect->width, rect->height) : 0;
  if (id == 0) return ScreenCapture::watch_area(screen, x, y, width, height);
  auto all = windows();
  return std::make_unique<X11WatchedArea>(std::vector<std::weak_ptr<Window>>(all.begin(), all.end()), capture_, id);
}

}  // namespace

Result<std::unique_ptr<App>> create_app(AppContext context, Options options) {
  // The capture, the shortcut and the content protection are X11 techniques.
  const char* backend = std::getenv("GDK_BACKEND");
  // GDK picks its back-end when gtk_init_check opens the display, so this has to come before it.
  // Another value set by the user is replaced.
  if (!backend || std::string_view(backend) != "x11") ::setenv("GDK_BACKEND", "x11", 1);
  choose_web_painting();  // read by the web process, which inherits our environment
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
      return error("Ulmaren needs an X11 session: this Wayland session offers no XWayland display (DISPLAY is not set)");
    return error("Ulmaren needs an X11 session: DISPLAY is not set");
  }
  std::unique_ptr<InstanceServer> instance;
  if (options.single_instance_id) {
    SecondLaunch self;
    self.args = options.argv;
    std::error_code ec;
    self.cwd = std::filesystem::current_path(ec).string();
    auto acquired = SingleInstance::acquire(*options.single_instance_id, self);
    if (!acquired) return std::unexpected(acquired.error());
    // Success with a null App means that the launch was passed on and there is nothing to run.
    // This is settled before GTK starts, so such a launch opens no display.
    if (acquired->forwarded()) return std::unique_ptr<App>();
    instance = std::move(acquired->server);
  }
  // Unlike gtk_init, this returns false and does not end the process when the display cannot be
  // opened.
  if (!gtk_init_check(nullptr, nullptr)) return error("cannot open the X11 display '" + std::string(display) + "'");
  auto app = std::make_unique<GtkApp>(std::move(context), std::move(options));
  // A failed start destroys the half-built app on return, so ~GtkApp has to cope with members that
  // were not set yet.
  if (auto started = app->start(std::move(instance)); !started) return std::unexpected(started.error());
  return std::unique_ptr<App>(std::move(app));
}

// Runs the text as the body of an async function in the page, so it needs a return to give a
// value, and a returned promise is awaited. The result crosses back to the waiting thread as JSON.
Result<nlohmann::json> evaluate_in_page(App& app, std::string_view label, std::string_view body,
                                        std::chrono::milliseconds timeout) {
  auto& gtk_app = static_cast<GtkApp&>(app);
  // Waiting here on the main thread would block the very loop that has to deliver the answer.
  if (gtk_app.on_main_thread()) return error("evaluate_in_page waits for the main thread: call it from another");
  // The posted work and the callback hold it too, so an answer that comes after the timeout still
  // has a live promise to fill.
  auto promise = std::make_shared<std::promise<Result<nlohmann::json>>>();
  auto future = promise->get_future();
  gtk_app.run_on_main_thread([&gtk_app, promise, target = std::string(label), code = std::string(body)] {
    auto window = gtk_app.find(target);
    if (!window || !window->view()) return promise->set_value(error("window '" + target + "' not found"));
    // A C callback carries a single raw pointer, so the shared pointer travels in a heap box. The
    // unique_ptr in the callback frees the box on both ways out.
    auto* boxed = new std::shared_ptr<std::promise<Result<nlohmann::json>>>(promise);
    webkit_web_view_call_async_javascript_function(
        window->view(), code.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<Result<nlohmann::json>>>> p(
              static_cast<std::shared_ptr<std::promise<Result<nlohmann::json>>>*>(data));
          GError* raw = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw);
          if (!value) {
            GErrorPtr e(raw);
            (*p)->set_value(error(e ? e->message : "script failed"));
            return;
          }
          // An undefined result becomes JSON null. The text is an allocation of its own, so the
          // value can be released before the parsing.
          char* json_text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          g_object_unref(value);
          // No exception may pass through the C code that called this, so a parse failure becomes
          // the result.
          try {
            (*p)->set_value(json_text ? nlohmann::json::parse(json_text) : nlohmann::json(nullptr));
          } catch (const std::exception& e) {
            (*p)->set_value(error(e.what()));
          }
          g_free(json_text);
        },
        boxed);
  });
  // The time covers the wait for the main thread as well as the script. Running out of it does not
  // stop the script.
  if (future.wait_for(timeout) != std::future_status::ready) return error("script did not finish in time");
  return future.get();
}

std::optional<std::uint64_t> native_window_id(App& app, std::string_view label) {
  auto window = static_cast<GtkApp&>(app).find(label);
  // An id of 0 stands for no X window and is turned into an empty result, so callers do not have
  // to know that value.
  if (!window || !window->xid()) return std::nullopt;
  return window->xid();
}

}  // namespace platform::gtk
