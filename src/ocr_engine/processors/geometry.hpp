#pragma once
// Plane geometry with which DB post-processing turns contours of a binarised probability map into
// text boxes. Coordinates are map pixels (x right, y down); all arithmetic is in 32-bit floats. Every
// operation is pure and has a defined result for degenerate input.
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "ocr_engine/processors/geometry_types.hpp"

namespace vorn_ocr::processors {

// A rotated rectangle: `width` runs along (cos t, sin t), `height` along (-sin t, cos t), t = `angle`
// in degrees. The all-zero value stands for "fewer than three points".
struct MinAreaRect {
  Point center;
  float width = 0.0f;
  float height = 0.0f;
  float angle = 0.0f;
  friend bool operator==(const MinAreaRect&, const MinAreaRect&) = default;
};

// Read-only H x W grid of floats, read by [row, column]; rows may be `row_stride` elements apart.
struct ProbabilityMap {
  const float* data = nullptr;
  std::size_t height = 0;
  std::size_t width = 0;
  std::size_t row_stride = 0;

  [[nodiscard]] float at(std::size_t row, std::size_t col) const noexcept { return data[row * row_stride + col]; }
};

// Minimum-area rotated rectangle through the convex hull (rotating edges). Collinear or identical
// points give their axis-aligned bounding box; fewer than three points the all-zero rectangle.
[[nodiscard]] MinAreaRect min_area_rect(std::span<const Point> points);

// The four corners: top-left, top-right, bottom-right, bottom-left (clockwise on the screen).
[[nodiscard]] std::vector<Point> rect_corner_points(const MinAreaRect& rect);

// Douglas-Peucker simplification of an open sequence; keeps the first and the last point. Works with
// an explicit stack and gives up refining after 10000 segments.
[[nodiscard]] std::vector<Point> approx_polygon(std::span<const Point> points, float epsilon);

// Moves every point outward by (ratio * area / perimeter) along the ray from the mean of the points.
[[nodiscard]] std::vector<Point> unclip(std::span<const Point> points, float unclip_ratio);

// The rectangle grown by d = ratio * area / perimeter on every side, centre and angle kept: the
// outward offset of its outline by d. A rectangle of zero perimeter comes back unchanged.
[[nodiscard]] MinAreaRect unclip_rect(const MinAreaRect& rect, float unclip_ratio);

// How far a rectangle leans from the nearest axis, in degrees, in [0, 45].
[[nodiscard]] float axis_lean_degrees(const MinAreaRect& rect);

// `rect` itself when it leans `max_lean_degrees` or more from the axes; otherwise the axis-aligned
// bounding rectangle of `points` (angle 0). Text on a screen is level: a small lean of a text line's
// minimum-area rectangle comes from its ragged outline (ascenders, descenders), not from the text.
[[nodiscard]] MinAreaRect level_rect(const MinAreaRect& rect, std::span<const Point> points, float max_lean_degrees);

// Mean of the map over the polygon's interior (pixels whose row mid-line runs inside it); 0.0 when no
// pixel is covered. Large regions score their rows on the thread pool, with an identical result.
[[nodiscard]] float box_score(const ProbabilityMap& map, std::span<const Point> polygon);

// Row pieces of box_score, exposed so that tests can check the serial and parallel paths agree.
// Fills `crossings` with the sorted x positions where the line y = `scanline` crosses the polygon.
void scanline_crossings(std::span<const Point> polygon, float scanline, std::vector<float>& crossings);
// Sum and pixel count of row `row` over the spans between pairs of crossings, within [x0, x_end).
[[nodiscard]] std::pair<float, std::size_t> box_score_row(const ProbabilityMap& map, std::span<const Point> polygon,
                                                          std::size_t row, std::size_t x0, std::size_t x_end,
                                                          std::vector<float>& crossings);
// box_score with the parallel path switched on or off regardless of the region's size.
enum class RowScheduling { Automatic, Serial, Parallel };
[[nodiscard]] float box_score(const ProbabilityMap& map, std::span<const Point> polygon, RowScheduling scheduling);

}  // namespace vorn_ocr::processors
