#include "platform/gtk/gtk_app.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "platform/assets.hpp"
#include "platform/bridge.hpp"
#include "platform/capture_geometry.hpp"
#include "platform/display_scale.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/gtk/x11_capture.hpp"
#include "platform/navigation.hpp"
#include "platform/permissions.hpp"
#include "platform/single_instance.hpp"

namespace platform::gtk {
namespace {

constexpr std::string_view kTarget = "platform::gtk";
constexpr const char* kScheme = "app";
// The bridge goes into our own documents only.
constexpr const char* kOwnPages[] = {"app://localhost/*", nullptr};
constexpr auto kMainThreadTimeout = std::chrono::seconds(10);

struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
struct GObjectDeleter {
  void operator()(gpointer p) const noexcept { g_object_unref(p); }
};

// Runs a function on the GLib main context (inline when already there).
void post_to_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class GtkApp;

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(GtkApp& app, const WindowConfig& config) : app_(app), config_(config) {}
  ~GtkWindowImpl() override = default;

  [[nodiscard]] const std::string& label() const override { return config_.label; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> unmaximize() override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<void> set_position(PhysicalPosition position) override;
  Result<void> set_size(PhysicalSize size) override;
  Result<void> set_content_protected(bool protect) override;
  Result<void> request_close() override;
  Result<void> begin_move_drag() override;
  Result<double> scale_factor() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalPosition> inner_position() override;
  Result<bool> is_visible() override;
  Result<bool> is_fullscreen() override;
  Result<std::string> title() override;
  void on_event(WindowEventHandler handler) override;

  // Main thread only.
  void build(WebKitWebView* related, WebKitWebContext* context, GdkPixbuf* icon);
  void destroy_widget();
  void deliver(WindowEvent& event);
  [[nodiscard]] WebKitWebView* view() const { return view_; }
  [[nodiscard]] GtkWidget* widget() const { return window_; }
  [[nodiscard]] bool content_protected() const { return protected_.load(); }
  [[nodiscard]] std::uint64_t xid() const { return xid_.load(); }

 private:
  template <class T>
  Result<T> on_main(std::function<Result<T>()> work);
  Result<void> need_widget() const;
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_view_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_view_release(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_view_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  [[nodiscard]] std::optional<GdkWindowEdge> resize_edge_at(double x, double y) const;
  PhysicalPosition current_outer_position() const;
  PhysicalSize current_inner_size() const;
  int scale() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1; }

  GtkApp& app_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::atomic<bool> protected_{false};
  std::atomic<std::uint64_t> xid_{0};
  bool fullscreen_ = false;
  // The primary-button press on the view that is still held: where a move by a drag region starts.
  struct Press {
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> held_press_;
  bool edge_cursor_ = false;
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;
  std::mutex handlers_mutex_;
  std::vector<WindowEventHandler> handlers_;
};

class GtkApp final : public App, public ScreenCapture {
 public:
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
  std::vector<std::shared_ptr<Window>> windows() override {
    std::lock_guard lock(windows_mutex_);
    return {windows_.begin(), windows_.end()};
  }
  std::shared_ptr<GtkWindowImpl> find(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    for (auto& w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  }
  void forget(const GtkWindowImpl* window) {
    std::lock_guard lock(windows_mutex_);
    std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
  }
  Result<CursorPosition> cursor_position() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<void> emit(std::string_view event, const nlohmann::json& payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
  void set_command_handler(CommandHandler handler) override {
    std::lock_guard lock(handler_mutex_);
    commands_ = std::move(handler);
  }
  CommandHandler commands() {
    std::lock_guard lock(handler_mutex_);
    return commands_;
  }
  Result<void> open_url(std::string_view url) override;
  void exit(int code) override;
  void restart() override;
  Result<void> build_tray(TrayConfig config, TrayHandler handler) override;
  Result<void> register_shortcut(Shortcut shortcut, ShortcutHandler handler) override;
  Result<void> unregister_shortcut(Shortcut shortcut) override;
  void on_second_launch(SecondLaunchHandler handler) override {
    std::lock_guard lock(handler_mutex_);
    second_launch_ = std::move(handler);
  }
  void run_on_main_thread(std::function<void()> work) override { post_to_main(std::move(work)); }
  [[nodiscard]] bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  ScreenCapture& screen_capture() override { return *this; }
  int run() override;

  Result<std::vector<Screen>> screens() override;
  Result<RgbaImage> capture_area(const Screen& screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                                 std::uint32_t height) override;

  template <class T>
  Result<T> call_on_main(std::function<Result<T>()> work) {
    if (on_main_thread()) return work();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    post_to_main([promise, work = std::move(work)] { promise->set_value(work()); });
    if (future.wait_for(kMainThreadTimeout) != std::future_status::ready)
      return error("the main thread did not answer");
    return future.get();
  }

  void serve_scheme(WebKitURISchemeRequest* request);

 private:
  static GdkFilterReturn key_filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
  Result<std::vector<Monitor>> monitors_now();

  AppContext context_;
  Options options_;
  // The program's path as it was started. After an update swapped the program folder, /proc/self/exe
  // names the old, removed file; this path holds the new program.
  std::string executable_path_ = [] {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("/proc/self/exe") : path.string();
  }();
  std::thread::id main_thread_;
  std::mutex windows_mutex_;
  std::vector<std::shared_ptr<GtkWindowImpl>> windows_;
  WebKitWebContext* web_context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  std::unique_ptr<X11Capture> capture_;
  std::mutex handler_mutex_;
  CommandHandler commands_;
  SecondLaunchHandler second_launch_;
  std::unique_ptr<Tray> tray_;
  struct Grab {
    Shortcut shortcut;
    int keycode = 0;
    unsigned modifiers = 0;
    ShortcutHandler handler;
  };
  std::vector<Grab> grabs_;
  bool filter_installed_ = false;
  std::unique_ptr<InstanceServer> instance_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> exit_requested_{false};
  std::atomic<bool> restart_{false};
  bool loop_running_ = false;
};

// --- window ---------------------------------------------------------------------------------------

template <class T>
Result<T> GtkWindowImpl::on_main(std::function<Result<T>()> work) {
  auto self = shared_from_this();  // keeps the window alive until the main thread is done with it
  return app_.call_on_main<T>([self, work = std::move(work)]() -> Result<T> { return work(); });
}

Result<void> GtkWindowImpl::need_widget() const {
  if (!window_) return error("window '" + config_.label + "' was destroyed");
  return {};
}

void GtkWindowImpl::build(WebKitWebView* related, WebKitWebContext* context, GdkPixbuf* icon) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, config_.title.c_str());
  gtk_window_set_decorated(win, config_.decorations);
  gtk_window_set_resizable(win, config_.resizable);
  gtk_window_set_keep_above(win, config_.always_on_top);
  gtk_window_set_keep_below(win, config_.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(win, config_.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, config_.skip_taskbar);
  gtk_window_set_accept_focus(win, config_.focusable);
  gtk_window_set_focus_on_map(win, config_.focus);
  gtk_window_set_deletable(win, config_.closable);
  if (config_.visible_on_all_workspaces) gtk_window_stick(win);
  if (icon) gtk_window_set_icon(win, icon);
  const int width = static_cast<int>(config_.width), height = static_cast<int>(config_.height);
  gtk_window_set_default_size(win, width, height);
  if (!config_.resizable) gtk_widget_set_size_request(window_, width, height);
  if (config_.min_width || config_.min_height || config_.max_width || config_.max_height) {
    GdkGeometry geometry{};
    int mask = 0;
    if (config_.min_width || config_.min_height) {
      geometry.min_width = static_cast<int>(config_.min_width.value_or(1));
      geometry.min_height = static_cast<int>(config_.min_height.value_or(1));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (config_.max_width || config_.max_height) {
      geometry.max_width = static_cast<int>(config_.max_width.value_or(G_MAXSHORT));
      geometry.max_height = static_cast<int>(config_.max_height.value_or(G_MAXSHORT));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
  }
  if (config_.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (config_.x && config_.y) gtk_window_move(win, *config_.x, *config_.y);
  if (config_.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  // Each view has its own content manager, so a message always names the view it came from; views
  // share one web process through the related view.
  content_ = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(std::string(transport_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOwnPages, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_, std::string(kMessageHandlerName).c_str(), nullptr);
  g_signal_connect(content_, ("script-message-with-reply-received::" + std::string(kMessageHandlerName)).c_str(),
                   G_CALLBACK(on_script_message), this);
  if (related)
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                         content_, nullptr));
  else
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, nullptr));
  if (config_.background_color) {
    const auto& c = *config_.background_color;
    const GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // Before the view's own handlers: presses are remembered for drag regions, and the edges of a
  // resizable window without decorations resize it.
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_view_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_view_release), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_view_motion), this);

  gtk_widget_realize(window_);
  xid_ = GDK_WINDOW_XID(gtk_widget_get_window(window_));
  const std::string uri = std::string(kScheme) + "://localhost/" + config_.url;
  webkit_web_view_load_uri(view_, uri.c_str());
  if (config_.visible) gtk_widget_show(window_);
}

void GtkWindowImpl::destroy_widget() {
  if (window_) gtk_widget_destroy(window_);
}

void GtkWindowImpl::deliver(WindowEvent& event) {
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(handlers_mutex_);
    handlers = handlers_;
  }
  for (auto& handler : handlers) handler(event);
}

void GtkWindowImpl::on_event(WindowEventHandler handler) {
  std::lock_guard lock(handlers_mutex_);
  handlers_.push_back(std::move(handler));
}

PhysicalPosition GtkWindowImpl::current_outer_position() const {
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(window_), &frame);
  return {frame.x * scale(), frame.y * scale()};
}

PhysicalSize GtkWindowImpl::current_inner_size() const {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  return {static_cast<std::uint32_t>(gdk_window_get_width(gdk) * scale()),
          static_cast<std::uint32_t>(gdk_window_get_height(gdk) * scale())};
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  WindowEvent event(WindowEventKind::CloseRequested);
  self->deliver(event);
  return event.close_prevented() ? TRUE : FALSE;
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  const auto position = self->current_outer_position();
  const auto size = self->current_inner_size();
  if (self->last_position_ && *self->last_position_ != position) {
    WindowEvent moved(WindowEventKind::Moved, position);
    self->deliver(moved);
  }
  if (self->last_size_ && *self->last_size_ != size) {
    WindowEvent resized(WindowEventKind::Resized, {}, size);
    self->deliver(resized);
  }
  self->last_position_ = position;
  self->last_size_ = size;
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEvent event(WindowEventKind::Focused);
  static_cast<GtkWindowImpl*>(data)->deliver(event);
  return FALSE;
}
gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEvent event(WindowEventKind::Unfocused);
  static_cast<GtkWindowImpl*>(data)->deliver(event);
  return FALSE;
}
gboolean GtkWindowImpl::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<GtkWindowImpl*>(data)->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}
void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  auto keep = self->shared_from_this();
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->content_) {
    g_signal_handlers_disconnect_by_data(self->content_, self);
    g_object_unref(self->content_);
    self->content_ = nullptr;
  }
  self->app_.forget(self);
  WindowEvent event(WindowEventKind::Destroyed);
  self->deliver(event);
}
void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
  if (load_event != WEBKIT_LOAD_FINISHED) return;
  WindowEvent event(WindowEventKind::PageLoaded);
  static_cast<GtkWindowImpl*>(data)->deliver(event);
}

