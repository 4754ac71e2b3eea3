#include "ocr_engine/utils/image_ops.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "base/numeric.hpp"

namespace vorn_ocr::utils {
namespace {

float sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float a = x * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float kernel(ResizeFilter filter, float x) {
  const float ax = std::fabs(x);
  switch (filter) {
    case ResizeFilter::Triangle:
      return ax < 1.0f ? 1.0f - ax : 0.0f;
    case ResizeFilter::Lanczos3:
      return ax < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
  }
  return 0.0f;
}

float support_of(ResizeFilter filter) { return filter == ResizeFilter::Triangle ? 1.0f : 3.0f; }

// Per output coordinate: the first source index and the normalised weights of its window.
struct Taps {
  std::vector<std::size_t> first;
  std::vector<std::size_t> offset;  // into weights, one more entry than outputs
  std::vector<float> weights;
};

Taps make_taps(std::uint32_t source_size, std::uint32_t target_size, ResizeFilter filter) {
  Taps taps;
  taps.first.resize(target_size);
  taps.offset.resize(std::size_t{target_size} + 1);
  const float ratio = static_cast<float>(source_size) / static_cast<float>(target_size);
  // Shrinking widens the kernel so that every source pixel contributes (no aliasing).
  const float scale = std::max(ratio, 1.0f);
  const float support = support_of(filter) * scale;
  const float last = static_cast<float>(source_size);
  for (std::uint32_t i = 0; i < target_size; ++i) {
    const float center = (static_cast<float>(i) + 0.5f) * ratio;
    const float lo = std::clamp(std::floor(center - support), 0.0f, last);
    const float hi = std::clamp(std::ceil(center + support), 0.0f, last);
    auto left = base::saturating_cast<std::size_t>(lo);
    auto right = base::saturating_cast<std::size_t>(hi);
    if (right <= left) {
      // Rounding may leave an empty window at the very edge: take the nearest pixel alone.
      left = std::min<std::size_t>(left, source_size - 1);
      right = left + 1;
    }
    const std::size_t start = taps.weights.size();
    float sum = 0.0f;
    for (std::size_t j = left; j < right; ++j) {
      const float w = kernel(filter, (static_cast<float>(j) + 0.5f - center) / scale);
      taps.weights.push_back(w);
      sum += w;
    }
    if (sum != 0.0f) {
      for (std::size_t k = start; k < taps.weights.size(); ++k) taps.weights[k] /= sum;
    } else {
      // Weights that cancel out: fall back to the nearest pixel.
      std::fill(taps.weights.begin() + static_cast<std::ptrdiff_t>(start), taps.weights.end(), 0.0f);
      const auto nearest = std::min<std::size_t>(base::saturating_cast<std::size_t>(center), source_size - 1);
      taps.weights[start + std::clamp(nearest, left, right - 1) - left] = 1.0f;
    }
    taps.first[i] = left;
    taps.offset[i] = start;
  }
  taps.offset[target_size] = taps.weights.size();
  return taps;
}

std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(base::saturating_round<int>(std::clamp(value, 0.0f, 255.0f)));
}

}  // namespace

base::RgbImage resize_exact(const base::RgbImage& source, std::uint32_t width, std::uint32_t height,
                            ResizeFilter filter) {
  base::RgbImage target(width, height);
  if (source.empty() || target.empty()) return target;
  if (source.width() == width && source.height() == height) return source;

  const std::uint32_t src_w = source.width();
  const std::uint32_t src_h = source.height();
  const Taps rows = make_taps(src_h, height, filter);
  const Taps cols = make_taps(src_w, width, filter);

  // Vertical pass into a float buffer (src_w x height), then horizontal pass into bytes; the
  // intermediate stays in float so that only the final value is rounded.
  const std::size_t src_row = source.row_bytes();
  std::vector<float> mid(src_row * height);
  const std::uint8_t* src = source.bytes().data();
  for (std::uint32_t y = 0; y < height; ++y) {
    float* out = mid.data() + std::size_t{y} * src_row;
    const std::size_t begin = rows.offset[y];
    const std::size_t end = rows.offset[y + 1];
    for (std::size_t k = begin; k < end; ++k) {
      const float w = rows.weights[k];
      const std::uint8_t* in = src + (rows.first[y] + (k - begin)) * src_row;
      for (std::size_t c = 0; c < src_row; ++c) out[c] += w * static_cast<float>(in[c]);
    }
  }
  std::uint8_t* dst = target.bytes().data();
  const std::size_t dst_row = target.row_bytes();
  for (std::uint32_t y = 0; y < height; ++y) {
    const float* in = mid.data() + std::size_t{y} * src_row;
    std::uint8_t* out = dst + std::size_t{y} * dst_row;
    for (std::uint32_t x = 0; x < width; ++x) {
      float r = 0.0f, g = 0.0f, b = 0.0f;
      const std::size_t begin = cols.offset[x];
      const std::size_t end = cols.offset[x + 1];
      const float* px = in + cols.first[x] * 3;
      for (std::size_t k = begin; k < end; ++k, px += 3) {
        const float w = cols.weights[k];
        r += w * px[0];
        g += w * px[1];
        b += w * px[2];
      }
      out[std::size_t{x} * 3 + 0] = to_byte(r);
      out[std::size_t{x} * 3 + 1] = to_byte(g);
      out[std::size_t{x} * 3 + 2] = to_byte(b);
    }
  }
  return target;
}

