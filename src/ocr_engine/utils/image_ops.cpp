#include "ocr_engine/utils/image_ops.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <vector>

#include "base/numeric.hpp"

namespace vorn_ocr::utils {
namespace {

// From this many target pixels on, rows are resampled on the thread pool.
constexpr std::uint64_t kParallelPixels = 256 * 256;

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

// Four float lanes (GCC vector extension): R, G, B and one lane that is dropped. Each lane is one
// multiply and one add per tap, exactly as a scalar loop would compute it.
using Lanes = float __attribute__((vector_size(16)));
using IntLanes = std::int32_t __attribute__((vector_size(16)));

// Rounds halves away from zero and clamps to a byte; not-a-number gives 0. Exact for every float:
// after clamping to [0, 255] the fraction left by truncation is computed without rounding.
IntLanes to_bytes(Lanes value) {
  const Lanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Lanes top = {255.0f, 255.0f, 255.0f, 255.0f};
  const Lanes half = {0.5f, 0.5f, 0.5f, 0.5f};
  Lanes clamped = value > zero ? value : zero;
  clamped = clamped < top ? clamped : top;
  const IntLanes whole = __builtin_convertvector(clamped, IntLanes);
  const Lanes fraction = clamped - __builtin_convertvector(whole, Lanes);
  return whole - (fraction >= half);  // a true comparison is -1
}

// The two inner loops carry nearly all of the resampler's work; on processors with AVX2 they run in
// a second, wider build of the same code. The arithmetic is the same operation by operation
// (-ffp-contract=off keeps multiplies and adds apart), so the results are too.
// The vertical pass of one output row: row[c] = 0 + w0 * in0[c] + w1 * in1[c] + ..., taps in order.
// Columns go in blocks whose sums stay in registers across all taps, instead of a trip through
// memory per tap.
[[gnu::target_clones("avx2", "default")]]
void vertical_pass(float* __restrict row, const std::uint8_t* __restrict first_row, std::size_t row_bytes,
                   std::size_t count, const float* __restrict weights, std::size_t taps) {
  constexpr std::size_t kBlock = 32;
  std::size_t c0 = 0;
  for (; c0 + kBlock <= count; c0 += kBlock) {
    float acc[kBlock] = {};
    const std::uint8_t* in = first_row + c0;
    for (std::size_t k = 0; k < taps; ++k, in += row_bytes) {
      const float w = weights[k];
      for (std::size_t j = 0; j < kBlock; ++j) acc[j] += w * static_cast<float>(in[j]);
    }
    for (std::size_t j = 0; j < kBlock; ++j) row[c0 + j] = acc[j];
  }
  for (std::size_t c = c0; c < count; ++c) {
    float acc = 0.0f;
    const std::uint8_t* in = first_row + c;
    for (std::size_t k = 0; k < taps; ++k, in += row_bytes) acc += weights[k] * static_cast<float>(*in);
    row[c] = acc;
  }
}

[[gnu::target_clones("avx2", "default")]]
void resample_row(const float* __restrict row, std::uint8_t* __restrict out, std::uint32_t width, const Taps& cols) {
  for (std::uint32_t x = 0; x < width; ++x) {
    Lanes acc = {0.0f, 0.0f, 0.0f, 0.0f};
    const std::size_t begin = cols.offset[x];
    const std::size_t end = cols.offset[x + 1];
    const float* px = row + cols.first[x] * 3;
    for (std::size_t k = begin; k < end; ++k, px += 3) {
      Lanes v;
      std::memcpy(&v, px, sizeof v);
      acc += cols.weights[k] * v;
    }
    const IntLanes bytes = to_bytes(acc);
    out[std::size_t{x} * 3 + 0] = static_cast<std::uint8_t>(bytes[0]);
    out[std::size_t{x} * 3 + 1] = static_cast<std::uint8_t>(bytes[1]);
    out[std::size_t{x} * 3 + 2] = static_cast<std::uint8_t>(bytes[2]);
  }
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

  // Per output row: the vertical pass into one float row (src_w wide), then the horizontal pass of
  // that row into bytes. The intermediate stays in float so that only the final value is rounded.
  const std::size_t src_row = source.row_bytes();
  const std::uint8_t* src = source.bytes().data();
  std::uint8_t* dst = target.bytes().data();
  const std::size_t dst_row = target.row_bytes();
  const auto rows_from_to = [&](std::size_t first, std::size_t last) {
    // One spare float at the end: the horizontal pass reads four lanes per pixel and drops the fourth.
    std::vector<float> mid(src_row + 1);
    for (std::size_t y = first; y < last; ++y) {
      float* __restrict row = mid.data();
      const std::size_t row_begin = rows.offset[y];
      vertical_pass(row, src + rows.first[y] * src_row, src_row, src_row, rows.weights.data() + row_begin,
                    rows.offset[y + 1] - row_begin);
      resample_row(row, dst + y * dst_row, width, cols);
    }
  };
  // Rows are independent, so large images split them over the thread pool; every row is computed
  // the same way wherever it runs.
  const std::uint64_t work = std::uint64_t{width} * height;
  if (work >= kParallelPixels) {
    try {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, height, 16),
                        [&](const tbb::blocked_range<std::size_t>& r) { rows_from_to(r.begin(), r.end()); });
      return target;
    } catch (...) {
      // The pool could not take the work (out of memory): do it here.
    }
  }
  rows_from_to(0, height);
  return target;
}

namespace {

// Builds a rotated image: `source_of` maps a target pixel (x, y) to its source pixel.
template <class SourceOf>
base::RgbImage rotate_with(const base::RgbImage& image, std::uint32_t width, std::uint32_t height, SourceOf source_of) {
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
