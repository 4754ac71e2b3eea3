/*
 * Cuts the region under a detected box out of an image, as a straight copy where the box's sides
 * follow the pixel grid and as a perspective warp where they do not. crop_text_line first lets
 * clear_line_rows widen an upright box and passes other boxes to crop_rotated_box, which copies or
 * goes on to crop_perspective. The warp solves for the matrix from box to upright rectangle,
 * inverts it, and samples the source once per output pixel. The input image is only read, and a
 * box that yields no usable crop comes back as an error value. The texts of CropError are built
 * here too.
 */
#include "ocr_engine/utils/transform.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "ocr_engine/utils/line_rows.hpp"

namespace vorn_ocr::utils {
namespace {

constexpr const char* kTarget = "vorn_ocr::utils::transform";

// A box far outside its image would ask for a gigantic warp; no real text line comes near this.
constexpr std::uint64_t kMaxWarpPixels = std::uint64_t{1} << 27;

// A plain cast of a float outside the integer's range is undefined behaviour, and box coordinates
// may lie far outside the image, hence the saturating cast.
std::uint32_t to_u32(float value) noexcept { return base::saturating_cast<std::uint32_t>(value); }

// Starts inside out, so the first real coordinate replaces both ends. With no usable point it
// stays that way, least above greatest, and the rectangle built from it fails its validity check.
struct Extent {
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = std::numeric_limits<float>::infinity();
  float max_x = -std::numeric_limits<float>::infinity();
  float max_y = -std::numeric_limits<float>::infinity();
};

// Least and greatest coordinates; a NaN never wins a comparison and so is passed over.
Extent extent_of(std::span<const Point> points) noexcept {
  Extent e;
  for (const Point& p : points) {
    if (p.x < e.min_x) e.min_x = p.x;
    if (p.y < e.min_y) e.min_y = p.y;
    if (p.x > e.max_x) e.max_x = p.x;
    if (p.y > e.max_y) e.max_y = p.y;
  }
  return e;
}

// Half-open: x2 and y2 are one past the last pixel, so the size is x2 - x1 by y2 - y1. Those
// unsigned differences would wrap on a reversed rectangle, so valid() must hold before they are
// taken.
struct Rect {
  std::uint32_t x1, y1, x2, y2;
  [[nodiscard]] bool valid() const noexcept { return x1 < x2 && y1 < y2; }
};

// The pixels the bounding rectangle touches, clamped to the image in f32: the near edges rounded
// down, the far edges up, so that a box ending inside a pixel keeps that pixel.
Rect clamped_rect(const base::RgbImage& image, std::span<const Point> points) noexcept {
  const Extent e = extent_of(points);
  // For example, x from 10.7 to 20.2 in a wide enough image gives x1 = 10 and x2 = 21, that is
  // columns 10 to 20.
  return Rect{to_u32(std::max(e.min_x, 0.0f)), to_u32(std::max(e.min_y, 0.0f)),
              to_u32(std::ceil(std::min(e.max_x, static_cast<float>(image.width())))),
              to_u32(std::ceil(std::min(e.max_y, static_cast<float>(image.height()))))};
}

// Used for an empty box, a wrong point count in crop_rotated_box and an empty region in
// crop_bounding_box; crop_perspective reports its failures through invalid_input instead, so the
// error kind depends on the path taken.
VORNOCRError crop_failure(std::string context) { return VORNOCRError::image_processing_from_string(std::move(context)); }

VORNOCRError invalid_input(std::string message) { return VORNOCRError::invalid_input(std::move(message)); }

float distance(Point a, Point b) noexcept { return std::hypot(a.x - b.x, a.y - b.y); }

// Source points beyond the cut rectangle (a box reaching past the image's edge, or onto its last row
// or column) take the nearest edge pixel: a black border would be read as a character.
void warp_row(const base::RgbImage& source, const Matrix3& m, base::RgbImage& out, std::uint32_t v) {
  const float last_x = static_cast<float>(source.width()) - 1.0f;
  const float last_y = static_cast<float>(source.height()) - 1.0f;
  const float fv = static_cast<float>(v);
  for (std::uint32_t u = 0; u < out.width(); ++u) {
    const float fu = static_cast<float>(u);
    // `m` maps output to source: (u, v, 1) goes through the matrix, and dividing by the third
    // component gives the source position.
    const float den = m[2][0] * fu + m[2][1] * fv + m[2][2];
    // Written as a negated "greater than" so that a NaN denominator is skipped along with one too
    // close to zero.
    if (!(std::fabs(den) > base::kFloatEpsilon)) continue;
    const float sx = (m[0][0] * fu + m[0][1] * fv + m[0][2]) / den;
    const float sy = (m[1][0] * fu + m[1][1] * fv + m[1][2]) / den;
    // A point at infinity or not a number has no nearest pixel: it stays black.
    if (!(std::isfinite(sx) && std::isfinite(sy))) continue;
    // The clamp keeps both coordinates between 0 and the last pixel, the range sample_bilinear
    // needs for its reads to stay inside the image.
    const auto rgb = sample_bilinear(source, std::clamp(sx, 0.0f, last_x), std::clamp(sy, 0.0f, last_y));
    std::memcpy(out.pixel(u, v), rgb.data(), 3);
  }
}

// Quarter turn counter-clockwise: (x, y) goes to (y, width - 1 - x).
base::RgbImage rotate_counter_clockwise(const base::RgbImage& image) {
  // Width and height trade places: a 20x60 image becomes 60x20, and its top right pixel (19, 0)
  // lands at (0, 0).
  base::RgbImage out(image.height(), image.width());
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    for (std::uint32_t x = 0; x < image.width(); ++x) {
      std::memcpy(out.pixel(y, image.width() - 1 - x), image.pixel(x, y), 3);
    }
  }
  return out;
}

}  // namespace

