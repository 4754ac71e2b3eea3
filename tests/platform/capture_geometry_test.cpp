/*
 * Tests how a capture rectangle is cut to a screen, how a point finds its screen, and how the
 * headless back-end applies both. Capture rectangles are relative to their screen, whereas points
 * are in desktop coordinates. The watch tests fix the contract that "may have changed" is true
 * whenever the back-end cannot rule a change out.
 */
#include "platform/capture_geometry.hpp"

#include <gtest/gtest.h>

#include "platform/headless/headless_app.hpp"

namespace platform {
namespace {

TEST(CaptureGeometry, ClipsToTheScreen) {
  // The screen starts at desktop x = 1920, yet the rectangles below count from 0, so its origin
  // must not enter the clipping.
  const Screen screen{7, 1920, 0, 1920, 1080, 1.0, false};
  struct Case {
    std::int32_t x, y;
    std::uint32_t w, h;
    std::optional<ScreenRect> clipped;
  };
  // 1701 + 220 = 1921 loses one column, and -50 + 100 leaves 50. The last two cases need sums
  // wider than 32 bits: the lowest int plus 4294967295 is 2147483647, which still covers the full
  // width.
  const Case cases[] = {
      {0, 0, 1920, 1080, ScreenRect{0, 0, 1920, 1080}},
      {101, 268, 400, 266, ScreenRect{101, 268, 400, 266}},
      {1701, 268, 220, 266, ScreenRect{1701, 268, 219, 266}},  // one column past the right edge is cut
      {-50, -10, 100, 20, ScreenRect{0, 0, 50, 10}},
      {1920, 0, 10, 10, std::nullopt},
      {0, 1080, 10, 10, std::nullopt},
      {-10, 0, 10, 10, std::nullopt},
      {5, 5, 0, 10, std::nullopt},
      {2147483647, 0, 4294967295u, 1, std::nullopt},
      {-2147483647 - 1, 0, 4294967295u, 1, ScreenRect{0, 0, 1920, 1}},
  };
  for (const auto& c : cases) {
    const auto r = clip_to_screen(screen, c.x, c.y, c.w, c.h);
    EXPECT_EQ(r.has_value(), c.clipped.has_value()) << c.x << "," << c.y;
    // Guards the dereference; a mismatch in presence has already been reported above.
    if (r && c.clipped) {
      EXPECT_EQ(*r, *c.clipped) << c.x << "," << c.y;
    }
  }
  EXPECT_FALSE(clip_to_screen(Screen{1, 0, 0, 0, 0}, 0, 0, 1, 1));  // a screen without pixels
}

TEST(CaptureGeometry, ScreenAtPointExcludesRightAndBottomEdges) {
  const std::vector<Screen> screens{{1, 0, 0, 1920, 1080}, {2, 1920, 0, 1280, 1024}};
  struct Case {
    std::int32_t x, y;
    std::optional<std::uint32_t> id;
  };
  // x = 1919 belongs to the first screen and 1920 to the second, so neighbours never both match.
  // (1920, 1024) lies just below the shorter second screen and finds none.
  const Case cases[] = {{0, 0, 1},           {1919, 1079, 1},       {1920, 0, 2}, {3199, 1023, 2},
                        {3200, 0, std::nullopt}, {1920, 1024, std::nullopt}, {-1, 0, std::nullopt}};
  for (const auto& c : cases) {
    const auto found = find_screen_at(screens, c.x, c.y);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id) << c.x << "," << c.y;
  }
}

TEST(CaptureGeometry, HeadlessCaptureCopiesTheClippedRectangle) {
  headless::HeadlessApp app(AppContext{});
  const Screen screen{3, 100, 50, 4, 3};
  RgbaImage contents{4, 3, {}};
  // Pixel (x, y) gets the value y * 4 + x, so a copied byte tells where it came from.
  for (std::uint8_t i = 0; i < 12; ++i) contents.rgba.insert(contents.rgba.end(), {i, i, i, 255});
  app.set_screen(screen, contents);
  auto& capture = app.screen_capture();
  EXPECT_EQ(capture.screen_at(103, 52).value().id, 3u);
  EXPECT_FALSE(capture.screen_at(104, 52));
  // Asks for 10 x 10 from column 2, row 1; just 2 x 2 pixels remain, 16 bytes of RGBA.
  const auto image = capture.capture_area(screen, 2, 1, 10, 10);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->rgba.size(), 16u);
  EXPECT_EQ(image->rgba[0], 6);   // row 1, column 2
  // Byte 12 starts the fourth pixel, source column 3 of row 2: 2 * 4 + 3 = 11.
  EXPECT_EQ(image->rgba[12], 11);  // row 2, column 3
  EXPECT_FALSE(capture.capture_area(screen, 4, 0, 1, 1));
}

TEST(CaptureGeometry, HeadlessWatchKnowsWhenTheFakeScreenChanged) {
  headless::HeadlessApp app(AppContext{});
  const Screen screen{3, 0, 0, 4, 3};
  RgbaImage contents{4, 3, std::vector<std::uint8_t>(48, 7)};
  app.set_screen(screen, contents);
  const auto watch = app.screen_capture().watch_area(screen, 1, 1, 2, 2);
  EXPECT_TRUE(watch->may_have_changed());  // nothing captured yet
  const auto first = watch->capture();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 2u);
  EXPECT_FALSE(watch->may_have_changed());
  EXPECT_FALSE(watch->may_have_changed());  // asking changes nothing

  contents.rgba[0] = 8;
  app.set_screen(screen, contents);
  // The altered pixel (0, 0) lies outside the watched area, which starts at (1, 1). The headless
  // watch goes by the whole screen, and a needless "maybe" is allowed.
  EXPECT_TRUE(watch->may_have_changed());
  ASSERT_TRUE(watch->capture());
  EXPECT_FALSE(watch->may_have_changed());

  // A failed capture leaves nothing to compare with.
  app.fail("capture_area", Error{"gone"});
  EXPECT_FALSE(watch->capture());
  EXPECT_TRUE(watch->may_have_changed());
}

// A back-end with no account of changes says so every time.
TEST(CaptureGeometry, TheDefaultWatchCannotTell) {
  // Leaves watch_area to the base class, whose watch must go through capture_area, as the counter
  // shows.
  struct PlainCapture final : ScreenCapture {
    Result<std::vector<Screen>> screens() override { return std::vector<Screen>{{0, 0, 0, 4, 4}}; }
    Result<RgbaImage> capture_area(const Screen&, std::int32_t, std::int32_t, std::uint32_t w,
                                   std::uint32_t h) override {
      ++captures;
      return RgbaImage{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    }
    int captures = 0;
  } plain;
  const auto watch = plain.watch_area(Screen{0, 0, 0, 4, 4}, 0, 0, 2, 2);
  ASSERT_TRUE(watch->capture());
  EXPECT_EQ(plain.captures, 1);
  // Even right after a successful capture the answer stays true, unlike the headless watch.
  EXPECT_TRUE(watch->may_have_changed());
}

}  // namespace
}  // namespace platform
