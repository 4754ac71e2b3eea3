#pragma once
// Resizing of whole images for the text detector: by a side limit of one of three kinds, capped by a
// largest side, rounded to multiples of 32; or to a fixed size.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/config.hpp"

namespace vorn_ocr::processors {

// Per image: source height, source width (both before any padding), height ratio, width ratio, and
// the margin (in the detector's input pixels) added around the resized image on every side.
using ShapeRecord = std::array<float, 5>;

// Images whose width + height is below this are padded before resizing.
inline constexpr std::uint32_t kSmallImageSideSum = 64;
// The least side of the padded canvas.
inline constexpr std::uint32_t kSmallImageMinSide = 32;

struct CanvasSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const CanvasSize&, const CanvasSize&) = default;
};

// The size of the image the detector actually resizes: small images sit in the top-left corner of a
// black canvas at least 32 pixels on each side; all others are their own canvas.
[[nodiscard]] CanvasSize detection_canvas_size(std::uint32_t width, std::uint32_t height) noexcept;

struct DetectionResize {
  std::uint32_t limit_side_len = 736;
  LimitType limit_type = LimitType::Min;
  std::uint32_t max_side_limit = 4000;
  // Fixed target (height, width); when present, limits, cap, rounding and margin do not apply.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> target_size;
  // Rows and columns of each edge's own background colour added around the resized image when
  // something lies on one of its edges. Text that touches the frame's edge is detected as well as text
  // away from it: without anything beyond the edge the detector's map fades there, and a selection's
  // last line came back in fragments. The margin is added after resizing, so the text keeps the size
  // the limits give it; a frame whose edges are each one plain colour gets none.
  std::uint32_t edge_margin = 0;

  // What apply does to one image of the given size: the canvas it is padded to, the size it is
  // resized to (without the edge margin) and its shape record. Logs the warning when the cap applies.
  struct Plan {
    CanvasSize canvas;
    CanvasSize target;
    ShapeRecord shape{};
  };
  [[nodiscard]] Plan plan(std::uint32_t width, std::uint32_t height, std::uint32_t side_len, LimitType type,
                          std::uint32_t max_side) const;

  struct Output {
    std::vector<base::RgbImage> images;
    std::vector<ShapeRecord> shapes;
  };

  // One resized image and one shape record per input image, in input order. Never fails.
  [[nodiscard]] Output apply(std::vector<base::RgbImage> images, std::uint32_t side_len, LimitType type,
                             std::uint32_t max_side) const;
};

}  // namespace vorn_ocr::processors
