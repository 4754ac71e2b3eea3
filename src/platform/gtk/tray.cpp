// GtkStatusIcon is deprecated, yet it is GTK's own XEmbed tray client and still the one that reports
// clicks on X11: its warnings are silenced in this file only.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "platform/gtk/tray.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/log.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace platform::gtk {
namespace {

constexpr std::string_view kTarget = "platform::gtk";

struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
struct GObjectDeleter {
  void operator()(gpointer p) const noexcept { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, GObjectDeleter>;

// A copy of the icon's pixels the pixbuf owns.
Result<PixbufPtr> icon_pixbuf(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return error("tray icon pixels do not match its size");
  GdkPixbuf* borrowed = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
  if (!borrowed) return error("cannot make the tray icon image");
  PixbufPtr copy(gdk_pixbuf_copy(borrowed));
  g_object_unref(borrowed);
  if (!copy) return error("cannot make the tray icon image");
  return copy;
}

// A private folder for the icon file: the indicator takes icons by file name only.
Result<std::string> make_icon_folder() {
  std::string base = "/tmp";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) base = runtime;
  std::string path = base + "/ulmaren-tray-XXXXXX";
  if (::mkdtemp(path.data())) return path;
  if (base == "/tmp") return error(std::string("cannot create the tray icon folder: ") + std::strerror(errno));
  path = "/tmp/ulmaren-tray-XXXXXX";
  if (::mkdtemp(path.data())) return path;
  return error(std::string("cannot create the tray icon folder: ") + std::strerror(errno));
}

std::optional<MouseButton> mouse_button(guint button) {
  switch (button) {
    case 1: return MouseButton::Left;
    case 2: return MouseButton::Middle;
    case 3: return MouseButton::Right;
    default: return std::nullopt;
  }
}

}  // namespace

namespace {

Atom tray_selection(Display* dpy) {
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
  return XInternAtom(dpy, name.c_str(), False);
}

}  // namespace

namespace {

bool status_notifier_host_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // A short wait: the question is asked while the user closes a window.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

}  // namespace

bool tray_host_present() { return xembed_tray_present() || status_notifier_host_present(); }

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  return XGetSelectionOwner(dpy, tray_selection(dpy)) != 0;
}

struct Tray::Impl {
  Kind kind = Kind::Indicator;
  std::function<void()> on_quit;
  TrayHandler handler;
  GtkWidget* menu = nullptr;
  GtkStatusIcon* status_icon = nullptr;
  AppIndicator* indicator = nullptr;
  std::string icon_folder;
  std::string identifier;
  PixbufPtr pixbuf;
  bool watching = false;
  guint switch_source = 0;

  ~Impl() {
    stop_watching();
    if (switch_source) g_source_remove(switch_source);
    if (status_icon) {
      g_signal_handlers_disconnect_by_data(status_icon, this);
      gtk_status_icon_set_visible(status_icon, FALSE);
      g_object_unref(status_icon);
    }
    if (indicator) g_object_unref(indicator);
    if (menu) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
    if (!icon_folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(icon_folder, ignored);
    }
  }

  void deliver(const TrayEvent& event) const {
    if (handler) handler(event);
  }

