#include "ocr_engine/processors/postprocess/db_bitmap.hpp"

#include <algorithm>
#include <cmath>

namespace vorn_ocr::processors {
namespace {

// Below this lean from the axes a region's rectangle is taken as level.
constexpr float kMaxLeanDegrees = 1.0f;

std::vector<Point> to_points(const utils::Contour& contour) {
  std::vector<Point> points;
  points.reserve(contour.size());
  for (const auto& p : contour) points.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
  return points;
}

float scale_and_clamp(float value, float scale, float upper) {
  float v = value * scale;
  if (std::isnan(v)) return 0.0f;
  return std::min(std::max(v, 0.0f), upper);
}

float short_side(const MinAreaRect& rect) { return std::min(rect.width, rect.height); }

// Mean of the map at the contour's own pixels; a pixel listed twice counts twice.
float contour_mean(const ProbabilityMap& map, const utils::Contour& contour) {
  float sum = 0.0f;
  std::size_t count = 0;
  for (const auto& p : contour) {
    if (p.x < 0 || p.y < 0) continue;
    const auto x = static_cast<std::size_t>(p.x), y = static_cast<std::size_t>(p.y);
    if (x >= map.width || y >= map.height) continue;
    sum += map.at(y, x);
    ++count;
  }
  return count == 0 ? 0.0f : sum / static_cast<float>(count);
}

}  // namespace

std::vector<Point> scale_points_to_image(std::span<const Point> points, float scale_x, std::uint32_t width,
                                         float scale_y, std::uint32_t height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  std::vector<Point> out;
  out.reserve(points.size());
  for (const Point& p : points) out.push_back({scale_and_clamp(p.x, scale_x, w), scale_and_clamp(p.y, scale_y, h)});
  return out;
}

std::optional<ScoredPolygon> quad_from_contour(const ProbabilityMap& map, const utils::Contour& contour,
                                               const ContourRules& rules, const ImageMapping& mapping) {
  const std::vector<Point> points = to_points(contour);
  // Cheapest check first; a not-a-number size passes, as only "strictly below" drops.
  const MinAreaRect tight = min_area_rect(points);
  if (short_side(tight) < rules.min_size) return std::nullopt;
  const float score = rules.score_on_contour ? contour_mean(map, contour) : box_score(map, points);
  if (score < rules.box_thresh) return std::nullopt;
  // The box is the region's rectangle offset outward, so that its margin above and below is a share
  // of the line's height whatever its length. A level line keeps a level box: the crop is then a
  // plain copy instead of a warp that would shear it.
  const MinAreaRect rect = unclip_rect(level_rect(tight, points, kMaxLeanDegrees), rules.unclip_ratio);
  if (short_side(rect) < rules.min_size + 2.0f) return std::nullopt;
  const std::vector<Point> corners = rect_corner_points(rect);
  return ScoredPolygon{scale_points_to_image(corners, mapping.scale_x, mapping.width, mapping.scale_y, mapping.height),
                       score};
}

std::optional<ScoredPolygon> polygon_from_contour(const ProbabilityMap& map, const utils::Contour& contour,
                                                  const ContourRules& rules, const ImageMapping& mapping) {
  if (contour.size() < 4) return std::nullopt;
  const std::vector<Point> points = to_points(contour);
  float perimeter = 0.0f;
  for (std::size_t i = 1; i <= points.size(); ++i) {
    const Point a = points[i - 1], b = points[i % points.size()];
    const float dx = b.x - a.x, dy = b.y - a.y;
    perimeter += std::sqrt(dx * dx + dy * dy);
  }
  const std::vector<Point> simplified = approx_polygon(points, 0.002f * perimeter);
  if (simplified.size() < 4) return std::nullopt;
  const float score = box_score(map, simplified);
  if (score < rules.box_thresh) return std::nullopt;
  const std::vector<Point> grown = unclip(simplified, rules.unclip_ratio);
  if (grown.empty()) return std::nullopt;
  if (short_side(min_area_rect(grown)) < rules.min_size + 2.0f) return std::nullopt;
  return ScoredPolygon{scale_points_to_image(grown, mapping.scale_x, mapping.width, mapping.scale_y, mapping.height),
                       score};
}

}  // namespace vorn_ocr::processors
