// The scale factor the shell reports is the one pages are really drawn at: a page's width in CSS
// pixels times the factor is the window's width in physical pixels, also for a fractional factor.
#include "platform_gui/shell_session.hpp"

namespace platform {
namespace {

using namespace gui_test;

void expect_page_fills_window(double dpi_scale) {
  ::setenv("GDK_DPI_SCALE", std::to_string(dpi_scale).c_str(), 1);  // read when GTK starts
  run_shell(test_options(), [&](App& app) {
    auto options = app.get_window("Options");
    ASSERT_TRUE(options->show());
    ASSERT_TRUE(wait_until([&] { return options->is_visible().value_or(false); }));
    const double scale = options->scale_factor().value();
    EXPECT_DOUBLE_EQ(scale, dpi_scale);
    const auto monitors = app.available_monitors().value();
    ASSERT_FALSE(monitors.empty());
    EXPECT_DOUBLE_EQ(monitors.front().scale_factor, dpi_scale);
    const auto physical = options->inner_size().value();
    double css_width = 0;
    ASSERT_TRUE(wait_until([&] {
      css_width = eval(app, "Options", "return window.innerWidth;").get<double>();
      return std::abs(css_width * scale - physical.width) <= scale;
    })) << css_width << " CSS px at " << scale << " for " << physical.width << " px";
  });
  ::unsetenv("GDK_DPI_SCALE");
}

// GTK reads the variable once per process: one factor per test program run (ctest runs each test alone).
TEST(DisplayScale, FractionalFactorFromTheFontResolution) { expect_page_fills_window(1.5); }

}  // namespace
}  // namespace platform