std::string CropError::message() const {
  switch (kind_) {
    case Kind::InvalidCropSize:
      return "Invalid crop size";
    case Kind::ImageTooSmall:
      return base::format("Input image ({}, {}) smaller than the target size ({}, {})", image_size_[0],
                          image_size_[1], crop_size_[0], crop_size_[1]);
    case Kind::UnsupportedMode:
      return "Unsupported interpolation method";
    case Kind::InvalidInput:
      return "Invalid input";
    case Kind::CropSizeTooLarge:
      return "Crop size is too large for the image";
    case Kind::CropOutOfBounds:
      return "Crop coordinates are out of bounds";
    case Kind::InvalidCropCoordinates:
      return "Invalid crop coordinates";
  }
  // Reached only if kind_ holds a value that is none of the cases above.
  return "Invalid input";
}

std::string CropError::debug_string() const {
  switch (kind_) {
    case Kind::InvalidCropSize:
      return "InvalidCropSize";
    case Kind::ImageTooSmall:
      return base::format("ImageTooSmall {{ image_size: ({}, {}), crop_size: ({}, {}) }}", image_size_[0],
                          image_size_[1], crop_size_[0], crop_size_[1]);
    case Kind::UnsupportedMode:
      return "UnsupportedMode";
    case Kind::InvalidInput:
      return "InvalidInput";
    case Kind::CropSizeTooLarge:
      return "CropSizeTooLarge";
    case Kind::CropOutOfBounds:
      return "CropOutOfBounds";
    case Kind::InvalidCropCoordinates:
      return "InvalidCropCoordinates";
  }
  return "InvalidInput";
}