// Width of the resize band along the edges of a resizable window without decorations, logical pixels.
constexpr double kResizeBand = 5;

std::optional<GdkWindowEdge> GtkWindowImpl::resize_edge_at(double x, double y) const {
  if (config_.decorations || !config_.resizable || fullscreen_ || !window_) return std::nullopt;
  GtkWindow* win = GTK_WINDOW(window_);
  if (gtk_window_is_maximized(win)) return std::nullopt;
  const double width = gtk_widget_get_allocated_width(window_), height = gtk_widget_get_allocated_height(window_);
  const bool left = x < kResizeBand, right = x >= width - kResizeBand;
  const bool top = y < kResizeBand, bottom = y >= height - kResizeBand;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

gboolean GtkWindowImpl::on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == GDK_BUTTON_PRIMARY) {
    if (const auto edge = self->resize_edge_at(event->x, event->y)) {
      gtk_window_begin_resize_drag(GTK_WINDOW(self->window_), *edge, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
      return TRUE;
    }
    self->held_press_ = Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;
}

gboolean GtkWindowImpl::on_view_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button == GDK_BUTTON_PRIMARY) static_cast<GtkWindowImpl*>(data)->held_press_.reset();
  return FALSE;
}

gboolean GtkWindowImpl::on_view_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  const auto edge = (event->state & GDK_BUTTON1_MASK) ? std::nullopt : self->resize_edge_at(event->x, event->y);
  if (!edge) {
    if (self->edge_cursor_) {
      // Back to the page's own cursor, which the view sets again on its next change.
      gdk_window_set_cursor(gtk_widget_get_window(view), nullptr);
      self->edge_cursor_ = false;
    }
    return FALSE;
  }
  static constexpr const char* kCursorNames[] = {"nw-resize", "n-resize", "ne-resize", "w-resize",
                                                 "e-resize",  "sw-resize", "s-resize", "se-resize"};
  GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(view), kCursorNames[*edge]);
  gdk_window_set_cursor(gtk_widget_get_window(view), cursor);
  if (cursor) g_object_unref(cursor);
  self->edge_cursor_ = true;
  // The page does not see the pointer on the band, so it does not replace the cursor.
  return TRUE;
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* self = static_cast<GtkWindowImpl*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const NavigationRequest request{
      .url = url,
      .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
      .link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      .primary_button = webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_PRIMARY,
      .ctrl_or_shift = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0,
      .alt_or_super = (modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD4_MASK)) != 0,
  };
  switch (decide_navigation(request)) {
    case NavigationDecision::Allow:
      webkit_policy_decision_use(decision);
      return TRUE;
    case NavigationDecision::OpenInBrowser:
      webkit_policy_decision_ignore(decision);
      // The opener's grants of this window still apply: a window without them opens nothing.
      if (auto allowed = check_opener_url(self->app_.context().permissions, self->config_.label, url); !allowed) {
        LOG_WARN(kTarget, "refused to open a link", {base::log::field("window", self->config_.label),
                                                     base::log::field("error", allowed.error().message)});
      } else if (auto opened = self->app_.open_url(url); !opened) {
        LOG_WARN(kTarget, "could not open a link", {base::log::field("error", opened.error().message)});
      }
      return TRUE;
    case NavigationDecision::Refuse:
      // Without query and fragment: they may carry tokens.
      LOG_WARN(kTarget, "refused a navigation away from the application's pages",
               {base::log::field("window", self->config_.label),
                base::log::field("url", url.substr(0, url.find_first_of("?#")))});
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
  return FALSE;
}

