#pragma once
// Cuts every detected text box out of its image as an upright line image.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/pipeline/stages/stage_metrics.hpp"
#include "ocr_engine/processors/geometry_types.hpp"

namespace vorn_ocr::pipeline::stages {

// One entry per box, in box order; empty where cropping that box failed.
using Crops = std::vector<std::optional<base::RgbImage>>;

class CroppingStage {
 public:
  // Boxes are cropped on the pool when there are more of them than this.
  static constexpr std::size_t kDefaultParallelThreshold = 10;

  // Never fails: a box that cannot be cropped is logged, counted and leaves its entry empty.
  [[nodiscard]] StageResult<Crops> process(const base::RgbImage& image, std::span<const BoundingBox> text_boxes,
                                           std::optional<std::size_t> parallel_threshold = std::nullopt) const;
};

}  // namespace vorn_ocr::pipeline::stages
