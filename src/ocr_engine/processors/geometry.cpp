/*
 * Fits rectangles to point sets, simplifies and grows outlines, and averages a pixel grid over a
 * polygon. `min_area_rect` builds a convex hull and tries its edges as directions, falling back to
 * an upright bounding box when the hull has no area; its result can then pass through
 * `level_rect`, `unclip_rect` and `rect_corner_points`. `box_score` clips the polygon's extent to
 * the map and has `box_score_row` sum each row between the crossings that `scanline_crossings`
 * finds. The functions share no mutable state, only constants and the crossing buffer a caller
 * hands down, which is why rows can be scored concurrently.
 */
#include "ocr_engine/processors/geometry.hpp"

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/numeric.hpp"

namespace vorn_ocr::processors {
namespace {

// Lengths, perimeters and edge heights this small count as zero, which keeps them out of the
// divisions below.
constexpr float kEps = base::kFloatEpsilon;
constexpr float kPi = 3.1415927f;
constexpr float kFloatMax = std::numeric_limits<float>::max();
// From this many bounding-box pixels on, rows are scored on the thread pool.
constexpr std::size_t kParallelPixels = 8000;
// Douglas-Peucker gives up refining after examining this many segments.
constexpr std::size_t kMaxSegments = 10000;

// Positive when b lies on the side of a that +y lies of +x: cross(1, 0, 0, 1) = 1. The hull takes
// its turn direction from this sign, and `min_area_rect` uses the value as a signed distance from
// an edge.
float cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }

// Needs at least one point: with none, the extents would keep their inverted start values. Points
// (1, 2), (5, 4) and (3, 3) give centre (3, 3), width 4 and height 2.
MinAreaRect bounding_box(std::span<const Point> points) {
  float min_x = kFloatMax, min_y = kFloatMax, max_x = -kFloatMax, max_y = -kFloatMax;
  for (const Point& p : points) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  return {{(min_x + max_x) * 0.5f, (min_y + max_y) * 0.5f}, max_x - min_x, max_y - min_y, 0.0f};
}

// Strictly convex hull, counter-clockwise in a y-up sense (ascending angle from the pivot).
std::vector<Point> convex_hull(std::span<const Point> input) {
  // Graham scan over a copy, so the caller's points keep their order. The input must not be empty,
  // because the pivot is read unconditionally.
  std::vector<Point> pts(input.begin(), input.end());
  std::size_t pivot = 0;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    // With the smallest y, then the smallest x, as pivot, other distinct points lie within a half
    // turn of it. The sign of a cross product is therefore enough to order them by angle, without
    // trigonometry.
    if (pts[i].y < pts[pivot].y || (pts[i].y == pts[pivot].y && pts[i].x < pts[pivot].x)) pivot = i;
  }
  std::swap(pts[0], pts[pivot]);
  const Point p = pts[0];
  std::stable_sort(pts.begin() + 1, pts.end(), [p](const Point& a, const Point& b) {
    const Point da = sub(a, p), db = sub(b, p);
    const float c = cross(da.x, da.y, db.x, db.y);
    if (c != 0.0f) return c > 0.0f;
    // On one ray the nearer point comes first, so the scan can drop it when the farther one
    // arrives. Copies of the pivot have distance 0 and sort ahead of everything else.
    return da.x * da.x + da.y * da.y < db.x * db.x + db.y * db.y;
  });
  std::vector<Point> hull;
  hull.reserve(pts.size());
  for (const Point& q : pts) {
    while (hull.size() >= 2) {
      const Point s = hull[hull.size() - 2];
      const Point l = sub(hull.back(), s), m = sub(q, s);
      // Only a strict left turn keeps the last point; collinear points and duplicates give 0 and
      // are popped. Input that lies on one line thus shrinks to two points, which `min_area_rect`
      // recognises by the hull size.
      if (cross(l.x, l.y, m.x, m.y) > 0.0f) break;
      hull.pop_back();
    }
    hull.push_back(q);
  }
  return hull;
}

std::size_t to_index(float value) { return base::saturating_cast<std::size_t>(value); }

}  // namespace

