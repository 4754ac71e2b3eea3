#include "platform/drawn_parts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform {
namespace {

// Page pixels become window pixels rounded outward: a box's last, partly covered pixel is still
// shown, and nothing the page drew is cut.
TEST(DrawnParts, WindowPixelsCoverEveryDrawnPixel) {
  struct Case {
    const char* what;
    PageRect part;
    double scale;
    std::vector<PixelRect> expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"whole pixels", {0, 0, 300, 34}, 1.0, {{0, 0, 300, 34}}},
      {"fractions round outward", {10.25, 40.5, 80.5, 20.25}, 1.0, {{10, 40, 81, 21}}},
      {"a 144 dpi page", {10, 20, 100, 34}, 1.5, {{15, 30, 150, 51}}},
      {"a page scrolled past the top", {-4.5, -10, 20, 12}, 1.0, {{-5, -10, 21, 12}}},
      {"an unknown scale counts as 1", {1, 2, 3, 4}, std::nan(""), {{1, 2, 3, 4}}},
      {"a scale of 0 counts as 1", {1, 2, 3, 4}, 0.0, {{1, 2, 3, 4}}},
      {"far beyond what X11 addresses", {0, 0, 1e12, 1e12}, 2.0, {{0, 0, 32767, 32767}}},
      {"far left of the window", {-1e12, 0, 10, 10}, 1.0, {}},
      {"no area left", {0, 0, 0, 10}, 1.0, {}},
      {"infinite", {0, 0, inf, 10}, 1.0, {{0, 0, 32767, 10}}},
  };
  for (const auto& c : cases) {
    const std::vector<PageRect> parts{c.part};
    EXPECT_EQ(window_pixels(parts, c.scale), c.expected) << c.what;
  }
}

TEST(DrawnParts, ParsingKeepsPartsWithAreaOnly) {
  const nlohmann::json args = {{"parts", nlohmann::json::array({{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}},
                                                                {{"x", 5}, {"y", 5}, {"width", 0}, {"height", 9}},
                                                                {{"x", 5}, {"y", 5}, {"width", 9}, {"height", -1}}})}};
  const auto parts = parse_drawn_parts(args);
  ASSERT_TRUE(parts) << parts.error().message;
  EXPECT_EQ(*parts, (std::vector<PageRect>{{1, 2, 3, 4}}));
  EXPECT_EQ(parse_drawn_parts({{"parts", nlohmann::json::array()}}), std::vector<PageRect>{});
}

}  // namespace
}  // namespace platform
