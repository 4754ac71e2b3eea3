#pragma once
// The factor between a page's CSS pixels and physical pixels on X11. GDK scales windows by whole
// numbers only (GDK_SCALE); fractional scaling reaches the web view as the font resolution (Xft.dpi,
// multiplied by GDK_DPI_SCALE), which WebKit applies to page content on top of the window scale: at
// 144 dpi a CSS pixel is 1.5 physical pixels while devicePixelRatio stays 1.
namespace platform {

// The resolution that stands for no text scaling.
inline constexpr double kReferenceDpi = 96.0;

// `window_scale` is GDK's whole-number scale; `resolution_dpi` the screen's font resolution (a value
// of 0 or below, or not a number, means unknown and counts as the reference).
[[nodiscard]] double page_scale_factor(int window_scale, double resolution_dpi) noexcept;

}  // namespace platform
