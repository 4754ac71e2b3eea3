#include "platform/display_scale.hpp"

#include <algorithm>
#include <cmath>

namespace platform {

double page_scale_factor(int window_scale, double resolution_dpi) noexcept {
  const double whole = std::max(1, window_scale);
  if (!std::isfinite(resolution_dpi) || resolution_dpi <= 0) return whole;
  // Bounded like the desktop's own settings: a stray Xft.dpi must not shrink pages to nothing.
  const double text = std::clamp(resolution_dpi / kReferenceDpi, 0.25, 8.0);
  return whole * text;
}

}  // namespace platform
