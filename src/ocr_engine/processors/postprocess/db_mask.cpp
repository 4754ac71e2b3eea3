#include "ocr_engine/processors/postprocess/db_mask.hpp"

#include "base/numeric.hpp"

namespace vorn_ocr::processors {

utils::GrayImage binarize(const ProbabilityMap& map, float thresh) {
  utils::GrayImage mask{
      base::saturating_int_cast<std::uint32_t>(map.width), base::saturating_int_cast<std::uint32_t>(map.height), {}};
  mask.pixels.resize(map.width * map.height, 0);
  // Plain pointers: writes through a byte pointer could alias the map's fields, which would keep the
  // compiler from vectorising the loop.
  const float* __restrict values = map.data;
  std::uint8_t* __restrict bits = mask.pixels.data();
  const std::size_t width = map.width, stride = map.row_stride;
  for (std::size_t r = 0; r < map.height; ++r) {
    const float* __restrict in = values + r * stride;
    std::uint8_t* __restrict out = bits + r * width;
    for (std::size_t c = 0; c < width; ++c) out[c] = in[c] > thresh ? 255 : 0;
  }
  return mask;
}

}  // namespace vorn_ocr::processors
