/*
 * Traces the borders of foreground regions in a single-channel image and, separately, grows bright
 * areas by one pixel. For tracing, the image is copied into a framed label buffer; a raster scan
 * looks there for border starts, and each walk along a border marks its pixels, which decides
 * where later borders may start. Both public functions check the buffer size first, because the
 * loops index raw pointers without bounds checks. Dilation shares none of this state and builds
 * its result in two passes.
 */
#include "ocr_engine/utils/contours.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/rgb_image.hpp"

namespace vorn_ocr::utils {
namespace {

// Neighbour directions; a higher index turns counter-clockwise on the screen.
//   3 2 1
//   4 . 0
//   5 6 7
constexpr std::array<int, 8> kDr = {0, -1, -1, -1, 0, 1, 1, 1};
constexpr std::array<int, 8> kDc = {1, 1, 0, -1, -1, -1, 0, 1};

// Labels: 0 is background, 1 is foreground that no border has marked, and n or -n is a pixel
// marked by border n, negative once a walk found background on its right. `run` overwrites them,
// so an instance serves one run, with the height it was built from.
class BorderFollower {
 public:
  explicit BorderFollower(const GrayImage& image)
      : width_(std::size_t{image.width}),
        stride_(std::size_t{image.width} + 2),
        labels_(stride_ * (std::size_t{image.height} + 2), 0) {
    // A frame of background around the image, so that no neighbour lookup leaves the buffer.
    for (std::size_t r = 0; r < image.height; ++r) {
      const std::uint8_t* row = image.pixels.data() + r * width_;
      std::int32_t* out = labels_.data() + (r + 1) * stride_ + 1;
      for (std::size_t c = 0; c < width_; ++c) out[c] = row[c] != 0 ? 1 : 0;
    }
    // With width 4 the stride is 6, so direction 1 (up and right) becomes -6 + 1 = -5.
    for (std::size_t d = 0; d < 8; ++d) {
      offsets_[d] = static_cast<std::ptrdiff_t>(kDr[d]) * static_cast<std::ptrdiff_t>(stride_) + kDc[d];
    }
  }

  std::vector<Contour> run(std::size_t height) {
    std::vector<Contour> contours;
    std::int32_t nbd = 1;
    for (std::size_t r = 1; r <= height; ++r) {
      for (std::size_t c = 1; c <= width_; ++c) {
        const std::size_t at = r * stride_ + c;
        const std::int32_t v = labels_[at];
        if (v == 0) continue;
        int from = -1;
        // A negative label fails both tests, so a right-hand edge already walked starts no second
        // border; a positive label can still start a hole.
        if (v == 1 && labels_[at - 1] == 0) {
          from = 4;  // outer border: entered from the background on the left
        } else if (v >= 1 && labels_[at + 1] == 0) {
          from = 0;  // hole border: background on the right
        }
        if (from < 0) continue;
        // Raised before use: borders count from 2 and stay distinct from the 1 of unmarked
        // foreground.
        ++nbd;
        contours.push_back(follow(at, from, nbd));
      }
    }
    return contours;
  }

 private:
  [[nodiscard]] PixelPoint point_of(std::size_t at) const {
    return {static_cast<std::int32_t>(at % stride_) - 1, static_cast<std::int32_t>(at / stride_) - 1};
  }
  [[nodiscard]] std::size_t step(std::size_t at, int dir) const {
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + offsets_[static_cast<std::size_t>(dir)]);
  }

  Contour follow(std::size_t start, int from, std::int32_t nbd) {
    Contour contour;
    // Clockwise from the background neighbour, the first foreground neighbour.
    int first_dir = -1;
    for (int k = 0; k < 8; ++k) {
      const int d = (from - k + 8) % 8;
      if (labels_[step(start, d)] != 0) {
        first_dir = d;
        break;
      }
    }
    if (first_dir < 0) {
      labels_[start] = -nbd;
      contour.push_back(point_of(start));
      return contour;
    }
    const std::size_t first = step(start, first_dir);
    std::size_t current = start;
    int back_dir = first_dir;  // direction from `current` to the previous border pixel
    for (;;) {
      contour.push_back(point_of(current));
      // Counter-clockwise from the previous pixel, the next foreground neighbour.
      bool right_is_background = false;
      int next_dir = back_dir;
      // k = 8 comes back to the previous pixel, which is foreground, so a next pixel is always
      // found; at the tip of a thin line the walk turns back this way.
      for (int k = 1; k <= 8; ++k) {
        const int d = (back_dir + k) % 8;
        if (labels_[step(current, d)] != 0) {
          next_dir = d;
          break;
        }
        if (d == 0) right_is_background = true;
      }
      if (right_is_background) {
        labels_[current] = -nbd;
      } else if (labels_[current] == 1) {
        labels_[current] = nbd;
      }
      const std::size_t next = step(current, next_dir);
      // A walk may cross its start more than once where thin strokes meet, so it ends only when it
      // re-enters the start from `first`. Two pixels A and B side by side give A, B, then stop.
      if (next == start && current == first) break;
      back_dir = (next_dir + 4) % 8;
      current = next;
    }
    return contour;
  }

  std::size_t width_;
  std::size_t stride_;
  // Sized from `stride_`, so it must stay declared after it.
  std::vector<std::int32_t> labels_;
  std::array<std::ptrdiff_t, 8> offsets_{};
};

bool well_formed(const GrayImage& image) {
  const auto size = base::checked_buffer_size(image.width, image.height, 1);
  return size && *size == image.pixels.size();
}

}  // namespace

std::vector<Contour> find_contours(const GrayImage& image) {
  if (!well_formed(image) || image.width == 0 || image.height == 0) return {};
  BorderFollower follower(image);
  return follower.run(image.height);
}

GrayImage dilate_3x3(const GrayImage& image) {
  if (!well_formed(image) || image.width == 0 || image.height == 0) return image;
  const std::size_t w = image.width, h = image.height;
  // Separable: the maximum over a 3 x 3 square is the row maximum of the column maxima.
  std::vector<std::uint8_t> rows(image.pixels.size());
  for (std::size_t r = 0; r < h; ++r) {
    const std::uint8_t* in = image.pixels.data() + r * w;
    std::uint8_t* out = rows.data() + r * w;
    for (std::size_t c = 0; c < w; ++c) {
      std::uint8_t m = in[c];
      if (c > 0) m = std::max(m, in[c - 1]);
      if (c + 1 < w) m = std::max(m, in[c + 1]);
      out[c] = m;
    }
  }
  GrayImage out{image.width, image.height, std::vector<std::uint8_t>(image.pixels.size())};
  for (std::size_t r = 0; r < h; ++r) {
    const std::uint8_t* mid = rows.data() + r * w;
    // At the top and bottom edges the row stands in for its missing neighbour, which leaves the
    // maximum unchanged.
    const std::uint8_t* up = r > 0 ? mid - w : mid;
    const std::uint8_t* down = r + 1 < h ? mid + w : mid;
    std::uint8_t* dst = out.pixels.data() + r * w;
    for (std::size_t c = 0; c < w; ++c) dst[c] = std::max({up[c], mid[c], down[c]});
  }
  return out;
}

}  // namespace vorn_ocr::utils
