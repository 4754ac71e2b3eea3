/*
 * Runs one top-level GTK window holding one WebKit view: build() makes both and connects GTK's and
 * WebKit's signals to static handlers, which get the object back from their data pointer. Those
 * handlers turn toolkit signals into WindowEvents for the registered handlers, judge navigations,
 * and pass messages from the page to the command bridge, whose answers return through the main
 * thread. Most public methods go the other way: they hand a piece of work to the main thread
 * through on_main(), and the work first checks that the window still exists. on_destroy() is where
 * every way of closing ends; it clears window_, after which those calls return an error.
 */
#include "platform/gtk/gtk_window.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <utility>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "platform/bridge.hpp"
#include "platform/display_scale.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/web_context.hpp"
#include "platform/navigation.hpp"
#include "platform/permissions.hpp"

namespace platform::gtk {
namespace {

constexpr std::string_view kTarget = "platform::gtk";
// The bridge goes into our own documents only.
constexpr const char* kOwnPages[] = {"app://localhost/*", nullptr};
// WebKit's patterns name no port; the bridge itself answers the development server's origin only.
constexpr const char* kDevelopmentPages[] = {"http://localhost/*", nullptr};
// Width of the resize band along the edges of a resizable window without decorations, logical pixels.
constexpr double kResizeBand = 5;

}  // namespace

// Hands `work` to the main thread and returns its result to the caller. The methods below capture
// a bare `this` in their work; that is valid because `self` travels in the same closure. Work
// passed to call_on_main directly would lack this protection.
template <class T>
Result<T> GtkWindowImpl::on_main(std::function<Result<T>()> work) {
  auto self = shared_from_this();  // keeps the window alive until the main thread is done with it
  return call_on_main<T>(app_, [self, work = std::move(work)]() -> Result<T> { return work(); });
}

// Belongs inside the work given to on_main(), not before it: the window can be destroyed between
// the call and the moment the work runs. on_destroy() sets window_ to null, which is what this
// tests.
Result<void> GtkWindowImpl::need_widget() const {
  if (!window_) return error("window '" + config_.label + "' was destroyed");
  return {};
}

// Must run on the main thread, before the other methods are used. The order matters: visual before
// realizing, signals before loading, and showing last. `related` and `icon` may be null; `context`
// is used just when there is no related view.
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
  // GTK sizes a window that is not resizable by what its content requests and disregards the
  // default size, so the configured size has to be made a size request.
  if (!config_.resizable) gtk_widget_set_size_request(window_, width, height);
  // A limit given for one direction leaves the other free: a minimum width of 400 alone becomes
  // 400 x 1, a maximum height of 600 alone becomes 32767 x 600. The mask names the limits that
  // were set, so the zeros left in `geometry` are not taken for limits.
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
  // A position counts only when both coordinates are given; with x alone the window manager, or
  // the centering above, decides.
  if (config_.x && config_.y) gtk_window_move(win, *config_.x, *config_.y);
  if (config_.transparent) {
    // The visual cannot change once the window is realized, so it is chosen here. A screen without
    // an alpha visual returns null and the window keeps its default one.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, visual);
    // Keeps GTK from painting the theme's background behind the page, which would make the window
    // opaque again.
    gtk_widget_set_app_paintable(window_, TRUE);
    see_through_ = std::make_unique<SeeThrough>(window_, config_.screen_backdrop);
  }

