#pragma once
// Cutting text boxes out of an image: plain rectangle copies and the perspective crop that straightens
// a slanted box, with the small f32 linear algebra it needs.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/error_base.hpp"
#include "ocr_engine/core/errors.hpp"
#include "ocr_engine/processors/geometry_types.hpp"

namespace vorn_ocr::utils {

// Failure of the text-line classifier's crop-to-size operation. Usable as the cause of an engine error.
class CropError final : public core::Error {
 public:
  enum class Kind : std::uint8_t {
    InvalidCropSize,
    ImageTooSmall,
    UnsupportedMode,
    InvalidInput,
    CropSizeTooLarge,
    CropOutOfBounds,
    InvalidCropCoordinates,
  };
  using Size = std::array<std::uint32_t, 2>;

  explicit CropError(Kind kind) noexcept : kind_(kind) {}
  [[nodiscard]] static CropError image_too_small(Size image_size, Size crop_size) noexcept {
    CropError error(Kind::ImageTooSmall);
    error.image_size_ = image_size;
    error.crop_size_ = crop_size;
    return error;
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] Size image_size() const noexcept { return image_size_; }
  [[nodiscard]] Size crop_size() const noexcept { return crop_size_; }

  [[nodiscard]] std::string message() const override;
  // The variant name, with image_size and crop_size for ImageTooSmall.
  [[nodiscard]] std::string debug_string() const override;
  [[nodiscard]] std::unique_ptr<core::Error> clone() const override { return std::make_unique<CropError>(*this); }
  friend bool operator==(const CropError&, const CropError&) = default;

 private:
  Kind kind_;
  Size image_size_{};
  Size crop_size_{};
};

using Matrix3 = std::array<std::array<float, 3>, 3>;

// Solves a x = b by LU decomposition with partial pivoting in f32. The pivot is the entry of greatest
// magnitude (the first of equal ones); a column without a non-zero candidate is skipped. Nothing when
// U ends up with a zero on its diagonal.
[[nodiscard]] std::optional<std::array<float, 8>> solve_8x8(std::array<std::array<float, 8>, 8> a,
                                                            std::array<float, 8> b) noexcept;

// Adjugate over determinant in f32; nothing for a determinant of exactly 0.
[[nodiscard]] std::optional<Matrix3> invert_3x3(const Matrix3& m) noexcept;

// The homography mapping each source corner onto its destination corner, with h22 = 1.
[[nodiscard]] std::optional<Matrix3> perspective_transform(std::span<const Point, 4> source,
                                                           std::span<const Point, 4> destination) noexcept;

// Bilinear sample; the caller guarantees 0 <= x <= width - 1 and 0 <= y <= height - 1 (on the last
// column or row the edge pixel is repeated).
[[nodiscard]] std::array<std::uint8_t, 3> sample_bilinear(const base::RgbImage& image, float x, float y) noexcept;

// Copy of the pixels x1 <= x < x2, y1 <= y < y2 of a rectangle that lies inside the image.
[[nodiscard]] base::RgbImage copy_region(const base::RgbImage& image, std::uint32_t x1, std::uint32_t y1,
                                         std::uint32_t x2, std::uint32_t y2);

// The axis-parallel bounding rectangle of any number of points (NaN coordinates are passed over).
[[nodiscard]] std::expected<base::RgbImage, VORNOCRError> crop_bounding_box(const base::RgbImage& image,
                                                                            const BoundingBox& box);

// A plain copy for an axis-parallel four-corner box, else the perspective crop.
[[nodiscard]] std::expected<base::RgbImage, VORNOCRError> crop_rotated_box(const base::RgbImage& image,
                                                                           const BoundingBox& box);

// The crop a detected text line is read from: a level four-corner box is copied with its rows moved
// out to clear rows above and below the glyphs (`clear_line_rows`); any other box is cut as by
// `crop_rotated_box`.
[[nodiscard]] std::expected<base::RgbImage, VORNOCRError> crop_text_line(const base::RgbImage& image,
                                                                         const BoundingBox& box);

// Straightens a four-corner box onto a rectangle whose sides are the mean lengths of its opposite
// sides; a result at least 1.5 times as high as wide is turned 90 degrees counter-clockwise.
[[nodiscard]] std::expected<base::RgbImage, VORNOCRError> crop_perspective(const base::RgbImage& image,
                                                                           std::span<const Point> points);

// Takes the bytes over as an image when their count is exactly width * height * 3; else nothing.
[[nodiscard]] std::optional<base::RgbImage> rgb_image_from_raw(std::uint32_t width, std::uint32_t height,
                                                               std::vector<std::uint8_t> bytes);

}  // namespace vorn_ocr::utils

namespace vorn_ocr {
using utils::rgb_image_from_raw;
}  // namespace vorn_ocr
