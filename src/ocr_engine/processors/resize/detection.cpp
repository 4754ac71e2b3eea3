/*
 * Works out the size each image needs for the detector, then brings the image to it.
 * DetectionResize::plan deals in sizes alone: canvas, target and ratios. apply carries the plan
 * out on the pixels in the order pad, resize, frame, and returns each image with its shape record.
 * DBPostProcess::process later reads that record to cut the margin off the map and to scale boxes
 * back to the source. It calls detection_canvas_size again for this, so padding and mapping must
 * keep sharing that one function.
 */
#include "ocr_engine/processors/resize/detection.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "ocr_engine/utils/image_ops.hpp"

namespace vorn_ocr::processors {
namespace {

constexpr const char* kTarget = "vorn_ocr::processors::resize::detection";

// To a multiple of 32, halves rounding up; never below 32.
std::uint32_t round_to_32(std::uint32_t side) {
  // The sum is 64-bit, so adding 16 cannot wrap for a side near the 32-bit limit. Clearing the low
  // five bits then rounds down: 47 becomes 63 and so 32, while 48 becomes 64.
  const std::uint64_t rounded = (std::uint64_t{side} + 16) & ~std::uint64_t{31};
  // A side below 16 has become 0 by now, which would leave an image without pixels.
  if (rounded < 33) return 32;
  return base::saturating_int_cast<std::uint32_t>(rounded);
}

// Min only enlarges, Max only shrinks, and ResizeLong does either. For a 400 x 2400 image and a
// limit of 736 the factors are 1.84, about 0.31 and about 0.31.
float limit_ratio(std::uint32_t w, std::uint32_t h, std::uint32_t side_len, LimitType type) {
  const float limit = static_cast<float>(side_len);
  const std::uint32_t shorter = std::min(w, h), longer = std::max(w, h);
  switch (type) {
    case LimitType::Min:
      return shorter < side_len ? limit / static_cast<float>(shorter) : 1.0f;
    case LimitType::Max:
      return longer > side_len ? limit / static_cast<float>(longer) : 1.0f;
    case LimitType::ResizeLong:
      return limit / static_cast<float>(longer);
  }
  return 1.0f;
}

// Channel difference beyond which a pixel of an edge is taken for something on it (text, a border)
// rather than its background: above anti-aliasing noise, below the contrast of readable text.
constexpr int kEdgeInk = 48;

// One edge of the image: `count` pixels `step` bytes apart from `first`.
struct Edge {
  const std::uint8_t* first;
  std::size_t count;
  // 3 along a row and the row's byte length down a column, so the same loops can walk both.
  std::size_t step;
};

// The most frequent colour of an edge: its background, whatever text crosses it.
std::array<std::uint8_t, 3> edge_colour(const Edge& edge) {
  std::vector<std::uint32_t> colours(edge.count);
  const std::uint8_t* p = edge.first;
  for (std::size_t i = 0; i < edge.count; ++i, p += edge.step) {
    colours[i] = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  // Sorting the packed colours puts equal ones side by side, so the most frequent colour is the
  // longest run. Only exact matches are counted together.
  std::ranges::sort(colours);
  std::uint32_t best = 0;
  std::size_t best_run = 0;
  for (std::size_t i = 0; i < colours.size();) {
    std::size_t j = i;
    while (j < colours.size() && colours[j] == colours[i]) ++j;
    // The strict comparison keeps the first of equally long runs, which is the lowest packed
    // value: five black and five white pixels give black.
    if (j - i > best_run) best_run = j - i, best = colours[i];
    i = j;
  }
  return {static_cast<std::uint8_t>(best >> 16), static_cast<std::uint8_t>(best >> 8), static_cast<std::uint8_t>(best)};
}

bool holds_ink(const Edge& edge, std::array<std::uint8_t, 3> background) {
  const std::uint8_t* p = edge.first;
  for (std::size_t i = 0; i < edge.count; ++i, p += edge.step) {
    for (std::size_t c = 0; c < 3; ++c) {
      // One channel is enough. Against a background of 200, a value of 152 still passes and 151 is
      // ink.
      if (std::abs(int{p[c]} - int{background[c]}) > kEdgeInk) return true;
    }
  }
  return false;
}

// Paints columns x0 up to but not including x1 and rows y0 up to but not including y1, so
// neighbouring bands can share a bound without overlapping.
void fill(base::RgbImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
          std::array<std::uint8_t, 3> rgb) {
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) std::memcpy(image.pixel(x, y), rgb.data(), 3);
  }
}

// `image` inside `margin` rows and columns on every side, each side in its edge's own colour (the top
// and bottom bands run across the corners); nothing when every edge is one plain colour, as around
// text selected with room to spare: such a frame is read as it always was.
std::optional<base::RgbImage> with_edge_margin(const base::RgbImage& image, std::uint32_t margin) {
  const std::uint32_t w = image.width(), h = image.height();
  // Without pixels there is no edge to point at, and h - 1 or w - 1 below would wrap around.
  if (w == 0 || h == 0) return std::nullopt;
  const std::size_t row = image.row_bytes();
  // Top, bottom, left, right: the fills below pick their colours by this order.
  const std::array<Edge, 4> edges{Edge{image.pixel(0, 0), w, 3}, Edge{image.pixel(0, h - 1), w, 3},
                                  Edge{image.pixel(0, 0), h, row}, Edge{image.pixel(w - 1, 0), h, row}};
  std::array<std::array<std::uint8_t, 3>, 4> colours{};
  bool touched = false;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    // Computed even after ink has been found, because the frame needs the colours of all four
    // edges.
    colours[i] = edge_colour(edges[i]);
    touched = touched || holds_ink(edges[i], colours[i]);
  }
  if (!touched) return std::nullopt;
  // Nothing rounds this size again: sides that are multiples of 32 stay so only if the margin is a
  // multiple of 16.
  base::RgbImage out(w + 2 * margin, h + 2 * margin);
  utils::paste(out, image, margin, margin);
  const std::uint32_t right = margin + w, bottom = margin + h;
  fill(out, 0, 0, out.width(), margin, colours[0]);
  fill(out, 0, bottom, out.width(), out.height(), colours[1]);
  fill(out, 0, margin, margin, bottom, colours[2]);
  fill(out, right, margin, out.width(), bottom, colours[3]);
  return out;
}

}  // namespace