  // Each view has its own content manager, so a message always names the view it came from; views
  // share one web process through the related view.
  content_ = webkit_user_content_manager_new();
  // Injected at document start, so the transport is in place before the page's own scripts run,
  // and into the top frame alone, so embedded frames do not get it.
  WebKitUserScript* script =
      webkit_user_script_new(std::string(transport_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             pages_ == PageSource::DevelopmentServer ? kDevelopmentPages : kOwnPages, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_, std::string(kMessageHandlerName).c_str(), nullptr);
  // The signal's detail after "::" must be the name registered just above, or the messages reach
  // no handler. Both steps come before the page is loaded, so its first message is not missed.
  g_signal_connect(content_, ("script-message-with-reply-received::" + std::string(kMessageHandlerName)).c_str(),
                   G_CALLBACK(on_script_message), this);
  // A see-through page cut to its drawn parts on a desktop without a compositing manager is painted
  // without WebKit's accelerated compositing: with it, its title bar and the top of the boxes below
  // show black there, while direct painting draws them (and shows under a compositor that arrives later
  // just as well). Not a page over a screen backdrop: painted directly, it hides the backdrop. Chosen
  // as the view is made: set on a view already made, its page never became ready.
  WebKitSettings* settings = webkit_settings_new();
  if (config_.transparent && !config_.screen_backdrop && !gdk_screen_is_composited(gtk_widget_get_screen(window_)))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A related view takes over the web context of the view it is related to; the context is
  // therefore passed only when there is none.
  if (related)
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                         "user-content-manager", content_, nullptr));
  else
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                         "user-content-manager", content_, nullptr));
  g_object_unref(settings);
  if (config_.background_color) {
    // GDK wants channels from 0 to 1: a value of 51 becomes 0.2, and 255 becomes 1.
    const auto& c = *config_.background_color;
    const GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);
  }
  // The container takes ownership of the view, so destroying the window destroys the view too.
  // content_ is different: this object holds its own reference until on_destroy() gives it up.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The view is marked visible from the start; whether anything appears then depends on the top
  // level alone, and show() and hide() need not touch the view.
  gtk_widget_show(GTK_WIDGET(view_));

  // The handlers receive a plain pointer that holds no reference, so this object has to outlive
  // its widget; on_destroy() is the last of the window's signals that it relies on.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_mapping), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(on_mapping), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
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

  // Realizing creates the X window without showing it. The window id exists from here on, and
  // position and size can be read while the window is still hidden; without this,
  // gtk_widget_get_window() would return null for a window never shown.
  gtk_widget_realize(window_);
  xid_ = GDK_WINDOW_XID(gtk_widget_get_window(window_));
  // Loading starts even for a hidden window, so its page can be ready by the time it is shown. The
  // handlers are connected by now, so the first navigation passes through on_decide_policy() as
  // well.
  webkit_web_view_load_uri(view_, page_url(config_.url, pages_).c_str());
  if (config_.visible) gtk_widget_show(window_);
}

// Destroys without asking: no CloseRequested is delivered. on_destroy() runs within the GTK call
// and clears window_, so a second call does nothing.
void GtkWindowImpl::destroy_widget() {
  if (window_) gtk_widget_destroy(window_);
}

// Calls the handlers in the order they were added, on a copy of the list taken under the lock. A
// handler may therefore call on_event() itself without a deadlock; what it adds first hears the
// next event. The event goes by reference, so a handler's refusal to close gets back to the
// caller.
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

// GDK measures in logical pixels and callers get physical ones: a frame at 100, 50 is reported as
// 200, 100 at scale 2. The window manager's frame is included. Needs a realized window.
PhysicalPosition GtkWindowImpl::current_outer_position() const {
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(window_), &frame);
  return {frame.x * scale(), frame.y * scale()};
}

// Measures the top level's own area, without the frame that the window manager draws around it.
PhysicalSize GtkWindowImpl::current_inner_size() const {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  return {static_cast<std::uint32_t>(gdk_window_get_width(gdk) * scale()),
          static_cast<std::uint32_t>(gdk_window_get_height(gdk) * scale())};
}

// The answer decides the window's fate: TRUE stops GTK, while FALSE lets its default handling
// destroy the window, which leads on to on_destroy().
gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  WindowEvent event(WindowEventKind::CloseRequested);
  self->deliver(event);
  return event.close_prevented() ? TRUE : FALSE;
}

