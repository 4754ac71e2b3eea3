#pragma once
// One top-level GTK window hosting one WebKit view of our own pages: its geometry and state for the
// core, its events, the bridge between its page and the command handler, the navigation policy, and
// the drag regions and resize band of windows without decorations. Internal to the GTK back-end: its
// GTK and WebKit types stay out of the library's public headers.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/gtk/see_through.hpp"
#include "platform/navigation.hpp"

namespace platform::gtk {

class GtkWindowImpl;

// What a window needs of the application that owns it beyond the public interface.
class WindowOwner : public App {
 public:
  // The handler for the pages' commands as it is set now.
  [[nodiscard]] virtual CommandHandler commands() = 0;
  // Drops a window whose widget was destroyed from the application's list.
  virtual void forget(const GtkWindowImpl* window) = 0;
};

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(WindowOwner& app, const WindowConfig& config, PageSource pages = PageSource::Embedded)
      : app_(app), config_(config), pages_(pages) {}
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
  Result<void> set_edges_resizable(bool resizable) override;
  Result<void> set_drawn_parts(std::optional<std::vector<PageRect>> parts) override;
  Result<void> request_close() override;
  Result<void> begin_move_drag() override;
  Result<double> scale_factor() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalPosition> inner_position() override;
  [[nodiscard]] std::uint64_t geometry_changes() const override { return geometry_changes_.load(); }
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
  static gboolean on_mapping(GtkWidget*, GdkEvent*, gpointer self);
  static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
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

  WindowOwner& app_;
  WindowConfig config_;
  PageSource pages_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // Transparent windows only: what they show where no compositing manager runs.
  std::unique_ptr<SeeThrough> see_through_;
  std::atomic<bool> protected_{false};
  std::atomic<bool> edges_resizable_{true};
  std::atomic<std::uint64_t> xid_{0};
  std::atomic<std::uint64_t> geometry_changes_{0};
  bool fullscreen_ = false;
  // Main thread only: a focus request made while hidden, for the next show.
  bool focus_on_show_ = false;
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

}  // namespace platform::gtk