namespace {

// Builds a rotated image: `source_of` maps a target pixel (x, y) to its source pixel.
template <class SourceOf>
base::RgbImage rotate_with(const base::RgbImage& image, std::uint32_t width, std::uint32_t height,
                           SourceOf source_of) {
  base::RgbImage out(width, height);
  if (image.empty()) return out;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto [sx, sy] = source_of(x, y);
      const std::uint8_t* from = image.pixel(sx, sy);
      std::uint8_t* to = out.pixel(x, y);
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
  return out;
}

struct Xy {
  std::uint32_t x, y;
};

}  // namespace

base::RgbImage rotate90(const base::RgbImage& image) {
  const std::uint32_t w = image.width(), h = image.height();
  // Clockwise: the left column becomes the top row.
  return rotate_with(image, h, w, [h](std::uint32_t x, std::uint32_t y) { return Xy{y, h - 1 - x}; });
}

base::RgbImage rotate180(const base::RgbImage& image) {
  const std::uint32_t w = image.width(), h = image.height();
  return rotate_with(image, w, h, [w, h](std::uint32_t x, std::uint32_t y) { return Xy{w - 1 - x, h - 1 - y}; });
}

base::RgbImage rotate270(const base::RgbImage& image) {
  const std::uint32_t w = image.width(), h = image.height();
  // Counter-clockwise: the top row becomes the left column.
  return rotate_with(image, h, w, [w](std::uint32_t x, std::uint32_t y) { return Xy{w - 1 - y, x}; });
}

base::RgbImage solid_canvas(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb) {
  base::RgbImage canvas(width, height);
  auto bytes = canvas.bytes();
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    bytes[i] = rgb[0];
    bytes[i + 1] = rgb[1];
    bytes[i + 2] = rgb[2];
  }
  return canvas;
}

void paste(base::RgbImage& canvas, const base::RgbImage& image, std::int64_t x, std::int64_t y) {
  if (canvas.empty() || image.empty()) return;
  const std::int64_t x0 = std::max<std::int64_t>(x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(x + std::int64_t{image.width()}, canvas.width());
  const std::int64_t y1 = std::min<std::int64_t>(y + std::int64_t{image.height()}, canvas.height());
  if (x1 <= x0 || y1 <= y0) return;
  const std::size_t run = static_cast<std::size_t>(x1 - x0) * 3;
  for (std::int64_t row = y0; row < y1; ++row) {
    const std::uint8_t* from = image.pixel(static_cast<std::uint32_t>(x0 - x), static_cast<std::uint32_t>(row - y));
    std::uint8_t* to = canvas.pixel(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(row));
    std::copy_n(from, run, to);
  }
}

base::RgbImage copy_rect(const base::RgbImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                         std::uint32_t height) {
  const std::uint64_t x1 = std::min<std::uint64_t>(std::uint64_t{x} + width, image.width());
  const std::uint64_t y1 = std::min<std::uint64_t>(std::uint64_t{y} + height, image.height());
  if (x >= x1 || y >= y1) return {};
  const auto w = static_cast<std::uint32_t>(x1 - x);
  const auto h = static_cast<std::uint32_t>(y1 - y);
  base::RgbImage out(w, h);
  for (std::uint32_t row = 0; row < h; ++row) {
    std::copy_n(image.pixel(x, y + row), std::size_t{w} * 3, out.pixel(0, row));
  }
  return out;
}

}  // namespace vorn_ocr::utils
