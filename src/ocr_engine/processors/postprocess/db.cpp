#include "ocr_engine/processors/postprocess/db.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <optional>

#include "base/numeric.hpp"
#include "ocr_engine/processors/postprocess/db_bitmap.hpp"
#include "ocr_engine/processors/postprocess/db_mask.hpp"
#include "ocr_engine/utils/contours.hpp"

namespace vorn_ocr::processors {
namespace {

// From this many contours on, they are boxed on the thread pool.
constexpr std::size_t kParallelContours = 16;

// Source size of the record, and the mapping from map pixels to it. The map covers the canvas the
// detector resized, which for small images is larger than the image itself (padded to the
// bottom-right): scaling by the canvas keeps the boxes in place, and the clamp cuts them to the image.
ImageMapping mapping_for(const ShapeRecord& shape, std::size_t map_height, std::size_t map_width) {
  const auto src_h = base::saturating_cast<std::uint32_t>(shape[0]);
  const auto src_w = base::saturating_cast<std::uint32_t>(shape[1]);
  const CanvasSize canvas = detection_canvas_size(src_w, src_h);
  return {static_cast<float>(canvas.width) / static_cast<float>(map_width),
          static_cast<float>(canvas.height) / static_cast<float>(map_height), src_w, src_h};
}

}  // namespace

OcrResult<DBOutput> DBPostProcess::process(const ArrayView4& maps, std::span<const ShapeRecord> shapes,
                                           std::optional<float> thresh_override,
                                           std::optional<float> box_thresh_override,
                                           std::optional<float> unclip_ratio_override) const {
  const float bin_thresh = thresh_override.value_or(thresh);
  const ContourRules rules{box_thresh_override.value_or(box_thresh), unclip_ratio_override.value_or(unclip_ratio),
                           min_size, score_on_contour};
  if (!shapes.empty() && (maps.dim(1) == 0 || maps.dim(0) < shapes.size())) {
    return std::unexpected(
        VORNOCRError::tensor_operation("db_postprocess", {shapes.size(), 1}, {maps.dim(0), maps.dim(1)},
                                       "Detection output holds fewer probability maps than images",
                                       "Output tensor has fewer batch entries or channels than shape records"));
  }

  DBOutput out;
  out.boxes.reserve(shapes.size());
  out.scores.reserve(shapes.size());
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    // The view is row-major and contiguous, so the map is read in place.
    const ArrayView2 plane = maps.slice(i).slice(0);
    // The map of the image itself, inside the margin the detector's input had around it: a line that
    // runs into the margin is cut at the image's edge, as the image cuts it.
    const auto margin = base::saturating_cast<std::size_t>(shapes[i][4]);
    const bool inset = margin > 0 && plane.dim(0) > 2 * margin && plane.dim(1) > 2 * margin;
    const ProbabilityMap map =
        inset ? ProbabilityMap{plane.data().data() + margin * plane.dim(1) + margin, plane.dim(0) - 2 * margin,
                               plane.dim(1) - 2 * margin, plane.dim(1)}
              : ProbabilityMap{plane.data().data(), plane.dim(0), plane.dim(1), plane.dim(1)};
    const ImageMapping mapping = mapping_for(shapes[i], map.height, map.width);

    utils::GrayImage mask = binarize(map, bin_thresh);
    if (use_dilation) mask = utils::dilate_3x3(mask);
    const std::vector<utils::Contour> contours = utils::find_contours(mask);

    // Each contour is turned into a box on its own, so a page of text spreads over the thread pool;
    // the boxes are then taken in contour order, as a serial loop would give them.
    const std::size_t examined = std::min(contours.size(), max_candidates);
    std::vector<std::optional<ScoredPolygon>> found(examined);
    const auto box_contours = [&](std::size_t first, std::size_t last) {
      for (std::size_t k = first; k < last; ++k) {
        found[k] = polygon_mode ? polygon_from_contour(map, contours[k], rules, mapping)
                                : quad_from_contour(map, contours[k], rules, mapping);
      }
    };
    bool done = false;
    if (examined >= kParallelContours) {
      try {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, examined, 4),
                          [&](const tbb::blocked_range<std::size_t>& r) { box_contours(r.begin(), r.end()); });
        done = true;
      } catch (...) {
        // The pool could not take the work (out of memory): do it here.
      }
    }
    if (!done) box_contours(0, examined);

    std::vector<BoundingBox> boxes;
    std::vector<float> scores;
    for (std::optional<ScoredPolygon>& polygon : found) {
      if (!polygon) continue;
      boxes.push_back(BoundingBox{std::move(polygon->points)});
      scores.push_back(polygon->score);
    }
    out.boxes.push_back(std::move(boxes));
    out.scores.push_back(std::move(scores));
  }
  return out;
}

}  // namespace vorn_ocr::processors
