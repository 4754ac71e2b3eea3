#pragma once
// One contour of a binary map to at most one text polygon: the quad-mode and polygon-mode rules of DB
// post-processing, and the mapping of polygon points back to the source image.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ocr_engine/processors/geometry.hpp"
#include "ocr_engine/utils/contours.hpp"

namespace vorn_ocr::processors {

struct ContourRules {
  float box_thresh = 0.7f;
  float unclip_ratio = 2.0f;
  float min_size = 3.0f;
  bool score_on_contour = false;
};

// How map coordinates become source-image coordinates: scaled, then clamped to [0, width] x [0, height].
struct ImageMapping {
  float scale_x = 1.0f;
  float scale_y = 1.0f;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ScoredPolygon {
  std::vector<Point> points;
  float score = 0.0f;
};

// Each point (x, y) to (min(max(x * scale_x, 0), width), min(max(y * scale_y, 0), height)); a product
// that is not a number becomes 0.
[[nodiscard]] std::vector<Point> scale_points_to_image(std::span<const Point> points, float scale_x,
                                                       std::uint32_t width, float scale_y, std::uint32_t height);

// Four corners (top-left first, clockwise) of the contour's minimum-area rectangle (its axis-aligned
// bounding rectangle when that leans less than 1 degree) grown by the unclip offset, or nothing when
// the contour is too small or scores too low.
[[nodiscard]] std::optional<ScoredPolygon> quad_from_contour(const ProbabilityMap& map, const utils::Contour& contour,
                                                             const ContourRules& rules, const ImageMapping& mapping);

// The simplified, unclipped polygon, or nothing when it is degenerate, too small or scores too low.
[[nodiscard]] std::optional<ScoredPolygon> polygon_from_contour(const ProbabilityMap& map,
                                                                const utils::Contour& contour,
                                                                const ContourRules& rules, const ImageMapping& mapping);

}  // namespace vorn_ocr::processors