// Solves a * x = b by LU decomposition with partial pivoting. Both arguments are taken by value
// because they serve as working space. Gives nothing when a pivot is exactly zero; a nearly
// singular system still returns numbers, and NaN input passes through to the result.
std::optional<std::array<float, 8>> solve_8x8(std::array<std::array<float, 8>, 8> a,
                                              std::array<float, 8> b) noexcept {
  constexpr std::size_t n = 8;
  // Decompose in place: U on and above the diagonal, the unit-lower L below; rows swap with b.
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    float largest = std::fabs(a[col][col]);
    for (std::size_t row = col + 1; row < n; ++row) {
      if (std::fabs(a[row][col]) > largest) {
        largest = std::fabs(a[row][col]);
        pivot = row;
      }
    }
    // Nothing in this column can serve as pivot, so dividing is skipped. The zero stays on the
    // diagonal, as later steps touch only rows further down, and the check after the loop finds
    // it.
    if (largest == 0.0f) continue;
    if (pivot != col) {
      // Whole rows are swapped, including the factors already stored left of the diagonal, so that
      // L still matches the reordered b.
      std::swap(a[pivot], a[col]);
      std::swap(b[pivot], b[col]);
    }
    for (std::size_t row = col + 1; row < n; ++row) {
      // The pivot has the largest magnitude in its column, so the factor is at most 1 in size and
      // rounding errors are not blown up.
      const float factor = a[row][col] / a[col][col];
      a[row][col] = factor;
      for (std::size_t k = col + 1; k < n; ++k) a[row][k] = a[row][k] - factor * a[col][k];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i][i] == 0.0f) return std::nullopt;
  }
  std::array<float, 8> x{};
  // Forward substitution through L, top down. Its diagonal is an implied 1, so there is no
  // division.
  for (std::size_t row = 0; row < n; ++row) {
    float sum = b[row];
    for (std::size_t k = 0; k < row; ++k) sum = sum - a[row][k] * x[k];
    x[row] = sum;
  }
  // Back substitution through U, bottom up. The test decrements after comparing, so the unsigned
  // index runs from 7 to 0 without wrapping. Entries after `row` are already final, while x[row]
  // still holds the forward result.
  for (std::size_t row = n; row-- > 0;) {
    float sum = x[row];
    for (std::size_t k = row + 1; k < n; ++k) sum = sum - a[row][k] * x[k];
    x[row] = sum / a[row][row];
  }
  return x;
}

std::optional<Matrix3> invert_3x3(const Matrix3& m) noexcept {
  // Cofactors of the first row, used twice: for the determinant and, divided by it, as the first
  // column of the inverse.
  const float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const float c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  // Only an exact zero is refused; a tiny determinant gives very large entries, or infinite ones,
  // which warp_row has to cope with.
  if (det == 0.0f) return std::nullopt;
  Matrix3 inv;
  inv[0][0] = c00 / det;
  inv[1][0] = c01 / det;
  inv[2][0] = c02 / det;
  inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return inv;
}

// Finds the matrix that takes each source point to the destination point of the same index, so
// both lists must use the same corner order. Four pairs give eight equations for eight unknowns,
// the ninth entry being fixed at 1.
std::optional<Matrix3> perspective_transform(std::span<const Point, 4> source,
                                             std::span<const Point, 4> destination) noexcept {
  std::array<std::array<float, 8>, 8> a{};
  std::array<float, 8> b{};
  for (std::size_t i = 0; i < 4; ++i) {
    const float x = source[i].x, y = source[i].y;
    const float u = destination[i].x, v = destination[i].y;
    // From u = (h0*x + h1*y + h2) / (h6*x + h7*y + 1), multiplied out so that the unknowns stand
    // on the left: h0*x + h1*y + h2 - u*x*h6 - u*y*h7 = u. The row for v has the same form with h3
    // to h5.
    a[2 * i] = {x, y, 1.0f, 0.0f, 0.0f, 0.0f, -u * x, -u * y};
    b[2 * i] = u;
    a[2 * i + 1] = {0.0f, 0.0f, 0.0f, x, y, 1.0f, -v * x, -v * y};
    b[2 * i + 1] = v;
  }
  const auto h = solve_8x8(a, b);
  if (!h) return std::nullopt;
  return Matrix3{{{(*h)[0], (*h)[1], (*h)[2]}, {(*h)[3], (*h)[4], (*h)[5]}, {(*h)[6], (*h)[7], 1.0f}}};
}

