#pragma once
// Turning upside-down line images the right way up before recognition.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "base/rgb_image.hpp"

namespace vorn_ocr::pipeline::stages {

// 180 turns the image half round; 0 keeps it; any other angle keeps it with a warning. The angle is
// truncated toward zero first.
[[nodiscard]] base::RgbImage rotate_text_line_image(base::RgbImage image, float angle);

// For each image position i, turns images[i] by angles[indices[i]] when that angle is present and not
// 0 (NaN counts as not 0). Returns how many images were handed to the rotation; nothing happens unless
// `enabled` and the angles are present.
std::size_t apply_text_line_orientation_corrections(bool enabled, std::span<base::RgbImage> images,
                                                    std::span<const std::size_t> indices,
                                                    const std::optional<std::vector<std::optional<float>>>& angles);

}  // namespace vorn_ocr::pipeline::stages
