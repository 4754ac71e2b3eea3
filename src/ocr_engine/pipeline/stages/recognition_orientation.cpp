/*
 * Applies per-region line angles to a batch of images in place. The batch function finds each
 * image's angle through its region index and hands images with a nonzero angle to the rotation
 * helper, which turns them only for 180 degrees.
 */
#include "ocr_engine/pipeline/stages/recognition_orientation.hpp"

#include <cstdint>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "ocr_engine/utils/image_ops.hpp"

namespace vorn_ocr::pipeline::stages {
namespace {

constexpr const char* kDomainTarget = "vorn_ocr::domain::orientation";
constexpr const char* kTarget = "vorn_ocr::pipeline::stages::recognition::recognition_orientation";

}  // namespace

base::RgbImage rotate_text_line_image(base::RgbImage image, float angle) {
  // The cast drops the fraction, so 180.6 rotates, 179.9 becomes 179 and lands in the warning
  // branch, and 0.4 becomes 0 and returns the image with no warning.
  switch (base::saturating_cast<std::int32_t>(angle)) {
    case 180:
      return utils::rotate180(image);
    case 0:
      return image;
    default:
      LOG_WARN(kDomainTarget,
               base::format("Unsupported text line rotation angle: {:.1}\u00B0, using original image", angle));
      return image;
  }
}

std::size_t apply_text_line_orientation_corrections(bool enabled, std::span<base::RgbImage> images,
                                                    std::span<const std::size_t> indices,
                                                    const std::optional<std::vector<std::optional<float>>>& angles) {
  if (!enabled || !angles || images.empty()) return 0;
  std::size_t corrected = 0;
  for (std::size_t i = 0; i < images.size() && i < indices.size(); ++i) {
    const std::size_t region = indices[i];
    // Angles are indexed by region, not by batch position: with indices {4, 1}, images[0] takes
    // angles[4]. A region past the end leaves its image as it is.
    if (region >= angles->size()) continue;
    const std::optional<float>& angle = (*angles)[region];
    if (!angle || *angle == 0.0f) continue;
    images[i] = rotate_text_line_image(images[i], *angle);
    // Counts the hand-over, so an image kept because of an unsupported angle such as 90 is
    // included.
    ++corrected;
    LOG_DEBUG(kTarget, base::format("Applied text line orientation correction: {} degrees for image {}", *angle, region));
  }
  if (corrected > 0) {
    LOG_DEBUG(kTarget, base::format("Applied {} text line orientation corrections to batch", corrected));
  }
  return corrected;
}

}  // namespace vorn_ocr::pipeline::stages