// Blends the four pixels around (x, y), with whole coordinates falling exactly on a pixel. The
// image must not be empty and the position must lie within 0 to width - 1 and 0 to height - 1, as
// the upper left pixel is read without a bounds check.
std::array<std::uint8_t, 3> sample_bilinear(const base::RgbImage& image, float x, float y) noexcept {
  const float fx0 = std::floor(x);
  const float fy0 = std::floor(y);
  const auto x0 = base::saturating_cast<std::uint32_t>(fx0);
  const auto y0 = base::saturating_cast<std::uint32_t>(fy0);
  // On the last column or row the neighbour would lie outside, so the edge pixel stands in for it;
  // its weight is 0 there anyway.
  const std::uint32_t x1 = std::min(x0 + 1, image.width() - 1);
  const std::uint32_t y1 = std::min(y0 + 1, image.height() - 1);
  const float fx = x - fx0;
  const float fy = y - fy0;
  // At x = 2.25, y = 5.5 the weights are 0.375, 0.125, 0.375 and 0.125; they sum to 1, so a flat
  // area keeps its colour.
  const float w00 = (1.0f - fx) * (1.0f - fy);
  const float w10 = fx * (1.0f - fy);
  const float w01 = (1.0f - fx) * fy;
  const float w11 = fx * fy;
  const std::uint8_t* p00 = image.pixel(x0, y0);
  const std::uint8_t* p10 = image.pixel(x1, y0);
  const std::uint8_t* p01 = image.pixel(x0, y1);
  const std::uint8_t* p11 = image.pixel(x1, y1);
  std::array<std::uint8_t, 3> out{};
  for (std::size_t c = 0; c < 3; ++c) {
    const float s = ((static_cast<float>(p00[c]) * w00 + static_cast<float>(p10[c]) * w10) +
                     static_cast<float>(p01[c]) * w01) +
                    static_cast<float>(p11[c]) * w11;
    out[c] = base::saturating_round<std::uint8_t>(s);
  }
  return out;
}

// Copies columns x1 <= x < x2 and rows y1 <= y < y2, one memcpy per row. Nothing is checked here:
// callers must pass a non-empty region inside the image.
base::RgbImage copy_region(const base::RgbImage& image, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2,
                           std::uint32_t y2) {
  base::RgbImage out(x2 - x1, y2 - y1);
  const std::size_t row = out.row_bytes();
  for (std::uint32_t y = y1; y < y2; ++y) std::memcpy(out.pixel(0, y - y1), image.pixel(x1, y), row);
  return out;
}

std::expected<base::RgbImage, VORNOCRError> crop_bounding_box(const base::RgbImage& image, const BoundingBox& box) {
  if (box.points.empty()) return std::unexpected(crop_failure("Empty bounding box"));
  const Extent e = extent_of(box.points);
  // An image without columns would make width - 1 wrap to the largest integer; with 0 here, x1 and
  // x2 both become 0 and the check below reports the region.
  const std::uint32_t last_x = image.width() == 0 ? 0 : image.width() - 1;
  const std::uint32_t last_y = image.height() == 0 ? 0 : image.height() - 1;
  const std::uint32_t x1 = std::min(to_u32(std::max(e.min_x, 0.0f)), last_x);
  const std::uint32_t y1 = std::min(to_u32(std::max(e.min_y, 0.0f)), last_y);
  const std::uint32_t x2 = std::min(to_u32(std::ceil(e.max_x)), image.width());
  const std::uint32_t y2 = std::min(to_u32(std::ceil(e.max_y)), image.height());
  if (!(x1 < x2 && y1 < y2)) {
    return std::unexpected(crop_failure(base::format("Invalid crop region: ({}, {}) to ({}, {})", x1, y1, x2, y2)));
  }
  return copy_region(image, x1, y1, x2, y2);
}

namespace {

// Needs four points; callers check the count first. The two alternatives cover boxes whose first
// side is horizontal or vertical. Equality is exact, so the slightest tilt sends a box to the
// warp.
bool is_axis_parallel(std::span<const Point> p) noexcept {
  return (p[0].y == p[1].y && p[2].y == p[3].y && p[0].x == p[3].x && p[1].x == p[2].x) ||
         (p[0].x == p[1].x && p[2].x == p[3].x && p[0].y == p[3].y && p[1].y == p[2].y);
}

}  // namespace

std::expected<base::RgbImage, VORNOCRError> crop_rotated_box(const base::RgbImage& image, const BoundingBox& box) {
  if (box.points.size() != 4) {
    return std::unexpected(
        crop_failure(base::format("Bounding box must have exactly 4 points, got {}", box.points.size())));
  }
  const auto& p = box.points;
  if (is_axis_parallel(p)) {
    const Rect r = clamped_rect(image, p);
    // Never rotated, whatever its aspect ratio.
    if (r.valid()) return copy_region(image, r.x1, r.y1, r.x2, r.y2);
  }
  // An axis-parallel box with an empty rectangle also ends up here; crop_perspective computes the
  // same rectangle and turns it into the error.
  return crop_perspective(image, p);
}

