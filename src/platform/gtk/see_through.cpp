#include "platform/gtk/see_through.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "platform/display_scale.hpp"
#include "platform/drawn_parts.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace platform::gtk {
namespace {

constexpr std::string_view kTarget = "platform::gtk";

}  // namespace

SeeThrough::SeeThrough(GtkWidget* window, bool screen_backdrop) : window_(window), wants_backdrop_(screen_backdrop) {
  draw_handler_ = g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);
  composited_handler_ =
      g_signal_connect(gtk_widget_get_screen(window_), "composited-changed", G_CALLBACK(on_composited_changed), this);
}

SeeThrough::~SeeThrough() {
  g_signal_handler_disconnect(gtk_widget_get_screen(window_), composited_handler_);
  g_signal_handler_disconnect(window_, draw_handler_);
  drop_backdrop();
}

bool SeeThrough::composited() const { return gdk_screen_is_composited(gtk_widget_get_screen(window_)) != FALSE; }

void SeeThrough::set_drawn_parts(std::optional<std::vector<PageRect>> parts) {
  // The page reports its parts after any change of its document: the shape is set only when they change.
  if (parts == parts_ && cut_ == (parts_.has_value() && !composited())) return;
  parts_ = std::move(parts);
  apply_shape();
}

void SeeThrough::apply_shape() {
  const bool cut = parts_.has_value() && !composited();
  if (!cut) {
    if (cut_) gtk_widget_shape_combine_region(window_, nullptr);
    cut_ = false;
    return;
  }
  // Page pixels to the window's pixels: WebKit scales pages by the font resolution.
  const int scale = gtk_widget_get_scale_factor(window_);
  const double factor =
      page_scale_factor(scale, gdk_screen_get_resolution(gtk_widget_get_screen(window_))) / std::max(scale, 1);
  cairo_region_t* region = cairo_region_create();
  for (const PixelRect& r : window_pixels(*parts_, factor)) {
    const cairo_rectangle_int_t rect{r.x, r.y, r.width, r.height};
    cairo_region_union_rectangle(region, &rect);
  }
  gtk_widget_shape_combine_region(window_, region);
  cairo_region_destroy(region);
  // What a new shape uncovers is drawn again: the server's exposures alone leave parts of it black.
  gtk_widget_queue_draw(window_);
  cut_ = true;
}

void SeeThrough::before_show() {
  drop_backdrop();
  if (!wants_backdrop_ || composited()) return;
  // The screen as the user sees it, copied on the server (our own windows included, as a compositor
  // would show them through this one); this window is not mapped yet.
  GdkScreen* screen = gtk_widget_get_screen(window_);
  Display* dpy = GDK_SCREEN_XDISPLAY(screen);
  const int number = GDK_SCREEN_XNUMBER(screen);
  const ::Window root = RootWindow(dpy, number);
  ::Window ignored_root = 0;
  int ignored_x = 0, ignored_y = 0;
  unsigned width = 0, height = 0, ignored_border = 0, depth = 0;
  if (!XGetGeometry(dpy, root, &ignored_root, &ignored_x, &ignored_y, &width, &height, &ignored_border, &depth)) return;
  const Pixmap pixmap = XCreatePixmap(dpy, root, width, height, depth);
  XGCValues values{};
  values.subwindow_mode = IncludeInferiors;
  GC gc = XCreateGC(dpy, pixmap, GCSubwindowMode, &values);
  XCopyArea(dpy, root, pixmap, gc, 0, 0, width, height, 0, 0);
  XFreeGC(dpy, gc);
  backdrop_pixmap_ = pixmap;
  backdrop_ = cairo_xlib_surface_create(dpy, pixmap, DefaultVisual(dpy, number), static_cast<int>(width),
                                        static_cast<int>(height));
  LOG_DEBUG(kTarget, "no compositing manager: the screen is the window's backdrop",
            {base::log::field("width", width), base::log::field("height", height)});
}

void SeeThrough::after_hide() { drop_backdrop(); }

void SeeThrough::drop_backdrop() {
  if (backdrop_) {
    cairo_surface_destroy(backdrop_);
    backdrop_ = nullptr;
  }
  if (backdrop_pixmap_) {
    XFreePixmap(GDK_SCREEN_XDISPLAY(gtk_widget_get_screen(window_)), backdrop_pixmap_);
    backdrop_pixmap_ = 0;
  }
}

gboolean SeeThrough::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<SeeThrough*>(data);
  if (!self->backdrop_) return FALSE;
  // Under the page, which then draws over it (its dimming included).
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  const int scale = gtk_widget_get_scale_factor(widget);
  cairo_surface_set_device_scale(self->backdrop_, scale, scale);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, self->backdrop_, -x, -y);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

void SeeThrough::on_composited_changed(GdkScreen*, gpointer data) {
  auto* self = static_cast<SeeThrough*>(data);
  const bool composited = self->composited();
  LOG_DEBUG(kTarget, composited ? "a compositing manager runs: transparent windows show the screen below"
                               : "no compositing manager: transparent windows show their drawn parts only");
  // The compositor now shows the live screen through the window.
  if (composited && self->backdrop_) {
    self->drop_backdrop();
    gtk_widget_queue_draw(self->window_);
  }
  self->apply_shape();
}

}  // namespace platform::gtk