  // A tray that starts after us (a panel started later in the same session) announces itself with a
  // MANAGER message on the root window: the icon then moves there, where its clicks can be seen.
  void watch_for_xembed_tray() {
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_STRUCTURE_MASK));
    gdk_window_add_filter(root, manager_filter, this);
    watching = true;
  }

  void stop_watching() {
    if (!watching) return;
    gdk_window_remove_filter(gdk_get_default_root_window(), manager_filter, this);
    watching = false;
  }

  static GdkFilterReturn manager_filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const XEvent* xevent = static_cast<XEvent*>(raw);
    if (xevent->type != ClientMessage || self->switch_source) return GDK_FILTER_CONTINUE;
    Display* dpy = xevent->xclient.display;
    if (xevent->xclient.message_type != XInternAtom(dpy, "MANAGER", False) ||
        static_cast<Atom>(xevent->xclient.data.l[1]) != tray_selection(dpy))
      return GDK_FILTER_CONTINUE;
    // Not from inside the filter: the indicator's teardown may run GDK code of its own.
    self->switch_source = g_idle_add(
        [](gpointer impl_data) -> gboolean {
          auto* impl = static_cast<Impl*>(impl_data);
          impl->switch_source = 0;
          impl->move_to_xembed_tray();
          return G_SOURCE_REMOVE;
        },
        self);
    return GDK_FILTER_CONTINUE;
  }

  void move_to_xembed_tray() {
    if (kind == Kind::XEmbed) return;
    stop_watching();
    if (indicator) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
      indicator = nullptr;
    }
    if (auto built = build_status_icon(); !built) {
      LOG_WARN(kTarget, "cannot move the tray icon to the XEmbed system tray",
               {base::log::field("error", built.error().message)});
      return;
    }
    LOG_INFO(kTarget, "the tray icon moved to the XEmbed system tray; left clicks are available");
  }

  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    const auto button = mouse_button(event->button);
    if (!button) return FALSE;
    // GTK reports the second press of a double click twice: as a press and as a double-press.
    if (event->type == GDK_BUTTON_PRESS)
      static_cast<Impl*>(data)->deliver(TrayEvent{TrayEvent::Kind::Click, *button, ButtonState::Down});
    else if (event->type == GDK_2BUTTON_PRESS)
      static_cast<Impl*>(data)->deliver(TrayEvent{TrayEvent::Kind::DoubleClick, *button, ButtonState::Down});
    return FALSE;  // the default handler still opens the menu on a right click
  }

  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    if (const auto button = mouse_button(event->button); button && event->type == GDK_BUTTON_RELEASE)
      static_cast<Impl*>(data)->deliver(TrayEvent{TrayEvent::Kind::Click, *button, ButtonState::Up});
    return FALSE;
  }

  static void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    gtk_menu_popup_at_pointer(GTK_MENU(self->menu), nullptr);
  }

  Result<void> build_menu(const std::string& quit_text) {
    menu = gtk_menu_new();
    g_object_ref_sink(menu);
    GtkWidget* quit = gtk_menu_item_new_with_label(quit_text.c_str());
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       if (auto& quit_fn = static_cast<Impl*>(data)->on_quit) quit_fn();
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    gtk_widget_show_all(menu);
    return {};
  }

  Result<void> build_status_icon() {
    // Hidden until named: the name becomes the icon window's class, which trays may sort by.
    status_icon = GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "visible", FALSE, nullptr));
    if (!status_icon) return error("cannot create the tray icon");
    gtk_status_icon_set_name(status_icon, identifier.c_str());
    gtk_status_icon_set_from_pixbuf(status_icon, pixbuf.get());
    g_signal_connect(status_icon, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(status_icon, "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(status_icon, "popup-menu", G_CALLBACK(on_popup_menu), this);
    gtk_status_icon_set_visible(status_icon, TRUE);
    kind = Kind::XEmbed;
    return {};
  }

  Result<void> build_indicator() {
    auto folder = make_icon_folder();
    if (!folder) return std::unexpected(folder.error());
    icon_folder = *folder;
    GError* raw = nullptr;
    const std::string file = icon_folder + "/ulmaren-tray.png";
    if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw, nullptr)) {
      GErrorPtr e(raw);
      return error(std::string("cannot write the tray icon: ") + (e ? e->message : "unknown error"));
    }
    // Without a status-notifier host the indicator falls back to an icon of its own and, on every icon
    // change, looks for its theme folder in the default icon theme's search path, reading past the end
    // of that list when the folder is not in it (libayatana-appindicator 0.5.92 crashes there about a
    // second after start). With the folder already listed, the look ends at it.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_folder.c_str());
    indicator = app_indicator_new_with_path(identifier.c_str(), "ulmaren-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                            icon_folder.c_str());
    if (!indicator) return error("cannot create the tray indicator");
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    kind = Kind::Indicator;
    // Status-notifier hosts open the menu on a left click and never tell the program about it.
    LOG_INFO(kTarget, "left clicks on the tray icon are not available without an XEmbed system tray");
    return {};
  }
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

Tray::Kind Tray::kind() const noexcept { return impl_->kind; }

Result<std::unique_ptr<Tray>> Tray::create(const TrayConfig& config, const std::string& identifier,
                                           std::function<void()> on_quit, TrayHandler handler) {
  auto pixbuf = icon_pixbuf(config.icon);
  if (!pixbuf) return std::unexpected(pixbuf.error());
  auto impl = std::make_unique<Impl>();
  impl->on_quit = std::move(on_quit);
  impl->handler = std::move(handler);
  impl->identifier = identifier;
  impl->pixbuf = std::move(*pixbuf);
  if (auto built = impl->build_menu(config.quit_text); !built) return std::unexpected(built.error());
  // Only an XEmbed icon sees its own clicks; both kinds at once would show two icons where a desktop
  // offers both hosts.
  auto built = xembed_tray_present() ? impl->build_status_icon() : impl->build_indicator();
  if (!built) return std::unexpected(built.error());
  if (impl->kind == Kind::Indicator) {
    impl->watch_for_xembed_tray();
    // A tray may have come between the look and the watch.
    if (xembed_tray_present()) impl->move_to_xembed_tray();
  }
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

}  // namespace platform::gtk