// Serves both mapping and unmapping, since either one only advances the counter.
gboolean GtkWindowImpl::on_mapping(GtkWidget*, GdkEvent*, gpointer data) {
  ++static_cast<GtkWindowImpl*>(data)->geometry_changes_;
  return FALSE;
}

void GtkWindowImpl::on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  ++static_cast<GtkWindowImpl*>(data)->geometry_changes_;
}

// One configure event can bring a move, a resize, both or neither, so the new values are compared
// with the last ones. Going from 100, 100 to 120, 100 at the same size delivers Moved alone. The
// first event has nothing to compare with and is just recorded. FALSE leaves GTK to do its own
// layout for the new size.
gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  ++self->geometry_changes_;  // also a move the window manager reports, whether or not the frame moved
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
// Follows the state that the window manager reports, so fullscreen_ is also right when the change
// did not come from set_fullscreen(), for example through a desktop shortcut.
gboolean GtkWindowImpl::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<GtkWindowImpl*>(data)->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}
// Reached from a close by the user, from request_close() and from destroy_widget(). The Destroyed
// event goes out last, when window_ is null already, so a handler that calls back into this window
// gets an error instead of a dead widget.
void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // forget() below may drop the last other reference to this object; this one keeps it alive to
  // the end of the function.
  auto keep = self->shared_from_this();
  // It was made for this window's widget, so it goes first, while that widget still exists.
  self->see_through_.reset();
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->content_) {
    // WebKit may hold the content manager longer than this object lives; a message arriving then
    // would be handed a dangling pointer.
    g_signal_handlers_disconnect_by_data(self->content_, self);
    g_object_unref(self->content_);
    self->content_ = nullptr;
  }
  self->app_.forget(self);
  self->app_.event_subscriptions().forget_window(self->config_.label);
  WindowEvent event(WindowEventKind::Destroyed);
  self->deliver(event);
}
void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // The page that listened is gone; the new one listens afresh (its scripts run after the commit).
  if (load_event == WEBKIT_LOAD_COMMITTED) self->app_.event_subscriptions().forget_window(self->config_.label);
  // WebKit reports FINISHED after a failed load too, so PageLoaded says that loading has ended,
  // not that it succeeded. A reload delivers it again.
  if (load_event != WEBKIT_LOAD_FINISHED) return;
  WindowEvent event(WindowEventKind::PageLoaded);
  self->deliver(event);
}

// Takes logical pixels relative to the view, which fills the window. In a window 800 wide and 600
// high, x from 0 to below 5 is the left band and x from 795 on the right one; 3, 2 gives the
// north-west corner and 797, 300 the east edge. A window with decorations is resized by its frame,
// and a maximized or fullscreen one has no edge to drag.
std::optional<GdkWindowEdge> GtkWindowImpl::resize_edge_at(double x, double y) const {
  if (config_.decorations || !config_.resizable || !edges_resizable_ || fullscreen_ || !window_) return std::nullopt;
  GtkWindow* win = GTK_WINDOW(window_);
  if (gtk_window_is_maximized(win)) return std::nullopt;
  const double width = gtk_widget_get_allocated_width(window_), height = gtk_widget_get_allocated_height(window_);
  const bool left = x < kResizeBand, right = x >= width - kResizeBand;
  const bool top = y < kResizeBand, bottom = y >= height - kResizeBand;
  // Corners come before sides, because a point in a corner also satisfies the tests for both of
  // its sides.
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
  // GTK adds separate events for double and triple clicks on top of the ordinary presses; these
  // are left to the page.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == GDK_BUTTON_PRIMARY) {
    // From here the window manager carries out the resize. TRUE keeps the press from the page,
    // which would otherwise react to a click on whatever lies under the band.
    if (const auto edge = self->resize_edge_at(event->x, event->y)) {
      gtk_window_begin_resize_drag(GTK_WINDOW(self->window_), *edge, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
      return TRUE;
    }
    // Kept for begin_move_drag(), which the page asks for later: the window manager needs the
    // button, root position and time of the original press. The page still gets the press, as
    // FALSE is returned.
    self->held_press_ = Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;
}

// Forgetting the press here makes a move request that arrives after a quick click do nothing.
gboolean GtkWindowImpl::on_view_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button == GDK_BUTTON_PRIMARY) static_cast<GtkWindowImpl*>(data)->held_press_.reset();
  return FALSE;
}

