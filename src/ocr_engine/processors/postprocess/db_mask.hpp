#pragma once
// The binary map of DB post-processing: which cells of a probability map count as text.
#include "ocr_engine/processors/geometry.hpp"
#include "ocr_engine/utils/contours.hpp"

namespace vorn_ocr::processors {

// A W x H 8-bit image: 255 where the map value is strictly above `thresh`, 0 elsewhere (a value equal
// to `thresh`, or not a number, is background).
[[nodiscard]] utils::GrayImage binarize(const ProbabilityMap& map, float thresh);

}  // namespace vorn_ocr::processors