// Like crop_rotated_box, but an upright box may grow upward and downward first; its columns stay
// as they are. The point count is tested before is_axis_parallel, which indexes four points, and
// boxes with another count get their error from crop_rotated_box.
std::expected<base::RgbImage, VORNOCRError> crop_text_line(const base::RgbImage& image, const BoundingBox& box) {
  if (box.points.size() == 4 && is_axis_parallel(box.points)) {
    const Rect r = clamped_rect(image, box.points);
    if (r.valid()) {
      // The valid, clamped rectangle meets what clear_line_rows asks for: non-empty and inside the
      // image.
      const RowRange rows = clear_line_rows(image, r.x1, r.x2, RowRange{r.y1, r.y2});
      return copy_region(image, r.x1, rows.top, r.x2, rows.bottom);
    }
  }
  return crop_rotated_box(image, box);
}

// Flattens a four-sided box into an upright image. The points must run around the box, as they
// become the top left, top right, bottom right and bottom left corners in that order.
std::expected<base::RgbImage, VORNOCRError> crop_perspective(const base::RgbImage& image,
                                                             std::span<const Point> points) {
  if (points.size() != 4) return std::unexpected(invalid_input("Box must contain exactly 4 points"));
  const Rect r = clamped_rect(image, points);
  if (!r.valid()) return std::unexpected(invalid_input("Invalid crop region"));

  // The warp reads only the box's bounding rectangle, never the whole image.
  const base::RgbImage source = copy_region(image, r.x1, r.y1, r.x2, r.y2);
  const float ox = static_cast<float>(r.x1);
  const float oy = static_cast<float>(r.y1);
  // The corners move with the cut: `source` starts at (r.x1, r.y1), so the matrix must be built in
  // its coordinates, not the full image's.
  const std::array<Point, 4> q{Point{points[0].x - ox, points[0].y - oy}, Point{points[1].x - ox, points[1].y - oy},
                               Point{points[2].x - ox, points[2].y - oy}, Point{points[3].x - ox, points[3].y - oy}};

  // Each size is the mean of two opposite sides: a top of 100 and a bottom of 104 give a width of
  // 102.
  const std::uint32_t w = base::saturating_round<std::uint32_t>((distance(q[2], q[3]) + distance(q[0], q[1])) * 0.5f);
  const std::uint32_t h = base::saturating_round<std::uint32_t>((distance(q[0], q[3]) + distance(q[1], q[2])) * 0.5f);
  if (w == 0 || h == 0) return std::unexpected(invalid_input("Invalid crop dimensions"));
  // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32 bits and pass the limit. It
  // must come before the output image is allocated.
  if (std::uint64_t{w} * h > kMaxWarpPixels) return std::unexpected(invalid_input("Invalid crop dimensions"));

  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  const std::array<Point, 4> d{Point{0.0f, 0.0f}, Point{fw, 0.0f}, Point{fw, fh}, Point{0.0f, fh}};
  const auto forward = perspective_transform(q, d);
  if (!forward) return std::unexpected(invalid_input("Cannot solve perspective transformation"));
  // The solved matrix leads from box to output, but warp_row asks the reverse, where each output
  // pixel comes from; going that way leaves no holes in the result.
  const auto inverse = invert_3x3(*forward);
  if (!inverse) return std::unexpected(invalid_input("Cannot invert transformation matrix"));

  base::RgbImage out(w, h);
  if (h >= 2) {
    // Each row item writes only its own row; nesting inside parallel crops is safe on the one pool.
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, h), [&](const tbb::blocked_range<std::uint32_t>& rows) {
      for (std::uint32_t v = rows.begin(); v != rows.end(); ++v) warp_row(source, *inverse, out, v);
    });
  } else {
    warp_row(source, *inverse, out, 0);
  }

  // A crop at least one and a half times as tall as wide is taken for a line running vertically
  // and laid on its side: 40x60 is turned, 40x59 is not.
  if (fh >= 1.5f * fw) {
    LOG_DEBUG(kTarget, base::format("Rotating image due to aspect ratio: {}x{}", w, h));
    return rotate_counter_clockwise(out);
  }
  return out;
}

std::optional<base::RgbImage> rgb_image_from_raw(std::uint32_t width, std::uint32_t height,
                                                 std::vector<std::uint8_t> bytes) {
  return base::RgbImage::from_raw(width, height, std::move(bytes));
}

}  // namespace vorn_ocr::utils