gboolean GtkWindowImpl::on_view_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // With the primary button down no edge is looked for, so a drag begun in the page, such as
  // selecting text, keeps reaching it when the pointer crosses the band.
  const auto edge = (event->state & GDK_BUTTON1_MASK) ? std::nullopt : self->resize_edge_at(event->x, event->y);
  if (!edge) {
    // The cursor is reset once, on leaving the band. Doing so at every motion would keep wiping
    // out the cursor the page has chosen.
    if (self->edge_cursor_) {
      // Back to the page's own cursor, which the view sets again on its next change.
      gdk_window_set_cursor(gtk_widget_get_window(view), nullptr);
      self->edge_cursor_ = false;
    }
    return FALSE;
  }
  // Indexed by GdkWindowEdge, so the order must follow that enumeration: north-west is 0, north 1,
  // and south 6, which gives "s-resize".
  static constexpr const char* kCursorNames[] = {"nw-resize", "n-resize", "ne-resize", "w-resize",
                                                 "e-resize",  "sw-resize", "s-resize", "se-resize"};
  GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(view), kCursorNames[*edge]);
  gdk_window_set_cursor(gtk_widget_get_window(view), cursor);
  // The GDK window holds its own reference. The cursor is null when the theme has none by that
  // name.
  if (cursor) g_object_unref(cursor);
  self->edge_cursor_ = true;
  // The page does not see the pointer on the band, so it does not replace the cursor.
  return TRUE;
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer data) {
  // A response decision is not a navigation decision, so the cast below would be wrong for it.
  // FALSE leaves it to WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* self = static_cast<GtkWindowImpl*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  // Gathers what WebKit knows about the navigation into plain values, so that decide_navigation()
  // can judge it without any WebKit types. A missing address is passed as an empty string.
  const NavigationRequest request{
      .url = url,
      .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
      .link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      .primary_button = webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_PRIMARY,
      .ctrl_or_shift = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0,
      .alt_or_super = (modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD4_MASK)) != 0,
  };
  switch (decide_navigation(request, self->pages_)) {
    case NavigationDecision::Allow:
      webkit_policy_decision_use(decision);
      return TRUE;
    case NavigationDecision::OpenInBrowser:
      // The view's own load is cancelled first, so the page stays where it is whether or not the
      // link can be opened. A refusal or failure after this is logged and does not reach the page.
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
  // Looks at the address the view has now. After on_destroy() view_ is null, and the message is
  // refused just like one from a foreign page.
  if (!current || !is_own_page(current, self->pages_)) {
    const std::string_view url = current ? current : "";
    LOG_WARN(kTarget, "refused a bridge message from a foreign page",
             {base::log::field("window", self->config_.label),
              base::log::field("url", url.substr(0, url.find_first_of("?#")))});
    webkit_script_message_reply_return_error_message(reply, "the shell answers the application's own pages only");
    return TRUE;
  }
  // Only a string is taken as a message; any other value goes on as empty text. The string is
  // allocated by JavaScriptCore for the caller, hence the g_free(), which accepts null.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const std::string message = text ? text : "";
  g_free(text);
  // The answer may come long after this handler has returned, so the reply and the script context
  // are each held by a reference until the posted answer below releases them.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Responder responder = Responder::keeping_order([reply, js](Result<nlohmann::ordered_json> result) {
    std::string body;
    // Written out on the thread that answers, so the main thread only has to pass on finished
    // text. With `replace`, invalid UTF-8 turns into replacement characters; the default would
    // throw here.
    if (result) body = result->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string failure = result ? std::string() : result.error().message;
    const bool ok = result.has_value();
    // A command may answer from another thread, but WebKit and JavaScriptCore objects belong to
    // the main one, so the reply is sent and both references are dropped there.
    post_to_main([reply, js, ok, body = std::move(body), failure = std::move(failure)] {
      if (ok) {
        // As text: WebKit hands an object value to the page with its members in no fixed order.
        JSCValue* answer = jsc_value_new_string(js, body.c_str());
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
  // TRUE tells WebKit that the message is taken and that its reply will follow, perhaps later.
  return TRUE;
}

Result<void> GtkWindowImpl::show() {
  return on_main<void>([this]() -> Result<void> {
    TRY(need_widget());
    // Prepared only when the window goes from hidden to visible; showing a window that is already
    // visible skips it.
    if (see_through_ && !gtk_widget_get_visible(window_)) see_through_->before_show();
    gtk_widget_show(window_);
    // Set by set_focus() on a hidden window and used up here, so a later show does not take the
    // keyboard again.
    if (focus_on_show_) {
      focus_on_show_ = false;
      // Focus on map alone is refused by window managers that prevent focus stealing when the window's
      // last user time is older than the focused window's (a key grabbed by the program is no event
      // of the window): activated with the server's present time, it takes the keyboard.
      gtk_window_present_with_time(GTK_WINDOW(window_), gdk_x11_get_server_time(gtk_widget_get_window(window_)));
    }
    return {};
  });
}
Result<void> GtkWindowImpl::hide() {
  return on_main<void>([this]() -> Result<void> {
    TRY(need_widget());
    // Hiding cancels a focus request still waiting: set_focus() on a hidden window, then hide(),
    // then show() leaves the focus alone.
    focus_on_show_ = false;
    gtk_widget_hide(window_);
    if (see_through_) see_through_->after_hide();
    return {};
  });
}
Result<void> GtkWindowImpl::set_focus() {
  return on_main<void>([this]() -> Result<void> {
    TRY(need_widget());
    // A hidden window is not shown by a focus request; it takes the focus when shown.
    if (!gtk_widget_get_visible(window_)) {
      focus_on_show_ = true;
      return {};
    }
    // The request is fulfilled right here, so nothing must be left over for the next show().
    focus_on_show_ = false;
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
        // -1 withdraws the size request that build() or set_size() made for a window of fixed
        // size.
        gtk_widget_set_size_request(window_, -1, -1);
        gtk_window_set_resizable(win, TRUE);
      }
      gtk_window_fullscreen(win);
    } else {
      // Leaves fullscreen first and puts the lock back afterwards, the reverse of the way in.
      gtk_window_unfullscreen(win);
      if (!config_.resizable) {
        gtk_window_set_resizable(win, FALSE);
        gtk_widget_set_size_request(window_, static_cast<int>(config_.width), static_cast<int>(config_.height));
      }
    }
    // Recorded at once, so is_fullscreen() and the resize band follow without waiting for the
    // window manager; on_state() then overwrites it with what was really done.
    fullscreen_ = fullscreen;
    return {};
  });
}
// The inverse of current_outer_position(): physical 200, 100 becomes logical 100, 50 at scale 2.
// GTK places the frame's corner there, not the page's.
Result<void> GtkWindowImpl::set_position(PhysicalPosition position) {
  return on_main<void>([this, position]() -> Result<void> {
    TRY(need_widget());
    gtk_window_move(GTK_WINDOW(window_), position.x / scale(), position.y / scale());
    return {};
  });
}
// Sizes the area without the frame, as inner_size() reports it. The division drops the remainder:
// at scale 2 a width of 1601 becomes 800 and reads back as 1600. A width of 1 would become 0,
// which GTK does not accept, so the result is raised to 1.
Result<void> GtkWindowImpl::set_size(PhysicalSize size) {
  return on_main<void>([this, size]() -> Result<void> {
    TRY(need_widget());
    const int w = std::max(1, static_cast<int>(size.width / static_cast<std::uint32_t>(scale())));
    const int h = std::max(1, static_cast<int>(size.height / static_cast<std::uint32_t>(scale())));
    // For a window of fixed size the request is what counts; gtk_window_resize() alone would not
    // change it.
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
// Switches just the band along the edges, which resize_edge_at() checks at the next press or
// motion. GTK's own resizable setting stays, so set_size() works as before.
Result<void> GtkWindowImpl::set_edges_resizable(bool resizable) {
  if (!window_) return error("window '" + config_.label + "' was destroyed");
  edges_resizable_ = resizable;
  return {};
}
// A window that is not transparent has no see_through_; the call then succeeds without doing
// anything. The lambda is mutable so that the captured list can be moved on.
Result<void> GtkWindowImpl::set_drawn_parts(std::optional<std::vector<PageRect>> parts) {
  return on_main<void>([this, parts = std::move(parts)]() mutable -> Result<void> {
    TRY(need_widget());
    if (see_through_) see_through_->set_drawn_parts(std::move(parts));
    return {};
  });
}
// Asks the handlers the same question as on_delete(), but no GTK default follows here, so it
// destroys the window itself.
Result<void> GtkWindowImpl::request_close() {
  return on_main<void>([this]() -> Result<void> {
    TRY(need_widget());
    WindowEvent event(WindowEventKind::CloseRequested);
    deliver(event);
    // window_ is tested again because a handler may already have destroyed the window while the
    // event was delivered.
    if (!event.close_prevented() && window_) gtk_widget_destroy(window_);
    return {};
  });
}
Result<void> GtkWindowImpl::begin_move_drag() {
  return on_main<void>([this]() -> Result<void> {
    TRY(need_widget());
    // The page reports the press after the fact; the move starts only while that press is still held.
    if (!held_press_) return {};
    // Taken out as it is used, so one press starts at most one move. Once the window manager has
    // grabbed the pointer, the view may not see the release that would clear it.
    const Press press = *std::exchange(held_press_, std::nullopt);
    // A release the view never saw (another client grabbed the pointer) leaves a stale press behind.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkModifierType buttons{};
    if (pointer) gdk_window_get_device_position(gtk_widget_get_window(window_), pointer, nullptr, nullptr, &buttons);
    // Asks for the buttons as they are now. Without the check a stale press would start a move
    // with no button down, and the window would stick to the pointer. With no pointer device
    // `buttons` stays zero and nothing starts.
    if (!(buttons & GDK_BUTTON1_MASK)) return {};
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button), press.x_root, press.y_root,
                               press.time);
    return {};
  });
}

// May differ from scale(), which the position and size methods use, because the font resolution
// enters here as well.
Result<double> GtkWindowImpl::scale_factor() {
  return on_main<double>([this]() -> Result<double> {
    TRY(need_widget());
    // Page pixels to physical pixels, with the font resolution that WebKit scales pages by.
    return page_scale_factor(scale(), gdk_screen_get_resolution(gtk_widget_get_screen(window_)));
  });
}
// Includes the window manager's frame, so it is larger than inner_size() when the window has one.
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
// The origin of the top level's own area on the screen. With a title bar 30 high and no side
// border, an outer position of 100, 100 goes with an inner one of 100, 130 at scale 1.
Result<PhysicalPosition> GtkWindowImpl::inner_position() {
  return on_main<PhysicalPosition>([this]() -> Result<PhysicalPosition> {
    TRY(need_widget());
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window_), &x, &y);
    return PhysicalPosition{x * scale(), y * scale()};
  });
}
// Tells whether the window has been shown, not whether it can be seen: a minimized or covered one
// still counts as visible.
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
    // GTK owns this text and may free it at the next title change, so a copy is made while still
    // on the main thread.
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    return std::string(t ? t : "");
  });
}

}  // namespace platform::gtk
