#include "platform/display_scale.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace platform {
namespace {

// Values measured with WebKitGTK under Xvfb: page width in CSS pixels of a 400-pixel window.
TEST(DisplayScale, PageScaleCombinesWindowScaleAndFontResolution) {
  struct Case {
    int window_scale;
    double dpi;
    double expected;
  };
  const Case cases[] = {
      {1, 96, 1.0},                                    // plain
      {1, 144, 1.5},                                   // Xft.dpi 144 or GDK_DPI_SCALE=1.5: 266 CSS px
      {1, 120, 1.25},
      {2, 96, 2.0},                                    // GDK_SCALE=2
      {2, 192, 4.0},                                   // GDK_SCALE=2 with Xft.dpi 192: 200 CSS px
      {1, 0, 1.0},                                     // unknown resolution
      {2, -1, 2.0},
      {1, std::numeric_limits<double>::quiet_NaN(), 1.0},
      {0, 96, 1.0},                                    // no scale reported
      {1, 1e9, 8.0},                                   // absurd settings are bounded
      {1, 1, 0.25},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(page_scale_factor(c.window_scale, c.dpi), c.expected) << c.window_scale << " " << c.dpi;
}

}  // namespace
}  // namespace platform