// Relies on the fact that a minimum-area enclosing rectangle has a side along some hull edge, so
// measuring the hull once per edge direction is enough. The cost is quadratic in the number of
// hull points.
MinAreaRect min_area_rect(std::span<const Point> points) {
  if (points.size() < 3) return {};
  const std::vector<Point> hull = convex_hull(points);
  if (hull.size() < 3) return bounding_box(points);

  MinAreaRect best{};
  float best_area = kFloatMax;
  const std::size_t n = hull.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point e = sub(hull[(i + 1) % n], hull[i]);
    const float len = std::sqrt(e.x * e.x + e.y * e.y);
    if (len < kEps) continue;
    const Point u{e.x / len, e.y / len};
    float min_along = kFloatMax, max_along = -kFloatMax, min_across = kFloatMax, max_across = -kFloatMax;
    // Projects the hull onto the edge direction u and its perpendicular, relative to hull[i]. The
    // two ranges are the sides of the rectangle aligned with this edge.
    for (const Point& v : hull) {
      const Point w = sub(v, hull[i]);
      const float along = u.x * w.x + u.y * w.y;
      const float across = cross(u.x, u.y, w.x, w.y);
      min_along = std::min(min_along, along);
      max_along = std::max(max_along, along);
      min_across = std::min(min_across, across);
      max_across = std::max(max_across, across);
    }
    const float area = (max_along - min_along) * (max_across - min_across);
    // Strictly smaller, so the first of several equal edges decides the angle. For the hull (0,
    // 0), (4, 0), (4, 2), (0, 2) the first edge gives area 8, width 4, height 2 and angle 0; the
    // second also gives 8 and does not replace it with a 2 by 4 rectangle at 90 degrees.
    if (area < best_area) {
      best_area = area;
      const float mid_along = (min_along + max_along) * 0.5f;
      const float mid_across = (min_across + max_across) * 0.5f;
      const Point perp{-u.y, u.x};
      // The middle of both ranges is still in edge coordinates; walking from hull[i] along u and
      // its perpendicular brings it back to map coordinates.
      best.center = {hull[i].x + u.x * mid_along + perp.x * mid_across,
                     hull[i].y + u.y * mid_along + perp.y * mid_across};
      best.width = max_along - min_along;
      best.height = max_across - min_across;
      best.angle = std::atan2(u.y, u.x) * 180.0f / kPi;
    }
  }
  return best;
}

// The angle may point in any direction, so the rectangle's own first corner need not be the
// top-left one on the screen. The corners are therefore computed first and then sorted by their
// position around their mean.
std::vector<Point> rect_corner_points(const MinAreaRect& rect) {
  const float t = rect.angle * kPi / 180.0f;
  const float c = std::cos(t), s = std::sin(t);
  const float hw = rect.width * 0.5f, hh = rect.height * 0.5f;
  const auto corner = [&](float dx, float dy) {
    return Point{rect.center.x + (dx * c - dy * s), rect.center.y + (dx * s + dy * c)};
  };
  std::vector<Point> corners{corner(-hw, -hh), corner(hw, -hh), corner(hw, hh), corner(-hw, hh)};
  Point m{0.0f, 0.0f};
  for (const Point& p : corners) {
    m.x += p.x;
    m.y += p.y;
  }
  m.x *= 0.25f;
  m.y *= 0.25f;

  std::vector<Point> by_quadrant(4);
  bool seen[4] = {false, false, false, false};
  bool distinct = true;
  for (const Point& p : corners) {
    const bool left = p.x < m.x, top = p.y < m.y;
    // Quadrants are numbered in output order: 0 top-left, 1 top-right, 2 bottom-right, 3
    // bottom-left. A corner exactly level with the mean counts as right or bottom.
    const int q = top ? (left ? 0 : 1) : (left ? 3 : 2);
    // Two corners in one quadrant overwrite each other and leave another slot unset, so
    // `by_quadrant` is usable only while `distinct` holds. A 10 by 2 rectangle at 45 degrees
    // around the origin has corners near (4.2, 2.8) and (2.8, 4.2), both in quadrant 2.
    if (seen[q]) distinct = false;
    seen[q] = true;
    by_quadrant[static_cast<std::size_t>(q)] = p;
  }
  if (distinct) return by_quadrant;

  // Ambiguous quadrants: order by angle around the mean, starting at the corner nearest the top-left.
  struct Keyed {
    float angle;
    Point p;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(4);
  for (const Point& p : corners) {
    float a = std::atan2(p.y - m.y, p.x - m.x);
    // Moves angles below -90 degrees up by a full turn, so the order starts straight up and ends
    // with the upper-left quadrant. As y points down, ascending angles run clockwise on the
    // screen.
    if (a < -1.5707964f) a += 6.2831855f;
    keyed.push_back({a, p});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.angle < b.angle; });
  std::size_t k = 0;
  float best = kFloatMax;
  for (std::size_t i = 0; i < 4; ++i) {
    // Squared distance to a reference point 100 pixels left of and above the mean. It only picks
    // the starting corner; the clockwise order is kept by the wrap-around copy below.
    const float dx = keyed[i].p.x - m.x + 100.0f, dy = keyed[i].p.y - m.y + 100.0f;
    const float d = dx * dx + dy * dy;
    if (d < best) {
      best = d;
      k = i;
    }
  }
  std::vector<Point> out;
  out.reserve(4);
  for (std::size_t i = 0; i < 4; ++i) out.push_back(keyed[(k + i) % 4].p);
  return out;
}

