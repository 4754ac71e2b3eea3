/*
 * Converts equally sized 8-bit RGB images into one float tensor by scaling and shifting each
 * channel. `create` checks the parameters and folds them into one factor and one offset per
 * channel, so `normalize_image` needs no division per pixel. `normalize_batch` checks the sizes,
 * allocates the tensor and gives each image its own consecutive block, on the calling thread for a
 * single image and on the thread pool for more. A Normalizer's methods do not change it after
 * construction, so the pool's tasks read it without locking.
 */
#include "ocr_engine/processors/normalization.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <exception>
#include <string>

#include "base/format.hpp"

namespace vorn_ocr::processors {

using core::Array4;
using core::VORNOCRError;

// Each absent argument is defaulted on its own, while a vector that is present but empty is not
// replaced and fails the size check. The first failing check decides the error.
OcrResult<Normalizer> Normalizer::create(std::optional<float> scale, std::optional<std::vector<float>> mean,
                                         std::optional<std::vector<float>> std_dev, std::optional<TensorLayout> order) {
  const float s = scale.value_or(1.0f / 255.0f);
  const std::vector<float> m = mean.value_or(std::vector<float>{0.485f, 0.456f, 0.406f});
  const std::vector<float> d = std_dev.value_or(std::vector<float>{0.229f, 0.224f, 0.225f});

  // Ordered comparisons: a NaN scale or deviation passes, as the checks are written.
  if (s <= 0.0f) return std::unexpected(VORNOCRError::config_error("Scale must be greater than 0"));
  // Both size checks must come before the loops below, which index three elements without testing.
  if (m.size() != 3) return std::unexpected(VORNOCRError::config_error("Mean must have exactly 3 elements for RGB"));
  if (d.size() != 3) return std::unexpected(VORNOCRError::config_error("Std must have exactly 3 elements for RGB"));
  for (std::size_t c = 0; c < 3; ++c) {
    if (d[c] <= 0.0f) {
      return std::unexpected(VORNOCRError::config_error(
          base::format("Standard deviation at index {} must be greater than 0, got {}", c, d[c])));
    }
  }

  std::array<float, 3> alpha{};
  std::array<float, 3> beta{};
  for (std::size_t c = 0; c < 3; ++c) {
    // (p * s - m) / d is rearranged to p * (s / d) + (-m / d). With the defaults, channel 0 gets
    // alpha of about 0.0171 and beta of about -2.118, so a sample of 255 becomes about 2.249.
    alpha[c] = s / d[c];
    beta[c] = -m[c] / d[c];
  }
  return Normalizer(alpha, beta, order.value_or(TensorLayout::CHW));
}

// Maps the byte range onto about -1 to 1: 0 becomes -1 and 255 becomes 1 up to rounding.
OcrResult<Normalizer> Normalizer::for_recognition() {
  return create(2.0f / 255.0f, std::vector<float>{1.0f, 1.0f, 1.0f}, std::vector<float>{1.0f, 1.0f, 1.0f},
                TensorLayout::CHW);
}

// `block` must have room for width * height * 3 floats; nothing here checks it. Being noexcept, it
// cannot throw out of a pool task.
void Normalizer::normalize_image(const base::RgbImage& image, float* block) const noexcept {
  const std::size_t pixels = std::size_t{image.width()} * image.height();
  const std::uint8_t* src = image.bytes().data();
  // One multiplication and one addition, each rounded to f32: the build never fuses them
  // (-ffp-contract=off), so results match to the last bit.
  if (order_ == TensorLayout::CHW) {
    // Separates the interleaved source into planes: two pixels r0 g0 b0 r1 g1 b1 are written as r0
    // r1 g0 g1 b0 b1.
    for (std::size_t c = 0; c < 3; ++c) {
      float* plane = block + c * pixels;
      const float a = alpha_[c];
      const float b = beta_[c];
      for (std::size_t i = 0; i < pixels; ++i) {
        const float scaled = static_cast<float>(src[i * 3 + c]) * a;
        plane[i] = scaled + b;
      }
    }
  } else {
    // The source order is already the target order, so one running index serves both, and its
    // remainder by 3 selects the channel.
    for (std::size_t i = 0; i < pixels * 3; ++i) {
      const std::size_t c = i % 3;
      const float scaled = static_cast<float>(src[i]) * alpha_[c];
      block[i] = scaled + beta_[c];
    }
  }
}

OcrResult<Array4> Normalizer::normalize_batch(std::vector<core::traits::DynamicImage> images) const {
  // Must come first, because the code below reads `images.front()`.
  if (images.empty()) return Array4::zeros({0, 0, 0, 0}).value();

  // Images already hold 8-bit RGB, so there is nothing to convert.
  const std::uint32_t width = images.front().width();
  const std::uint32_t height = images.front().height();
  // Equal sizes are what make the fixed offset i * block valid for every image, so a mismatch is
  // refused before anything is allocated.
  for (std::size_t i = 1; i < images.size(); ++i) {
    if (images[i].width() != width || images[i].height() != height) {
      return std::unexpected(VORNOCRError::invalid_input(
          base::format("All images in batch must have the same dimensions. Image 0: {}x{}, Image {}: {}x{}", width,
                       height, i, images[i].width(), images[i].height())));
    }
  }

  const std::size_t n = images.size();
  const bool chw = order_ == TensorLayout::CHW;
  const core::Shape<4> shape = chw ? core::Shape<4>{n, 3, height, width} : core::Shape<4>{n, height, width, 3};
  auto tensor = Array4::zeros(shape);
  if (!tensor) {
    return std::unexpected(VORNOCRError::tensor_operation_from_shape_error(
        "unknown", {}, {},
        chw ? "Failed to create batch normalization tensor in CHW format"
            : "Failed to create batch normalization tensor in HWC format",
        std::move(tensor).error()));
  }

  // Widened before multiplying, so the product is not computed in 32 bits. The n blocks fill the
  // tensor exactly, overwriting all the initial zeros.
  const std::size_t block = std::size_t{width} * height * 3;
  float* out = tensor->data_mut().data();
  // A single image gains nothing from the pool, so it is handled here without creating tasks.
  if (n == 1) {
    normalize_image(images.front(), out);
    return std::move(*tensor);
  }
  try {
    // Grain size 1 lets the pool split down to single images, but a range may hold several, hence
    // the inner loop. With 2 by 1 images a block is 6 floats, so image 2 starts at offset 12. The
    // call waits for all tasks, so the captured references stay valid.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) normalize_image(images[i], out + i * block);
    });
  } catch (const std::exception& e) {
    // The pool could not take the work (out of memory for its tasks).
    return std::unexpected(VORNOCRError::Processing{ProcessingKind::Normalization,
                                                    "Failed to normalise the batch on the thread pool",
                                                    core::ErrorBox(SimpleError(e.what()))});
  }
  return std::move(*tensor);
}

}  // namespace vorn_ocr::processors
