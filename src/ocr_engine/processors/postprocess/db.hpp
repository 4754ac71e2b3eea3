#pragma once
// DB (differentiable binarisation) post-processing: probability maps of the detection model to text
// polygons in source-image pixels, with one score per polygon.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "ocr_engine/core/errors.hpp"
#include "ocr_engine/core/ndarray.hpp"
#include "ocr_engine/processors/geometry_types.hpp"
#include "ocr_engine/processors/resize/detection.hpp"

namespace vorn_ocr::processors {

struct DBOutput {
  // Per shape record, in order: the polygons of that image and their scores.
  std::vector<std::vector<BoundingBox>> boxes;
  std::vector<std::vector<float>> scores;
};

struct DBPostProcess {
  // Most contours examined per image (not boxes kept).
  std::size_t max_candidates = 1000;
  float thresh = 0.3f;
  float box_thresh = 0.7f;
  float unclip_ratio = 2.0f;
  // Least short side of a region's minimum-area rectangle; after unclipping the bound is min_size + 2.
  float min_size = 3.0f;
  // Quad mode only: score by the map at the border pixels instead of over the interior.
  bool score_on_contour = false;
  // Simplified polygons instead of four-corner boxes.
  bool polygon_mode = false;
  // Dilate the binary map with a 3 x 3 square before following borders.
  bool use_dilation = false;

  // `maps` is the model output [N, C, H, W]; channel 0 of image i is its probability map. Thresholds
  // fall back to the stored ones when absent. Fails, reading nothing, when the output has no channel
  // or fewer images than `shapes`.
  [[nodiscard]] OcrResult<DBOutput> process(const ArrayView4& maps, std::span<const ShapeRecord> shapes,
                                            std::optional<float> thresh_override,
                                            std::optional<float> box_thresh_override,
                                            std::optional<float> unclip_ratio_override) const;
};

}  // namespace vorn_ocr::processors