// Splits a segment at its farthest interior point while that point is more than `epsilon` off the
// chord. Marking survivors in `keep` rather than collecting them lets segments be handled in any
// order while the output stays in input order.
std::vector<Point> approx_polygon(std::span<const Point> points, float epsilon) {
  const std::size_t n = points.size();
  if (n < 3) return {points.begin(), points.end()};
  std::vector<std::uint8_t> keep(n, 0);
  keep[0] = keep[n - 1] = 1;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, n - 1}};
  std::size_t examined = 0;
  while (!stack.empty()) {
    const auto [start, end] = stack.back();
    stack.pop_back();
    if (++examined > kMaxSegments) {
      // Refining budget spent: keep this segment whole; what is still stacked stays coarse.
      std::fill(keep.begin() + static_cast<std::ptrdiff_t>(start), keep.begin() + static_cast<std::ptrdiff_t>(end) + 1,
                std::uint8_t{1});
      break;
    }
    if (end - start < 2) continue;
    const Point s = points[start], e = points[end];
    const float dx = e.x - s.x, dy = e.y - s.y;
    const float len2 = dx * dx + dy * dy;
    float farthest = 0.0f;
    std::size_t k = start;
    // When both ends coincide there is no chord to measure from and `len` would be a zero divisor.
    // `farthest` then stays 0, so for a non-negative `epsilon` the points in between are dropped.
    if (len2 != 0.0f) {
      const float len = std::sqrt(len2);
      const float offset = e.x * s.y - s.x * e.y;
      for (std::size_t i = start + 1; i < end; ++i) {
        // Distance to the infinite line through s and e, from the cross product divided by the
        // chord length. For s = (0, 0), e = (4, 0) and the point (2, 1) it is |0 * 2 - 4 * 1 + 0|
        // / 4 = 1.
        const float d = std::fabs(dy * points[i].x - dx * points[i].y + offset) / len;
        if (d > farthest) {
          farthest = d;
          k = i;
        }
      }
    }
    // A point exactly `epsilon` away is dropped: the distance 1 above survives an epsilon of 0.5
    // but not one of 1.
    if (!(farthest > epsilon)) continue;
    keep[k] = 1;
    // Only halves with an interior point are stacked. The later half is popped first, so if the
    // segment budget runs out, it is the earlier parts that stay coarse.
    if (k - start >= 2) stack.emplace_back(start, k);
    if (end - k >= 2) stack.emplace_back(k, end);
  }
  std::vector<Point> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i]) out.push_back(points[i]);
  }
  return out;
}

