#include "ocr_engine/processors/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using vorn_ocr::processors::MinAreaRect;
using vorn_ocr::processors::Point;
using vorn_ocr::processors::ProbabilityMap;
using vorn_ocr::processors::RowScheduling;
namespace geo = vorn_ocr::processors;

constexpr float kTol = 1e-4f;

void expect_points_near(const std::vector<Point>& actual, const std::vector<Point>& expected, float tol,
                        const std::string& label) {
  ASSERT_EQ(actual.size(), expected.size()) << label;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].x, expected[i].x, tol) << label << " point " << i;
    EXPECT_NEAR(actual[i].y, expected[i].y, tol) << label << " point " << i;
  }
}

void expect_rect_near(const MinAreaRect& actual, const MinAreaRect& expected, const std::string& label) {
  EXPECT_NEAR(actual.center.x, expected.center.x, kTol) << label;
  EXPECT_NEAR(actual.center.y, expected.center.y, kTol) << label;
  EXPECT_NEAR(actual.width, expected.width, kTol) << label;
  EXPECT_NEAR(actual.height, expected.height, kTol) << label;
  EXPECT_NEAR(actual.angle, expected.angle, kTol) << label;
}

TEST(MinAreaRect, Examples) {
  struct Case {
    std::string label;
    std::vector<Point> points;
    MinAreaRect expected;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"one", {{3, 4}}, {}},
      {"two", {{3, 4}, {7, 9}}, {}},
      {"collinear", {{0, 0}, {2, 2}, {4, 4}}, {{2, 2}, 4, 4, 0}},
      {"identical", {{1, 1}, {1, 1}, {1, 1}}, {{1, 1}, 0, 0, 0}},
      // Two edges give the same area; the first in hull order wins.
      {"axis box", {{0, 0}, {10, 0}, {10, 4}, {0, 4}}, {{5, 2}, 10, 4, 0}},
      {"axis box shuffled and repeated", {{10, 4}, {0, 4}, {10, 0}, {0, 0}, {10, 4}, {0, 0}}, {{5, 2}, 10, 4, 0}},
      {"interior and edge points ignored",
       {{0, 0}, {5, 0}, {10, 0}, {10, 4}, {3, 2}, {0, 4}, {0, 2}},
       {{5, 2}, 10, 4, 0}},
      {"diamond", {{5, 0}, {10, 5}, {5, 10}, {0, 5}}, {{5, 5}, 7.0710678f, 7.0710678f, 45}},
      {"diamond reordered", {{0, 5}, {5, 10}, {10, 5}, {5, 0}, {0, 5}}, {{5, 5}, 7.0710678f, 7.0710678f, 45}},
  };
  for (const auto& c : cases) expect_rect_near(geo::min_area_rect(c.points), c.expected, c.label);
  EXPECT_EQ(geo::min_area_rect(std::vector<Point>{{3, 4}, {7, 9}}), MinAreaRect{});
}

