#pragma once
// What the engine returns per image and per detected text box.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/processors/geometry_types.hpp"

namespace vorn_ocr::pipeline::vornocr {

// Shared text; results move without copying their texts. A null pointer stands for "absent".
using SharedText = std::shared_ptr<const std::string>;

struct TextRegion {
  // The detected box, in pixels of the working image (the input image while document orientation and
  // rectification are off): four clockwise corners from the top-left in quad mode.
  BoundingBox bounding_box;
  // Recognition score.
  std::optional<float> confidence;
  // Text-line orientation angle in degrees.
  std::optional<float> orientation_angle;
  // Recognised text; null when recognition did not run.
  SharedText text;
};

struct VORNOCRResult {
  // One per detected text box, in detection order (not reading order).
  std::vector<TextRegion> text_regions;
  // Document orientation angle in degrees, when that stage reported one.
  std::optional<float> orientation_angle;
  // The path of a file, the given name of a named shared image, else "memory".
  SharedText input_path;
  // The image as given, before orientation correction and rectification.
  base::SharedRgbImage input_img;
  // Position in the input of the `predict` call.
  std::uint64_t index = 0;
  // Present only when rectification ran.
  base::SharedRgbImage rectified_img;
  std::uint64_t failed_crops = 0;
  std::uint64_t failed_recognitions = 0;
  std::uint64_t failed_line_orientations = 0;
  // Boxes that detection produced.
  std::uint64_t total_text_boxes = 0;
};

}  // namespace vorn_ocr::pipeline::vornocr

namespace vorn_ocr {
using pipeline::vornocr::TextRegion;
using pipeline::vornocr::VORNOCRResult;
}  // namespace vorn_ocr
