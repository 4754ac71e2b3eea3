#pragma once
// How a transparent window stays usable where no compositing manager blends it with the screen (plain
// openbox, i3, ...: its transparent pixels would show black). Cut to the parts its page draws (the X
// Shape extension), the screen shows around and behind them; a window with a screen backdrop draws
// instead, behind its page, a copy of the screen taken as it is shown. Both follow the compositing
// manager's arrival and departure, which GDK watches through its selection. Main thread only.
#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "platform/types.hpp"

namespace platform::gtk {

class SeeThrough {
 public:
  // Connects to the window's drawing and to the screen's compositing changes until it goes.
  SeeThrough(GtkWidget* window, bool screen_backdrop);
  ~SeeThrough();
  SeeThrough(const SeeThrough&) = delete;
  SeeThrough& operator=(const SeeThrough&) = delete;

  // The parts the page draws, in page pixels; none: the whole page (the window is not cut).
  void set_drawn_parts(std::optional<std::vector<PageRect>> parts);
  // Just before the window is mapped: the screen as the backdrop is taken now, without the window on it.
  void before_show();
  // Once the window is unmapped: the backdrop is let go.
  void after_hide();

  // Whether the window is cut to its drawn parts now.
  [[nodiscard]] bool cut() const { return cut_; }

 private:
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static void on_composited_changed(GdkScreen* screen, gpointer self);
  [[nodiscard]] bool composited() const;
  void apply_shape();
  void drop_backdrop();

  GtkWidget* window_;
  bool wants_backdrop_;
  std::optional<std::vector<PageRect>> parts_;
  bool cut_ = false;
  cairo_surface_t* backdrop_ = nullptr;  // an X pixmap of the screen, from the root's top-left corner
  unsigned long backdrop_pixmap_ = 0;
  gulong draw_handler_ = 0;
  gulong composited_handler_ = 0;
};

}  // namespace platform::gtk
