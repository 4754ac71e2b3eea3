#include "ocr_engine/processors/postprocess/db.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocr_engine/processors/postprocess/db_bitmap.hpp"
#include "ocr_engine/processors/postprocess/db_mask.hpp"

namespace {

using vorn_ocr::Array4;
using vorn_ocr::processors::BoundingBox;
using vorn_ocr::processors::DBOutput;
using vorn_ocr::processors::DBPostProcess;
using vorn_ocr::processors::Point;
using vorn_ocr::processors::ShapeRecord;

// One H x W probability map, filled with `background`.
struct Map {
  std::size_t height, width;
  std::vector<float> values;
  Map(std::size_t h, std::size_t w, float background = 0.0f) : height(h), width(w), values(h * w, background) {}
  // Sets columns x0..x1 and rows y0..y1 (inclusive) to `value`.
  Map& fill(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1, float value) {
    for (std::size_t y = y0; y <= y1; ++y)
      for (std::size_t x = x0; x <= x1; ++x) values[y * width + x] = value;
    return *this;
  }
};

// Stacks maps into [N, channels, H, W]; channel 0 holds the map, later channels hold 0.
Array4 tensor(const std::vector<Map>& maps, std::size_t channels = 1) {
  const std::size_t h = maps.empty() ? 0 : maps[0].height, w = maps.empty() ? 0 : maps[0].width;
  std::vector<float> data;
  for (const Map& m : maps) {
    data.insert(data.end(), m.values.begin(), m.values.end());
    data.insert(data.end(), (channels - 1) * h * w, 0.0f);
  }
  return Array4::from_vec({maps.size(), channels, h, w}, std::move(data)).value();
}

// The detector's thresholds: 0.3, 0.6, 1.5.
DBOutput run(const DBPostProcess& db, const Array4& maps, const std::vector<ShapeRecord>& shapes,
             float box_thresh = 0.6f) {
  auto out = db.process(maps.view(), shapes, 0.3f, box_thresh, 1.5f);
  EXPECT_TRUE(out.has_value());
  return out ? std::move(*out) : DBOutput{};
}

void expect_box_near(const BoundingBox& box, const std::vector<Point>& expected, float tol = 1e-4f) {
  ASSERT_EQ(box.points.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(box.points[i].x, expected[i].x, tol) << "corner " << i;
    EXPECT_NEAR(box.points[i].y, expected[i].y, tol) << "corner " << i;
  }
}

TEST(DBPostProcess, WorkedExampleOfOneBlock) {
  const Array4 maps = tensor({Map(32, 32).fill(10, 10, 19, 14, 0.9f)});
  const DBOutput out = run(DBPostProcess{}, maps, {{32, 32, 1, 1}});
  ASSERT_EQ(out.boxes.size(), 1u);
  ASSERT_EQ(out.boxes[0].size(), 1u);
  expect_box_near(
      out.boxes[0][0],
      {{7.9230766f, 7.9230766f}, {21.076923f, 7.9230766f}, {21.076923f, 16.076923f}, {7.9230766f, 16.076923f}});
  ASSERT_EQ(out.scores[0].size(), 1u);
  EXPECT_NEAR(out.scores[0][0], 0.9f, 1e-6f);
}

// The detector's input had 8 pixels of margin around a 32 x 32 image: the block is found where it lies
// in the image, a block reaching into the margin is cut at the image's edge, and one wholly in the
// margin is no text of the image.
TEST(DBPostProcess, MapOfAnInputWithAMarginIsReadInsideIt) {
  const Array4 maps = tensor({Map(48, 48).fill(18, 18, 27, 22, 0.9f).fill(14, 36, 30, 43, 0.9f).fill(40, 2, 46, 5, 0.9f)});
  const DBOutput out = run(DBPostProcess{}, maps, {{32, 32, 1, 1, 8}});
  ASSERT_EQ(out.boxes.size(), 1u);
  ASSERT_EQ(out.boxes[0].size(), 2u);
  const bool first_is_cut = out.boxes[0][0].points[2].y > out.boxes[0][1].points[2].y;
  // The same box as the block at (10, 10) of a map without margin.
  expect_box_near(
      out.boxes[0][first_is_cut ? 1 : 0],
      {{7.9230766f, 7.9230766f}, {21.076923f, 7.9230766f}, {21.076923f, 16.076923f}, {7.9230766f, 16.076923f}});
  // The block across the bottom edge: its box ends at the image's last row.
  const BoundingBox& cut = out.boxes[0][first_is_cut ? 0 : 1];
  EXPECT_NEAR(cut.points[2].y, 32.0f, 1e-4f);
  EXPECT_LT(cut.points[0].y, 28.0f);
  EXPECT_LT(cut.points[0].x, 6.0f);
}

TEST(DBPostProcess, RaggedTextLineGetsALevelBoxWithRoomAboveAndBelow) {
  // A line of text as the map shows it: a long band with an ascender bump near its start and a
  // descender bump near its end. Its minimum-area rectangle leans a little; the box must not: a
  // level box is copied, a leaning one is warped and shears the line. And it must grow by the
  // rectangle's offset distance (d = 1.5 * 199 * 17 / 432) on every side, so the glyphs keep a
  // margin above and below; growing each outline point along its ray from the mean gives a long
  // line hardly any height.
  Map m(64, 256);
  m.fill(20, 18, 219, 31, 0.9f).fill(30, 16, 34, 17, 0.9f).fill(200, 32, 204, 33, 0.9f);
  const DBOutput out = run(DBPostProcess{}, tensor({m}), {{64, 256, 1, 1}});
  ASSERT_EQ(out.boxes.size(), 1u);
  ASSERT_EQ(out.boxes[0].size(), 1u);
  const auto& p = out.boxes[0][0].points;
  EXPECT_EQ(p[0].y, p[1].y);
  EXPECT_EQ(p[2].y, p[3].y);
  EXPECT_EQ(p[0].x, p[3].x);
  EXPECT_EQ(p[1].x, p[2].x);
  expect_box_near(out.boxes[0][0], {{8.25347f, 4.25347f}, {230.74653f, 4.25347f}, {230.74653f, 44.74653f},
                                    {8.25347f, 44.74653f}});
}

TEST(DBPostProcess, RingAndBorderBlobComeInScanOrder) {
  // A blob touching the right border starts in row 2, before the ring (row 5); the ring gives an
  // outer and a hole border. Cells inside the hole hold exactly the threshold: background, but
  // enough for the hole's box to pass a box threshold of 0.35.
  Map m(48, 64);
  m.fill(5, 5, 30, 30, 1.0f).fill(12, 12, 23, 23, 0.3f).fill(50, 2, 63, 12, 0.8f);
  const DBOutput out = run(DBPostProcess{}, tensor({m}), {{48, 64, 1, 1}}, 0.35f);
  ASSERT_EQ(out.boxes.size(), 1u);
  const auto& boxes = out.boxes[0];
  ASSERT_EQ(boxes.size(), 3u);
  ASSERT_EQ(out.scores[0].size(), 3u);

  // The border blob, clamped to the image's right edge.
  EXPECT_GT(boxes[0].points[0].x, 44.0f);
  EXPECT_EQ(boxes[0].points[1].x, 64.0f);
  EXPECT_EQ(boxes[0].points[2].x, 64.0f);
  EXPECT_NEAR(out.scores[0][0], 0.8f, 1e-5f);
  // The ring's outer border, then its hole: the hole's box lies inside the outer one.
  EXPECT_LT(boxes[1].points[0].x, 5.0f);
  EXPECT_GT(boxes[1].points[2].x, 30.0f);
  EXPECT_GT(boxes[2].points[0].x, boxes[1].points[0].x);
  EXPECT_LT(boxes[2].points[2].x, boxes[1].points[2].x);
  EXPECT_GT(boxes[2].points[0].x, 5.0f);
  EXPECT_LT(boxes[2].points[2].x, 30.0f);
  EXPECT_LT(out.scores[0][2], out.scores[0][1]);
  // Every quad runs top-left, top-right, bottom-right, bottom-left.
  for (const auto& box : boxes) {
    EXPECT_LT(box.points[0].x, box.points[1].x);
    EXPECT_LT(box.points[1].y, box.points[2].y);
    EXPECT_GT(box.points[2].x, box.points[3].x);
    EXPECT_GT(box.points[3].y, box.points[0].y);
  }
}

TEST(DBPostProcess, SizeAndScoreBounds) {
  struct Case {
    std::string label;
    std::size_t rows;  // block height in pixels, 10 columns wide
    float value;
    float box_thresh;
    std::size_t expected_boxes;
  };
  const Case cases[] = {
      {"one-pixel line", 1, 0.9f, 0.6f, 0},
      {"10 x 3 block: first rectangle 9 x 2", 3, 0.9f, 0.6f, 0},
      {"10 x 4 block: short side exactly 3", 4, 0.9f, 0.6f, 1},
      // 0.5 sums and divides back exactly.
      {"score equal to box threshold survives", 4, 0.5f, 0.5f, 1},
      {"score just below box threshold", 4, 0.5f, 0.50000006f, 0},
  };
  for (const auto& c : cases) {
    const Array4 maps = tensor({Map(32, 32).fill(10, 10, 19, 10 + c.rows - 1, c.value)});
    const DBOutput out = run(DBPostProcess{}, maps, {{32, 32, 1, 1}}, c.box_thresh);
    EXPECT_EQ(out.boxes[0].size(), c.expected_boxes) << c.label;
    EXPECT_EQ(out.scores[0].size(), c.expected_boxes) << c.label;
  }
}

TEST(DBPostProcess, ThresholdIsStrict) {
  Map m(2, 3);
  m.values = {0.3f, 0.3000001f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.2999999f};
  const auto mask = vorn_ocr::processors::binarize({m.values.data(), 2, 3, 3}, 0.3f);
  EXPECT_EQ(mask.pixels, (std::vector<std::uint8_t>{0, 255, 0, 0, 255, 0}));
}

TEST(DBPostProcess, EmptyMapsKeepOneEntryPerImage) {
  Map blank(32, 32, 0.3f);
  Map text(32, 32);
  text.fill(4, 4, 20, 12, 0.9f);
  const DBOutput out =
      run(DBPostProcess{}, tensor({blank, text, blank}), {{32, 32, 1, 1}, {32, 32, 1, 1}, {32, 32, 1, 1}});
  ASSERT_EQ(out.boxes.size(), 3u);
  ASSERT_EQ(out.scores.size(), 3u);
  EXPECT_TRUE(out.boxes[0].empty());
  EXPECT_EQ(out.boxes[1].size(), 1u);
  EXPECT_TRUE(out.boxes[2].empty());
  EXPECT_TRUE(out.scores[2].empty());
  // No shape records: no entries at all.
  EXPECT_TRUE(run(DBPostProcess{}, tensor({text}), {}).boxes.empty());
}

TEST(DBPostProcess, MaxCandidatesLimitsContoursExaminedNotBoxesKept) {
  // A grid of 32 x 32 blocks of 4 x 4 pixels, 5 pixels apart: 1024 contours in scan order.
  Map m(160, 160);
  for (std::size_t by = 0; by < 32; ++by)
    for (std::size_t bx = 0; bx < 32; ++bx) m.fill(bx * 5, by * 5, bx * 5 + 3, by * 5 + 3, 0.9f);
  const DBOutput out = run(DBPostProcess{}, tensor({m}), {{160, 160, 1, 1}});
  EXPECT_EQ(out.boxes[0].size(), 1000u);

  // A dropped small contour still uses up a candidate.
  Map few(16, 40);
  few.fill(0, 0, 0, 0, 0.9f).fill(4, 2, 9, 9, 0.9f).fill(14, 2, 19, 9, 0.9f).fill(24, 2, 29, 9, 0.9f);
  DBPostProcess limited;
  limited.max_candidates = 3;
  EXPECT_EQ(run(limited, tensor({few}), {{16, 40, 1, 1}}).boxes[0].size(), 2u);
}

TEST(DBPostProcess, MissingMapsAreAnErrorNotARead) {
  const DBPostProcess db;
  const Array4 one = tensor({Map(8, 8)});
  const auto too_few = db.process(one.view(), std::vector<ShapeRecord>{{8, 8, 1, 1}, {8, 8, 1, 1}}, {}, {}, {});
  ASSERT_FALSE(too_few.has_value());
  EXPECT_TRUE(too_few.error().is<vorn_ocr::VORNOCRError::TensorOperation>());
  const Array4 no_channel = Array4::from_vec({1, 0, 8, 8}, {}).value();
  EXPECT_FALSE(db.process(no_channel.view(), std::vector<ShapeRecord>{{8, 8, 1, 1}}, {}, {}, {}).has_value());
  // Extra channels are ignored: only channel 0 is the probability map.
  Map m(32, 32);
  m.fill(10, 10, 19, 14, 0.9f);
  EXPECT_EQ(run(db, tensor({m}, 2), {{32, 32, 1, 1}}).boxes[0].size(), 1u);
  // A map without rows or columns gives no boxes.
  const Array4 flat = Array4::from_vec({1, 1, 0, 5}, {}).value();
  EXPECT_TRUE(run(db, flat, {{8, 8, 1, 1}}).boxes[0].empty());
}

TEST(DBPostProcess, ScalesToTheSourceImage) {
  const float sx = 1000.0f / 992.0f, sy = 500.0f / 512.0f;
  const auto scaled = vorn_ocr::processors::scale_points_to_image(
      std::vector<Point>{{496, 256}, {992, 512}, {-2.5f, 520}}, sx, 1000, sy, 500);
  ASSERT_EQ(scaled.size(), 3u);
  EXPECT_NEAR(scaled[0].x, 500.0f, 1e-4f);
  EXPECT_NEAR(scaled[0].y, 250.0f, 1e-4f);
  EXPECT_EQ(scaled[1], (Point{1000, 500}));
  EXPECT_EQ(scaled[2], (Point{0, 500}));
  EXPECT_TRUE(vorn_ocr::processors::scale_points_to_image({}, sx, 1000, sy, 500).empty());
  const auto nan = vorn_ocr::processors::scale_points_to_image(
      std::vector<Point>{{std::numeric_limits<float>::quiet_NaN(), 0}}, 1.0f, 10, 1.0f, 10);
  EXPECT_EQ(nan[0], (Point{0, 0}));
}

TEST(DBPostProcess, PaddedSmallImageBoxesStayInPlace) {
  // A 20 x 10 image is padded to a 32 x 32 canvas and resized to 64 x 64; text at image pixels
  // x 4..15, y 2..6 covers map columns 8..31 and rows 4..13. Its box must land there, not be
  // shrunk toward the top-left corner by 20/32 and 10/32.
  Map m(64, 64);
  m.fill(8, 4, 31, 13, 0.9f);
  const DBOutput out = run(DBPostProcess{}, tensor({m}), {{10, 20, 2, 2}});
  ASSERT_EQ(out.boxes[0].size(), 1u);
  const auto& p = out.boxes[0][0].points;
  EXPECT_GT(p[0].x, 1.5f);
  EXPECT_LT(p[0].x, 4.0f);
  EXPECT_GT(p[1].x, 15.0f);
  EXPECT_LE(p[1].x, 20.0f);
  EXPECT_GT(p[2].y, 6.0f);
  EXPECT_LE(p[2].y, 10.0f);
  EXPECT_GE(p[0].y, 0.0f);
}

TEST(DBPostProcess, DilationJoinsNeighbours) {
  Map m(32, 40);
  m.fill(4, 10, 14, 16, 0.9f).fill(16, 10, 26, 16, 0.9f);  // one empty column between them
  DBPostProcess plain;
  EXPECT_EQ(run(plain, tensor({m}), {{32, 40, 1, 1}}).boxes[0].size(), 2u);
  DBPostProcess dilated;
  dilated.use_dilation = true;
  EXPECT_EQ(run(dilated, tensor({m}), {{32, 40, 1, 1}}).boxes[0].size(), 1u);
}

TEST(DBPostProcess, ContourScoreAndPolygonMode) {
  // A block whose border is 0.9 and whose inside is 0.35: the interior mean is lower than the
  // border mean.
  Map m(32, 32);
  m.fill(6, 6, 25, 20, 0.9f).fill(7, 7, 24, 19, 0.35f);
  DBPostProcess interior;
  EXPECT_TRUE(run(interior, tensor({m}), {{32, 32, 1, 1}}).boxes[0].empty());
  DBPostProcess on_contour;
  on_contour.score_on_contour = true;
  const DBOutput by_border = run(on_contour, tensor({m}), {{32, 32, 1, 1}});
  ASSERT_EQ(by_border.scores[0].size(), 1u);
  EXPECT_NEAR(by_border.scores[0][0], 0.9f, 1e-5f);

  DBPostProcess polygons;
  polygons.polygon_mode = true;
  Map block(32, 32);
  block.fill(6, 6, 25, 20, 0.9f).fill(1, 1, 2, 1, 0.9f);  // a two-pixel speck is dropped
  const DBOutput out = run(polygons, tensor({block}), {{32, 32, 1, 1}});
  ASSERT_EQ(out.boxes[0].size(), 1u);
  const auto& points = out.boxes[0][0].points;
  EXPECT_GE(points.size(), 4u);
  for (const Point& p : points) {
    EXPECT_TRUE(p.x < 6.0f || p.x > 25.0f || p.y < 6.0f || p.y > 20.0f) << p.x << "," << p.y;
  }
  EXPECT_NEAR(out.scores[0][0], 0.9f, 1e-5f);
}

}  // namespace
