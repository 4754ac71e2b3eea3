#pragma once
// Turns a batch of 8-bit RGB images of one size into the 4-D f32 input tensor of a model: each sample
// becomes f32(p) * alpha[c] + beta[c] with alpha = scale / std and beta = -mean / std, computed once at
// construction. Batches of two or more images are normalised on the shared data-parallel pool, one
// task per image, each writing only its own block of the tensor.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/errors.hpp"
#include "ocr_engine/core/ndarray.hpp"
#include "ocr_engine/core/traits/standard.hpp"

namespace vorn_ocr::processors {

// CHW: [N, 3, H, W], one plane per channel. HWC: [N, H, W, 3], pixels interleaved.
enum class TensorLayout : std::uint8_t { CHW, HWC };

class Normalizer {
 public:
  // Absent arguments take the defaults: scale 1/255, mean [0.485, 0.456, 0.406], std [0.229, 0.224,
  // 0.225], layout CHW. Fails with `ConfigError` on a scale or standard deviation at or below 0, or a
  // mean or std that does not have three values.
  [[nodiscard]] static OcrResult<Normalizer> create(std::optional<float> scale = std::nullopt,
                                                    std::optional<std::vector<float>> mean = std::nullopt,
                                                    std::optional<std::vector<float>> std_dev = std::nullopt,
                                                    std::optional<TensorLayout> order = std::nullopt);
  // Scale 2/255, mean 1, std 1: a sample v becomes v * (2/255) - 1.
  [[nodiscard]] static OcrResult<Normalizer> for_recognition();

  // All images must have the size of the first. An empty list gives a [0, 0, 0, 0] tensor.
  [[nodiscard]] OcrResult<core::Array4> normalize_batch(std::vector<core::traits::DynamicImage> images) const;

  [[nodiscard]] const std::array<float, 3>& alpha() const noexcept { return alpha_; }
  [[nodiscard]] const std::array<float, 3>& beta() const noexcept { return beta_; }
  [[nodiscard]] TensorLayout order() const noexcept { return order_; }

 private:
  Normalizer(std::array<float, 3> alpha, std::array<float, 3> beta, TensorLayout order) noexcept
      : alpha_(alpha), beta_(beta), order_(order) {}

  // Fills one image's block of H * W * 3 values.
  void normalize_image(const base::RgbImage& image, float* block) const noexcept;

  std::array<float, 3> alpha_;
  std::array<float, 3> beta_;
  TensorLayout order_;
};

}  // namespace vorn_ocr::processors

namespace vorn_ocr {
using processors::Normalizer;
using processors::TensorLayout;
}  // namespace vorn_ocr