CanvasSize detection_canvas_size(std::uint32_t width, std::uint32_t height) noexcept {
  // Summed in 64 bits so that two huge sides cannot wrap to a small sum. The test is on the sum,
  // so 100 x 10 stays as it is, while 40 x 20 becomes 40 x 32.
  if (std::uint64_t{width} + height >= kSmallImageSideSum) return {width, height};
  return {std::max(width, kSmallImageMinSide), std::max(height, kSmallImageMinSide)};
}

DetectionResize::Plan DetectionResize::plan(std::uint32_t width, std::uint32_t height, std::uint32_t side_len,
                                            LimitType type, std::uint32_t max_side) const {
  const CanvasSize canvas = detection_canvas_size(width, height);
  const std::uint32_t w = canvas.width, h = canvas.height;
  CanvasSize target;
  if (target_size) {
    // The stored pair is (height, width), the reverse of CanvasSize.
    target = {target_size->second, target_size->first};
  } else {
    const float r = limit_ratio(w, h, side_len, type);
    std::uint32_t new_h = base::saturating_cast<std::uint32_t>(r * static_cast<float>(h));
    std::uint32_t new_w = base::saturating_cast<std::uint32_t>(r * static_cast<float>(w));
    const std::uint32_t longer = std::max(new_w, new_h);
    if (longer > max_side) {
      LOG_WARN(kTarget, base::format("Resized image size ({}x{}) exceeds max_side_limit of {}. Resizing to fit "
                                     "within limit.",
                                     new_h, new_w, max_side));
      // Both sides shrink by one factor to keep the proportions: 736 x 4416 with a cap of 4000
      // becomes about 666 x 4000.
      const float s = static_cast<float>(max_side) / static_cast<float>(longer);
      new_h = base::saturating_cast<std::uint32_t>(static_cast<float>(new_h) * s);
      new_w = base::saturating_cast<std::uint32_t>(static_cast<float>(new_w) * s);
    }
    // Rounding comes last so that the sides end as multiples of 32 whatever the cap is; a longer
    // side capped to 1010 therefore ends at 1024.
    target = {round_to_32(new_w), round_to_32(new_h)};
  }
  float ratio_h = 1.0f, ratio_w = 1.0f;
  if (target != canvas) {
    // Measured from the rounded target, so the two ratios can differ slightly: 400 x 2400 resized
    // to 672 x 4000 gives 1.68 across and about 1.67 down.
    ratio_h = static_cast<float>(target.height) / static_cast<float>(h);
    ratio_w = static_cast<float>(target.width) / static_cast<float>(w);
  }
  // The source size goes in, not the canvas, and the fifth entry stays 0, meaning no margin, until
  // apply adds one.
  return {canvas, target, {static_cast<float>(height), static_cast<float>(width), ratio_h, ratio_w}};
}

DetectionResize::Output DetectionResize::apply(std::vector<base::RgbImage> images, std::uint32_t side_len,
                                               LimitType type, std::uint32_t max_side) const {
  Output out;
  out.images.reserve(images.size());
  out.shapes.reserve(images.size());
  for (base::RgbImage& source : images) {
    const Plan p = plan(source.width(), source.height(), side_len, type, max_side);
    base::RgbImage image = std::move(source);
    if (p.canvas != CanvasSize{image.width(), image.height()}) {
      base::RgbImage padded = utils::solid_canvas(p.canvas.width, p.canvas.height, {0, 0, 0});
      utils::paste(padded, image, 0, 0);
      image = std::move(padded);
    }
    // An image already at its target size skips the filter and keeps its exact pixels.
    if (p.target != p.canvas) {
      image = utils::resize_exact(image, p.target.width, p.target.height, utils::ResizeFilter::Lanczos3);
    }
    ShapeRecord shape = p.shape;
    // A margin would break the exact size that a fixed target asks for.
    if (edge_margin > 0 && !target_size) {
      if (std::optional<base::RgbImage> framed = with_edge_margin(image, edge_margin)) {
        image = std::move(*framed);
        // Set only when a frame was really added: post-processing cuts this much off each side of
        // the map, and would otherwise lose part of the image.
        shape[4] = static_cast<float>(edge_margin);
      }
    }
    out.images.push_back(std::move(image));
    out.shapes.push_back(shape);
  }
  return out;
}

}  // namespace vorn_ocr::processors