// Points move along rays from the mean, not along edge normals, so sides shift by less than the
// distance. A 10 by 10 square with ratio 1.5 has distance 1.5 * 100 / 40 = 3.75; its corners move
// 3.75 diagonally and its sides only about 2.65. `unclip_rect` moves the sides by the full
// distance.
std::vector<Point> unclip(std::span<const Point> points, float unclip_ratio) {
  const std::size_t n = points.size();
  if (n == 0) return {};
  float area = 0.0f;
  if (n >= 3) {
    for (std::size_t i = 0; i < n; ++i) {
      // Shoelace sum; its sign depends on the winding, so the absolute value is taken afterwards.
      // With fewer than three points the area stays 0 and nothing moves.
      const Point a = points[i], b = points[(i + 1) % n];
      area += a.x * b.y - a.y * b.x;
    }
    area = std::fabs(area) * 0.5f;
  }
  float perimeter = 0.0f;
  float sum_x = 0.0f, sum_y = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const Point e = sub(points[(i + 1) % n], points[i]);
    perimeter += std::sqrt(e.x * e.x + e.y * e.y);
    sum_x += points[i].x;
    sum_y += points[i].y;
  }
  if (perimeter <= kEps) return {points.begin(), points.end()};
  const float distance = (unclip_ratio * area) / perimeter;
  const float count = static_cast<float>(n);
  const Point mean{sum_x / count, sum_y / count};
  std::vector<Point> out;
  out.reserve(n);
  for (const Point& p : points) {
    const Point v = sub(p, mean);
    const float len = std::sqrt(v.x * v.x + v.y * v.y);
    // A point at the mean has no outward direction and stays where it is, which also avoids
    // dividing by a near-zero length.
    if (len > kEps) {
      const float step = distance / len;
      out.push_back({p.x + v.x * step, p.y + v.y * step});
    } else {
      out.push_back(p);
    }
  }
  return out;
}

// A 100 by 20 rectangle with ratio 1.5 gets distance 1.5 * 2000 / 240 = 12.5 and becomes 125 by
// 45.
MinAreaRect unclip_rect(const MinAreaRect& rect, float unclip_ratio) {
  const float perimeter = 2.0f * (rect.width + rect.height);
  // Written as a negation so that a NaN perimeter also returns the rectangle unchanged.
  if (!(perimeter > kEps)) return rect;
  const float distance = (unclip_ratio * (rect.width * rect.height)) / perimeter;
  return {rect.center, rect.width + 2.0f * distance, rect.height + 2.0f * distance, rect.angle};
}

// Axes repeat every 90 degrees, so the remainder and its complement are the distances to the two
// neighbouring axes: 93 gives min(3, 87) = 3, and -88 gives min(88, 2) = 2.
float axis_lean_degrees(const MinAreaRect& rect) {
  const float quarter = std::fmod(std::fabs(rect.angle), 90.0f);
  return std::min(quarter, 90.0f - quarter);
}

MinAreaRect level_rect(const MinAreaRect& rect, std::span<const Point> points, float max_lean_degrees) {
  // A NaN lean fails the comparison and keeps `rect`. Once levelled, width is the x extent and
  // height the y extent, so for a rectangle near 90 degrees the two swap roles.
  if (points.empty() || !(axis_lean_degrees(rect) < max_lean_degrees)) return rect;
  return bounding_box(points);
}

void scanline_crossings(std::span<const Point> polygon, float scanline, std::vector<float>& crossings) {
  crossings.clear();
  const std::size_t n = polygon.size();
  const auto edge = [&](Point a, Point b) {
    // Each edge includes its upper end and excludes its lower one. A vertex on the scanline where
    // the outline passes through thus counts once, not twice, which keeps the crossings paired;
    // horizontal edges never match.
    if (!((a.y <= scanline && scanline < b.y) || (b.y <= scanline && scanline < a.y))) return;
    if (!(std::fabs(b.y - a.y) > kEps)) return;
    // Linear interpolation along the edge: from (0, 0) to (4, 2), the scanline 0.5 gives 4 * 0.5 /
    // 2 + 0 = 1.
    crossings.push_back(((b.x - a.x) * (scanline - a.y)) / (b.y - a.y) + a.x);
  };
  // Edges from points[k - 1] to points[k mod n], k = 1 ... n; the last one closes the ring.
  for (std::size_t k = 1; k < n; ++k) edge(polygon[k - 1], polygon[k]);
  if (n > 0) edge(polygon[n - 1], polygon[0]);
  // Insertion sort: stable, and it never allocates (the list usually holds two crossings).
  for (std::size_t i = 1; i < crossings.size(); ++i) {
    const float v = crossings[i];
    std::size_t j = i;
    for (; j > 0 && v < crossings[j - 1]; --j) crossings[j] = crossings[j - 1];
    crossings[j] = v;
  }
}