gboolean GtkWindowImpl::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                          gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // Only our own documents may talk to the shell; the navigation policy keeps others out of the view,
  // and this holds should one get in all the same.
  const char* current = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  if (!current || !is_own_page(current)) {
    const std::string_view url = current ? current : "";
    LOG_WARN(kTarget, "refused a bridge message from a foreign page",
             {base::log::field("window", self->config_.label),
              base::log::field("url", url.substr(0, url.find_first_of("?#")))});
    webkit_script_message_reply_return_error_message(reply, "the shell answers the application's own pages only");
    return TRUE;
  }
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const std::string message = text ? text : "";
  g_free(text);
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Responder responder([reply, js](Result<nlohmann::json> result) {
    std::string body;
    if (result) body = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string failure = result ? std::string() : result.error().message;
    const bool ok = result.has_value();
    post_to_main([reply, js, ok, body = std::move(body), failure = std::move(failure)] {
      if (ok) {
        JSCValue* answer = jsc_value_new_from_json(js, body.c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
      } else {
        webkit_script_message_reply_return_error_message(reply, failure.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  // The label is this view's own, never taken from the message.
  handle_bridge_message(self->app_, self->app_.commands(), self->config_.label, message, std::move(responder));
  return TRUE;
}

Result<void> GtkWindowImpl::show() {
  return on_main<void>([this]() -> Result<void> {
    TRY(need_widget());
    gtk_widget_show(window_);
    return {};
  });
}
Result<void> GtkWindowImpl::hide() {
  return on_main<void>([this]() -> Result<void> {
    TRY(need_widget());
    gtk_widget_hide(window_);
    return {};
  });
}
Result<void> GtkWindowImpl::set_focus() {
  return on_main<void>([this]() -> Result<void> {
    TRY(need_widget());
    // A hidden window is not shown by a focus request; it takes the focus when shown.
    if (!gtk_widget_get_visible(window_)) return {};
    GdkWindow* gdk = gtk_widget_get_window(window_);
    gtk_window_present_with_time(GTK_WINDOW(window_), gdk_x11_get_server_time(gdk));
    return {};
  });
}
Result<void> GtkWindowImpl::unmaximize() {
  return on_main<void>([this]() -> Result<void> {
    TRY(need_widget());
    gtk_window_unmaximize(GTK_WINDOW(window_));
    return {};
  });
}
Result<void> GtkWindowImpl::set_fullscreen(bool fullscreen) {
  return on_main<void>([this, fullscreen]() -> Result<void> {
    TRY(need_widget());
    GtkWindow* win = GTK_WINDOW(window_);
    if (fullscreen) {
      // A fixed-size window cannot be made fullscreen by the window manager: lift the size lock meanwhile.
      if (!config_.resizable) {
        gtk_widget_set_size_request(window_, -1, -1);
        gtk_window_set_resizable(win, TRUE);
      }
      gtk_window_fullscreen(win);
    } else {
      gtk_window_unfullscreen(win);
      if (!config_.resizable) {
        gtk_window_set_resizable(win, FALSE);
        gtk_widget_set_size_request(window_, static_cast<int>(config_.width), static_cast<int>(config_.height));
      }
    }
    fullscreen_ = fullscreen;
    return {};
  });
}
Result<void> GtkWindowImpl::set_position(PhysicalPosition position) {
  return on_main<void>([this, position]() -> Result<void> {
    TRY(need_widget());
    gtk_window_move(GTK_WINDOW(window_), position.x / scale(), position.y / scale());
    return {};
  });
}
Result<void> GtkWindowImpl::set_size(PhysicalSize size) {
  return on_main<void>([this, size]() -> Result<void> {
    TRY(need_widget());
    const int w = std::max(1, static_cast<int>(size.width / static_cast<std::uint32_t>(scale())));
    const int h = std::max(1, static_cast<int>(size.height / static_cast<std::uint32_t>(scale())));
    if (!config_.resizable) gtk_widget_set_size_request(window_, w, h);
    gtk_window_resize(GTK_WINDOW(window_), w, h);
    return {};
  });
}
Result<void> GtkWindowImpl::set_content_protected(bool protect) {
  if (!window_) return error("window '" + config_.label + "' was destroyed");
  protected_ = protect;
  return {};
}
Result<void> GtkWindowImpl::request_close() {
  return on_main<void>([this]() -> Result<void> {
    TRY(need_widget());
    WindowEvent event(WindowEventKind::CloseRequested);
    deliver(event);
    if (!event.close_prevented() && window_) gtk_widget_destroy(window_);
    return {};
  });
}
Result<void> GtkWindowImpl::begin_move_drag() {
  return on_main<void>([this]() -> Result<void> {
    TRY(need_widget());
    // The page reports the press after the fact; the move starts only while that press is still held.
    if (!held_press_) return {};
    const Press press = *std::exchange(held_press_, std::nullopt);
    // A release the view never saw (another client grabbed the pointer) leaves a stale press behind.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkModifierType buttons{};
    if (pointer) gdk_window_get_device_position(gtk_widget_get_window(window_), pointer, nullptr, nullptr, &buttons);
    if (!(buttons & GDK_BUTTON1_MASK)) return {};
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button), press.x_root, press.y_root,
                               press.time);
    return {};
  });
}

Result<double> GtkWindowImpl::scale_factor() {
  return on_main<double>([this]() -> Result<double> {
    TRY(need_widget());
    // Page pixels to physical pixels, with the font resolution that WebKit scales pages by.
    return page_scale_factor(scale(), gdk_screen_get_resolution(gtk_widget_get_screen(window_)));
  });
}
Result<PhysicalSize> GtkWindowImpl::outer_size() {
  return on_main<PhysicalSize>([this]() -> Result<PhysicalSize> {
    TRY(need_widget());
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(window_), &frame);
    return PhysicalSize{static_cast<std::uint32_t>(frame.width * scale()),
                        static_cast<std::uint32_t>(frame.height * scale())};
  });
}
Result<PhysicalSize> GtkWindowImpl::inner_size() {
  return on_main<PhysicalSize>([this]() -> Result<PhysicalSize> {
    TRY(need_widget());
    return current_inner_size();
  });
}
Result<PhysicalPosition> GtkWindowImpl::outer_position() {
  return on_main<PhysicalPosition>([this]() -> Result<PhysicalPosition> {
    TRY(need_widget());
    return current_outer_position();
  });
}
Result<PhysicalPosition> GtkWindowImpl::inner_position() {
  return on_main<PhysicalPosition>([this]() -> Result<PhysicalPosition> {
    TRY(need_widget());
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window_), &x, &y);
    return PhysicalPosition{x * scale(), y * scale()};
  });
}
Result<bool> GtkWindowImpl::is_visible() {
  return on_main<bool>([this]() -> Result<bool> {
    TRY(need_widget());
    return static_cast<bool>(gtk_widget_get_visible(window_));
  });
}
Result<bool> GtkWindowImpl::is_fullscreen() {
  return on_main<bool>([this]() -> Result<bool> {
    TRY(need_widget());
    return fullscreen_;
  });
}
Result<std::string> GtkWindowImpl::title() {
  return on_main<std::string>([this]() -> Result<std::string> {
    TRY(need_widget());
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    return std::string(t ? t : "");
  });
}

// --- application ----------------------------------------------------------------------------------

void scheme_callback(WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkApp*>(self)->serve_scheme(request); }

void GtkApp::serve_scheme(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto asset = serve_asset(context_.assets, uri ? uri : "");
  if (!asset) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const auto size = static_cast<gssize>(asset->bytes.size());
  gpointer copy = g_memdup2(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, size, g_free);
  webkit_uri_scheme_request_finish(request, stream, size, asset->content_type.c_str());
  g_object_unref(stream);
}

Result<void> GtkApp::start(std::unique_ptr<InstanceServer> instance) {
  // The capture connection redirects the windows before any of ours is mapped.
  auto capture = X11Capture::open(nullptr);
  if (!capture) return std::unexpected(capture.error());
  capture_ = std::move(*capture);

  if (context_.default_window_icon.rgba.size() ==
          std::size_t{context_.default_window_icon.width} * context_.default_window_icon.height * 4 &&
      context_.default_window_icon.width > 0) {
    GdkPixbuf* borrowed = gdk_pixbuf_new_from_data(
        context_.default_window_icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(context_.default_window_icon.width), static_cast<int>(context_.default_window_icon.height),
        static_cast<int>(context_.default_window_icon.width * 4), nullptr, nullptr);
    icon_ = gdk_pixbuf_copy(borrowed);
    g_object_unref(borrowed);
  }

  if (options_.data_directory) {
    // The folder holds the pages' sign-in: private to the user, created before WebKit makes it with
    // looser rights.
    if (g_mkdir_with_parents(options_.data_directory->c_str(), 0700) != 0)
      return error("cannot create the web storage folder '" + *options_.data_directory + "': " + std::strerror(errno));
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options_.data_directory->c_str(), "base-cache-directory",
        (*options_.data_directory + "/cache").c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else {
    web_context_ = webkit_web_context_new_ephemeral();
  }
  webkit_web_context_register_uri_scheme(web_context_, kScheme, scheme_callback, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitWebView* first = nullptr;
  for (const auto& config : context_.windows) {
    if (!config.create) continue;
    auto window = std::make_shared<GtkWindowImpl>(*this, config);
    {
      std::lock_guard lock(windows_mutex_);
      windows_.push_back(window);
    }
    window->build(first, web_context_, icon_);
    if (!first) first = window->view();
  }

  if (instance) {
    instance_ = std::move(instance);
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
  instance_.reset();
  std::vector<std::shared_ptr<GtkWindowImpl>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    windows = windows_;
  }
  for (auto& w : windows) w->destroy_widget();
  if (filter_installed_) gdk_window_remove_filter(gdk_get_default_root_window(), key_filter, this);
  if (!grabs_.empty()) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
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
    const char* model = gdk_monitor_get_model(monitor);
    Monitor m{model ? model : "monitor-" + std::to_string(i),
              {geometry.x * scale, geometry.y * scale},
              {static_cast<std::uint32_t>(geometry.width * scale), static_cast<std::uint32_t>(geometry.height * scale)},
              page_scale_factor(scale, gdk_screen_get_resolution(gdk_display_get_default_screen(display)))};
    if (monitor == primary) list.insert(list.begin(), m);
    else list.push_back(m);
  }
  // Stable order: primary first, the rest by position.
  if (list.size() > 2)
    std::stable_sort(list.begin() + 1, list.end(), [](const Monitor& a, const Monitor& b) {
      return std::pair(a.position.x, a.position.y) < std::pair(b.position.x, b.position.y);
    });
  if (list.empty()) return error("no monitors");
  return list;
}

Result<std::vector<Monitor>> GtkApp::available_monitors() {
  return call_on_main<std::vector<Monitor>>([this] { return monitors_now(); });
}

Result<CursorPosition> GtkApp::cursor_position() {
  return call_on_main<CursorPosition>([]() -> Result<CursorPosition> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return error("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    return CursorPosition{static_cast<double>(x * scale), static_cast<double>(y * scale)};
  });
}

Result<void> GtkApp::emit(std::string_view event, const nlohmann::json& payload) {
  std::string script = event_dispatch_script(event, payload);
  post_to_main([this, script = std::move(script)] {
    for (auto& window : windows())
      if (auto* view = static_cast<GtkWindowImpl&>(*window).view())
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

Result<void> GtkApp::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  if (!find(label)) return error("window '" + std::string(label) + "' not found");
  std::string script = event_dispatch_script(event, payload);
  post_to_main([this, script = std::move(script), target = std::string(label)] {
    if (auto window = find(target); window && window->view())
      webkit_web_view_evaluate_javascript(window->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
  });
  return {};
}

Result<void> GtkApp::open_url(std::string_view url) {
  // The desktop's handler for the scheme is started with the URL as one argument; no shell is involved.
  const std::string text(url);
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) {
    GErrorPtr e(raw);
    return error(std::string("cannot open url: ") + (e ? e->message : "unknown error"));
  }
  return {};
}

void GtkApp::exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  post_to_main([this] {
    if (loop_running_) gtk_main_quit();
  });
}

void GtkApp::restart() {
  restart_ = true;
  exit(0);
}

int GtkApp::run() {
  if (!exit_requested_) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  if (restart_) {
    // Start again in place: same process id, the single-instance socket released first.
    instance_.reset();
    std::vector<char*> argv;
    for (auto& arg : options_.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(executable_path_.c_str(), argv.data());
    LOG_ERROR(kTarget, "restart failed", {base::log::field("error", std::strerror(errno))});
  }
  return exit_code_;
}

Result<void> GtkApp::build_tray(TrayConfig config, TrayHandler handler) {
  return call_on_main<void>([this, config = std::move(config), handler = std::move(handler)]() mutable -> Result<void> {
    if (tray_) return error("the tray is already built");
    auto tray = Tray::create(config, context_.identity.identifier, [this] { exit(0); }, std::move(handler));
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
  });
}

GdkFilterReturn GtkApp::key_filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  const XEvent* xevent = static_cast<XEvent*>(raw);
  if (xevent->type != KeyPress && xevent->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const unsigned state = xevent->xkey.state & ~static_cast<unsigned>(LockMask | Mod2Mask);
  for (const auto& grab : self->grabs_) {
    if (static_cast<int>(xevent->xkey.keycode) != grab.keycode || state != grab.modifiers) continue;
    const auto handler = grab.handler;
    const auto shortcut = grab.shortcut;
    handler(shortcut, xevent->type == KeyPress ? ShortcutState::Pressed : ShortcutState::Released);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

Result<void> GtkApp::register_shortcut(Shortcut shortcut, ShortcutHandler handler) {
  return call_on_main<void>([this, shortcut, handler = std::move(handler)]() mutable -> Result<void> {
    const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(shortcut.key)));
    if (!((key >= 'a' && key <= 'z') || (key >= '0' && key <= '9'))) return error("unsupported shortcut key");
    GdkDisplay* display = gdk_display_get_default();
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    const int keycode = XKeysymToKeycode(dpy, static_cast<KeySym>(key));
    if (keycode == 0) return error("the keyboard has no key for the shortcut");
    unsigned modifiers = 0;
    if (shortcut.modifiers & static_cast<std::uint8_t>(Modifier::Control)) modifiers |= ControlMask;
    if (shortcut.modifiers & static_cast<std::uint8_t>(Modifier::Shift)) modifiers |= ShiftMask;
    if (shortcut.modifiers & static_cast<std::uint8_t>(Modifier::Alt)) modifiers |= Mod1Mask;
    if (shortcut.modifiers & static_cast<std::uint8_t>(Modifier::Super)) modifiers |= Mod4Mask;
    // Caps Lock and Num Lock change the modifier state: grab every combination of them.
    const unsigned extras[] = {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                               static_cast<unsigned>(LockMask | Mod2Mask)};
    gdk_x11_display_error_trap_push(display);
    for (unsigned extra : extras) XGrabKey(dpy, keycode, modifiers | extra, GDK_ROOT_WINDOW(), False, GrabModeAsync, GrabModeAsync);
    const int failure = gdk_x11_display_error_trap_pop(display);
    if (failure != 0) {
      gdk_x11_display_error_trap_push(display);
      for (unsigned extra : extras) XUngrabKey(dpy, keycode, modifiers | extra, GDK_ROOT_WINDOW());
      gdk_x11_display_error_trap_pop_ignored(display);
      return error(failure == BadAccess ? "the shortcut is already registered by another program"
                                        : "the shortcut could not be registered (X error " + std::to_string(failure) + ")");
    }
    if (!filter_installed_) {
      gdk_window_add_filter(gdk_get_default_root_window(), key_filter, this);
      filter_installed_ = true;
    }
    grabs_.push_back(Grab{shortcut, keycode, modifiers, std::move(handler)});
    return {};
  });
}

Result<void> GtkApp::unregister_shortcut(Shortcut shortcut) {
  return call_on_main<void>([this, shortcut]() -> Result<void> {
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
  for (const auto& m : *monitors)
    list.push_back(Screen{id++, m.position.x, m.position.y, m.size.width, m.size.height, m.scale_factor, id == 1});
  return list;
}

Result<RgbaImage> GtkApp::capture_area(const Screen& screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                                       std::uint32_t height) {
  const auto rect = clip_to_screen(screen, x, y, width, height);
  if (!rect) return std::unexpected(rect.error());
  std::vector<std::uint64_t> protected_ids;
  for (auto& window : windows()) {
    auto& w = static_cast<GtkWindowImpl&>(*window);
    if (w.content_protected() && w.xid()) protected_ids.push_back(w.xid());
  }
  return capture_->capture(screen.x + rect->x, screen.y + rect->y, rect->width, rect->height, protected_ids);
}

}  // namespace

Result<std::unique_ptr<App>> create_app(AppContext context, Options options) {
  // The capture, the shortcut and the content protection are X11 techniques.
  const char* backend = std::getenv("GDK_BACKEND");
  if (!backend || std::string_view(backend) != "x11") ::setenv("GDK_BACKEND", "x11", 1);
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
    if (acquired->forwarded()) return std::unique_ptr<App>();
    instance = std::move(acquired->server);
  }
  if (!gtk_init_check(nullptr, nullptr)) return error("cannot open the X11 display '" + std::string(display) + "'");
  auto app = std::make_unique<GtkApp>(std::move(context), std::move(options));
  if (auto started = app->start(std::move(instance)); !started) return std::unexpected(started.error());
  return std::unique_ptr<App>(std::move(app));
}

Result<nlohmann::json> evaluate_in_page(App& app, std::string_view label, std::string_view body,
                                        std::chrono::milliseconds timeout) {
  auto& gtk_app = static_cast<GtkApp&>(app);
  if (gtk_app.on_main_thread()) return error("evaluate_in_page waits for the main thread: call it from another");
  auto promise = std::make_shared<std::promise<Result<nlohmann::json>>>();
  auto future = promise->get_future();
  gtk_app.run_on_main_thread([&gtk_app, promise, target = std::string(label), code = std::string(body)] {
    auto window = gtk_app.find(target);
    if (!window || !window->view()) return promise->set_value(error("window '" + target + "' not found"));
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
          char* json_text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          g_object_unref(value);
          try {
            (*p)->set_value(json_text ? nlohmann::json::parse(json_text) : nlohmann::json(nullptr));
          } catch (const std::exception& e) {
            (*p)->set_value(error(e.what()));
          }
          g_free(json_text);
        },
        boxed);
  });
  if (future.wait_for(timeout) != std::future_status::ready) return error("script did not finish in time");
  return future.get();
}

std::optional<std::uint64_t> native_window_id(App& app, std::string_view label) {
  auto window = static_cast<GtkApp&>(app).find(label);
  if (!window || !window->xid()) return std::nullopt;
  return window->xid();
}

}  // namespace platform::gtk
