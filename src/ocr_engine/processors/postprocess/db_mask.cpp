#include "ocr_engine/processors/postprocess/db_mask.hpp"

#include "base/numeric.hpp"

namespace vorn_ocr::processors {

utils::GrayImage binarize(const ProbabilityMap& map, float thresh) {
  utils::GrayImage mask{
      base::saturating_int_cast<std::uint32_t>(map.width), base::saturating_int_cast<std::uint32_t>(map.height), {}};
  mask.pixels.resize(map.width * map.height, 0);
  for (std::size_t r = 0; r < map.height; ++r) {
    std::uint8_t* out = mask.pixels.data() + r * map.width;
    for (std::size_t c = 0; c < map.width; ++c) out[c] = map.at(r, c) > thresh ? 255 : 0;
  }
  return mask;
}

}  // namespace vorn_ocr::processors