std::pair<float, std::size_t> box_score_row(const ProbabilityMap& map, std::span<const Point> polygon, std::size_t row,
                                            std::size_t x0, std::size_t x_end, std::vector<float>& crossings) {
  // Samples the row at its middle, so row 3 is tested at y = 3.5. `crossings` is scratch space
  // that gets cleared first: it can be reused from row to row, but not shared between concurrent
  // calls.
  scanline_crossings(polygon, static_cast<float>(row) + 0.5f, crossings);
  float sum = 0.0f;
  std::size_t count = 0;
  if (row >= map.height) return {sum, count};
  const float left = static_cast<float>(x0), right = static_cast<float>(x_end);
  // Consecutive crossings enclose the interior, so a concave outline can give several spans in one
  // row; an unpaired last crossing is ignored.
  for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
    // `map.at` does no bounds check, so the spans are limited here to [x0, x_end) and to the map's
    // width. Crossings at 2 and 5 read columns 2, 3 and 4; a span that ends up empty adds nothing.
    const std::size_t start = to_index(std::max(crossings[i], left));
    const std::size_t end = std::min(to_index(std::min(crossings[i + 1], right)), map.width);
    for (std::size_t c = start; c < end; ++c) {
      sum += map.at(row, c);
      ++count;
    }
  }
  return {sum, count};
}

float box_score(const ProbabilityMap& map, std::span<const Point> polygon) {
  return box_score(map, polygon, RowScheduling::Automatic);
}

float box_score(const ProbabilityMap& map, std::span<const Point> polygon, RowScheduling scheduling) {
  float min_x = 0.0f, max_x = 0.0f, min_y = 0.0f, max_y = 0.0f;
  if (!polygon.empty()) {
    min_x = polygon[0].x;
    max_x = polygon[0].x;
    min_y = polygon[0].y;
    max_y = polygon[0].y;
    for (const Point& p : polygon) {
      min_x = std::min(min_x, p.x);
      max_x = std::max(max_x, p.x);
      min_y = std::min(min_y, p.y);
      max_y = std::max(max_y, p.y);
    }
  }
  // A map without rows or columns clamps to index 0; its rows and columns are skipped below.
  const float last_col = static_cast<float>(map.width) - 1.0f;
  const float last_row = static_cast<float>(map.height) - 1.0f;
  // Clamping keeps the scanned box on the map. A polygon lying wholly outside collapses onto a
  // border row or column, where its spans are empty, and scores 0.
  const std::size_t x0 = to_index(std::min(std::max(min_x, 0.0f), last_col));
  const std::size_t x1 = to_index(std::min(std::max(max_x, 0.0f), last_col));
  const std::size_t y0 = to_index(std::min(std::max(min_y, 0.0f), last_row));
  const std::size_t y1 = to_index(std::min(std::max(max_y, 0.0f), last_row));
  const std::size_t x_end = x1 + 1;
  if (polygon.empty() || x_end <= x0 || y1 < y0) return 0.0f;
  const std::size_t rows = y1 + 1 - y0;

  bool parallel = scheduling == RowScheduling::Parallel;
  // The bounding box stands in for the work to be done: 100 columns by 80 rows is 8000 and already
  // goes to the pool.
  if (scheduling == RowScheduling::Automatic) parallel = (x_end - x0) * rows >= kParallelPixels;

  float sum = 0.0f;
  std::size_t count = 0;
  if (parallel) {
    try {
      std::vector<std::pair<float, std::size_t>> row_results(rows);
      // Each iteration writes only its own slot and owns its crossing buffer, so no locking is
      // needed.
      tbb::parallel_for(std::size_t{0}, rows, [&](std::size_t i) {
        std::vector<float> crossings;
        crossings.reserve(polygon.size());
        row_results[i] = box_score_row(map, polygon, y0 + i, x0, x_end, crossings);
      });
      // Gathered in row order, so the sum is the serial path's sum to the last bit.
      for (const auto& [row_sum, row_count] : row_results) {
        sum += row_sum;
        count += row_count;
      }
      return count == 0 ? 0.0f : sum / static_cast<float>(count);
    } catch (...) {
      // The pool could not take the work (out of memory): score the rows here instead.
      sum = 0.0f;
      count = 0;
    }
  }
  std::vector<float> crossings;
  crossings.reserve(polygon.size());
  for (std::size_t r = y0; r <= y1; ++r) {
    const auto [row_sum, row_count] = box_score_row(map, polygon, r, x0, x_end, crossings);
    // Adds row subtotals just as the parallel path does. Adding pixels straight into `sum` would
    // round differently and break the equality of the two paths.
    sum += row_sum;
    count += row_count;
  }
  return count == 0 ? 0.0f : sum / static_cast<float>(count);
}

}  // namespace vorn_ocr::processors
