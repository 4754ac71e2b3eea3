#pragma once
// Orientation labels of the classifiers turned into angles, and document rotation by those angles.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "base/rgb_image.hpp"

namespace vorn_ocr::domain {

// The angles each orientation step can correct, in degrees.
inline constexpr std::array<float, 4> DOC_ORIENTATION_ANGLES{0.0f, 90.0f, 180.0f, 270.0f};
inline constexpr std::array<float, 2> TEXT_LINE_ORIENTATION_ANGLES{0.0f, 180.0f};

struct OrientationResult {
  float angle = 0.0f;  // degrees
  float confidence = 0.0f;
  bool is_confident = false;
  friend bool operator==(const OrientationResult&, const OrientationResult&) = default;
};

// The whole text as a decimal number: optional sign, digits with an optional point (at least one
// digit), optional exponent. No white space, no hexadecimal, no inf/nan. Independent of the locale.
// Values beyond the float range give +-infinity, values too small for it +-0.
[[nodiscard]] std::optional<float> parse_decimal_float(std::string_view text);

// Reads a classifier label (a number such as "90" or a word such as "upside_down") as an angle.
// A label that is a number within 0.1 of a valid angle gives that valid angle, so "89.95" is
// corrected as 90. Unknown labels and angles outside `valid_angles` give angle 0, confidence 0,
// not confident, with a warning. Confident means: no threshold, or score >= threshold.
[[nodiscard]] OrientationResult parse_orientation_angle(std::string_view label, float score,
                                                        std::optional<float> confidence_threshold,
                                                        std::span<const float> valid_angles);

// Rotates clockwise by the angle truncated to whole degrees: 0, 90, 180 or 270. Any other angle
// logs a warning and gives the image back unchanged.
[[nodiscard]] base::RgbImage rotate_document_image(base::RgbImage image, float angle);

}  // namespace vorn_ocr::domain