TEST(RectCornerPoints, StartTopLeftAndRunClockwise) {
  struct Case {
    std::string label;
    MinAreaRect rect;
    std::vector<Point> expected;
  };
  const Case cases[] = {
      {"axis", {{5, 2}, 10, 4, 0}, {{0, 0}, {10, 0}, {10, 4}, {0, 4}}},
      // Built first at (10, 0); the quadrant order still starts at the top-left.
      {"quarter turn", {{5, 2}, 4, 10, 90}, {{0, 0}, {10, 0}, {10, 4}, {0, 4}}},
      // Two corners share a quadrant: the angle order decides.
      {"long and slightly turned",
       {{0, 0}, 100, 10, 10},
       {{-48.372f, -13.606f}, {50.109f, 3.758f}, {48.372f, 13.606f}, {-50.109f, -3.758f}}},
      {"zero", {}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (const auto& c : cases) {
    expect_points_near(geo::rect_corner_points(c.rect), c.expected,
                       c.label == "long and slightly turned" ? 1e-3f : kTol, c.label);
  }
}

TEST(ApproxPolygon, Examples) {
  struct Case {
    std::string label;
    std::vector<Point> points;
    float epsilon;
    std::vector<Point> expected;
  };
  const Case cases[] = {
      {"drops the near point", {{0, 0}, {1, 0.1f}, {2, 0}, {3, 5}, {4, 0}}, 1.0f, {{0, 0}, {2, 0}, {3, 5}, {4, 0}}},
      {"large epsilon keeps the ends", {{0, 0}, {1, 0.1f}, {2, 0}, {3, 5}, {4, 0}}, 100.0f, {{0, 0}, {4, 0}}},
      {"closed sequence keeps the ends", {{0, 0}, {5, 0}, {5, 5}, {0, 5}, {0, 0}}, 0.0f, {{0, 0}, {0, 0}}},
      {"two points unchanged", {{1, 2}, {3, 4}}, 0.0f, {{1, 2}, {3, 4}}},
      // Distance to the infinite line, not to the segment: (10, 0) lies on the line through the ends.
      {"infinite line", {{0, 0}, {10, 0}, {1, 0}}, 0.5f, {{0, 0}, {1, 0}}},
  };
  for (const auto& c : cases) expect_points_near(geo::approx_polygon(c.points, c.epsilon), c.expected, 0.0f, c.label);
}

TEST(ApproxPolygon, LongZigzagStaysBoundedAndKeepsEnds) {
  // A spike at index 10 splits the sequence first: (0, 10) is stacked below (10, end), whose long
  // zigzag uses up the 10000 examined segments. The short zigzag of (0, 10) is then abandoned: its
  // interior points, which deviate by far more than epsilon, are dropped. Without the limit they stay.
  constexpr int kSpike = 10;
  std::vector<Point> zigzag;
  for (int i = 0; i < 30001; ++i) {
    const float y = i == kSpike ? 1000.0f : ((i % 2) != 0 ? 1.0f : 0.0f);
    zigzag.push_back({static_cast<float>(i), y});
  }
  const auto out = geo::approx_polygon(zigzag, 0.1f);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out.front(), zigzag.front());
  EXPECT_EQ(out.back(), zigzag.back());
  EXPECT_EQ(out[1], zigzag[kSpike]);  // nothing of the abandoned pair's interior
  EXPECT_LT(out.size(), zigzag.size());
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_LT(out[i - 1].x, out[i].x);
}

TEST(Unclip, Examples) {
  struct Case {
    std::string label;
    std::vector<Point> points;
    float ratio;
    std::vector<Point> expected;
  };
  const Case cases[] = {
      {"square",
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
       1.5f,
       {{-2.6516504f, -2.6516504f},
        {12.6516504f, -2.6516504f},
        {12.6516504f, 12.6516504f},
        {-2.6516504f, 12.6516504f}}},
      {"square wound the other way",
       {{0, 10}, {10, 10}, {10, 0}, {0, 0}},
       1.5f,
       {{-2.6516504f, 12.6516504f},
        {12.6516504f, 12.6516504f},
        {12.6516504f, -2.6516504f},
        {-2.6516504f, -2.6516504f}}},
      {"empty", {}, 1.5f, {}},
      {"one point", {{3, 3}}, 1.5f, {{3, 3}}},
      {"coincident", {{3, 3}, {3, 3}, {3, 3}}, 1.5f, {{3, 3}, {3, 3}, {3, 3}}},
      {"two points", {{0, 0}, {4, 0}}, 1.5f, {{0, 0}, {4, 0}}},
  };
  for (const auto& c : cases) expect_points_near(geo::unclip(c.points, c.ratio), c.expected, kTol, c.label);
}

TEST(UnclipRect, GrowsEverySideByTheOffsetDistance) {
  struct Case {
    std::string label;
    MinAreaRect rect;
    float ratio;
    MinAreaRect expected;
  };
  const Case cases[] = {
      // d = 1.5 * 36 / 26: the same growth on all four sides, centre and angle kept.
      {"the worked example's block", {{14.5f, 12}, 9, 4, 0}, 1.5f, {{14.5f, 12}, 13.153846f, 8.153846f, 0}},
      // A long line grows to about 2.5 times its height, whatever its length.
      {"long line", {{500, 20}, 999, 9, 0}, 1.5f, {{500, 20}, 1012.3795f, 22.379463f, 0}},
      {"turned", {{50, 50}, 40, 10, 30}, 2.0f, {{50, 50}, 56, 26, 30}},
      {"zero size", {{3, 4}, 0, 0, 0}, 1.5f, {{3, 4}, 0, 0, 0}},
  };
  for (const auto& c : cases) expect_rect_near(geo::unclip_rect(c.rect, c.ratio), c.expected, c.label);
}

TEST(LevelRect, SmallLeansBecomeTheAxisAlignedBox) {
  // A ragged text line: its minimum-area rectangle leans a little, its bounding box does not.
  const std::vector<Point> line{{0, 1}, {200, 0}, {200, 11}, {0, 12}};
  const MinAreaRect tight = geo::min_area_rect(line);
  ASSERT_GT(geo::axis_lean_degrees(tight), 0.0f);
  ASSERT_LT(geo::axis_lean_degrees(tight), 1.0f);
  expect_rect_near(geo::level_rect(tight, line, 1.0f), {{100, 6}, 200, 12, 0}, "ragged line");

  struct Case {
    float angle;
    float lean;
  };
  const Case leans[] = {{0, 0}, {0.5f, 0.5f}, {-0.5f, 0.5f}, {89.5f, 0.5f}, {-90.5f, 0.5f}, {180, 0}, {30, 30}, {135, 45}};
  for (const Case& c : leans) {
    EXPECT_NEAR(geo::axis_lean_degrees({{0, 0}, 10, 2, c.angle}), c.lean, kTol) << c.angle;
  }
  // A real slant is kept.
  const MinAreaRect slanted{{50, 50}, 100, 10, 10};
  EXPECT_EQ(geo::level_rect(slanted, line, 1.0f), slanted);
  const MinAreaRect just_level{{50, 50}, 100, 10, 1.0f};
  EXPECT_EQ(geo::level_rect(just_level, line, 1.0f), just_level);
}

struct Grid {
  std::size_t height, width;
  std::vector<float> values;
  [[nodiscard]] ProbabilityMap map() const { return {values.data(), height, width, width}; }
};

Grid numbered(std::size_t height, std::size_t width) {
  Grid g{height, width, std::vector<float>(height * width)};
  for (std::size_t i = 0; i < g.values.size(); ++i) g.values[i] = static_cast<float>(i);
  return g;
}

TEST(BoxScore, MeansOverTheInterior) {
  const Grid g = numbered(4, 4);
  struct Case {
    std::string label;
    std::vector<Point> polygon;
    float expected;
  };
  const Case cases[] = {
      // Rows 1 and 2, columns 1 and 2: the scanline y = 3.5 crosses no edge.
      {"inner square", {{1, 1}, {3, 1}, {3, 3}, {1, 3}}, (5 + 6 + 9 + 10) / 4.0f},
      {"whole map", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 7.5f},
      {"empty", {}, 0.0f},
      {"one point", {{1, 1}}, 0.0f},
      {"two points", {{0, 0}, {3, 3}}, 0.0f},
      // Clamped to the last column, but its spans begin beyond it.
      {"right of the map", {{10, 0}, {14, 0}, {14, 4}, {10, 4}}, 0.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(geo::box_score(g.map(), c.polygon), c.expected) << c.label;

  const Grid none{0, 0, {}};
  EXPECT_EQ(geo::box_score(none.map(), std::vector<Point>{{0, 0}, {4, 0}, {4, 4}, {0, 4}}), 0.0f);
  const Grid no_rows{0, 5, {}};
  EXPECT_EQ(geo::box_score(no_rows.map(), std::vector<Point>{{0, 0}, {4, 0}, {4, 4}, {0, 4}}), 0.0f);

  // A strided view reads only its own columns.
  std::vector<float> wide(4 * 6, 100.0f);
  for (std::size_t r = 0; r < 4; ++r)
    for (std::size_t c = 0; c < 4; ++c) wide[r * 6 + c] = g.values[r * 4 + c];
  EXPECT_FLOAT_EQ(
      geo::box_score(ProbabilityMap{wide.data(), 4, 4, 6}, std::vector<Point>{{0, 0}, {9, 0}, {9, 4}, {0, 4}}), 7.5f);
}

TEST(BoxScore, ParallelRowsGiveTheSerialSum) {
  // Values whose float sum depends on the order in which they are added.
  Grid g{150, 130, std::vector<float>(150 * 130)};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  for (float& v : g.values) v = dist(rng) * (dist(rng) < 0.1f ? 1000.0f : 1.0f);
  // A concave polygon with a bounding box well over 8000 pixels.
  const std::vector<Point> polygon{{2.3f, 1.7f}, {120.4f, 10.2f}, {60.1f, 70.9f}, {125.6f, 140.3f}, {5.5f, 120.0f}};
  const float serial = geo::box_score(g.map(), polygon, RowScheduling::Serial);
  EXPECT_GT(serial, 0.0f);
  EXPECT_EQ(geo::box_score(g.map(), polygon, RowScheduling::Parallel), serial);
  EXPECT_EQ(geo::box_score(g.map(), polygon), serial);
}

TEST(ScanlineCrossings, VertexOnTheScanlineCountsOnce) {
  std::vector<float> crossings;
  // A diamond whose left and right vertices lie on y = 5.
  const std::vector<Point> diamond{{5, 0}, {10, 5}, {5, 10}, {0, 5}};
  geo::scanline_crossings(diamond, 5.0f, crossings);
  EXPECT_EQ(crossings, (std::vector<float>{0.0f, 10.0f}));
  geo::scanline_crossings(diamond, 2.5f, crossings);
  EXPECT_EQ(crossings, (std::vector<float>{2.5f, 7.5f}));
  // Horizontal edges are never crossed.
  geo::scanline_crossings(std::vector<Point>{{0, 1}, {4, 1}, {4, 3}, {0, 3}}, 1.0f, crossings);
  EXPECT_EQ(crossings, (std::vector<float>{0.0f, 4.0f}));
}

}  // namespace
