#pragma once
// The text recogniser: line images scaled to the model height, one model run per batch, greedy CTC
// decoding into one text and score per image.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/config.hpp"
#include "ocr_engine/core/errors.hpp"
#include "ocr_engine/core/inference/ort_infer.hpp"
#include "ocr_engine/core/ndarray.hpp"
#include "ocr_engine/core/traits/standard.hpp"
#include "ocr_engine/processors/normalization.hpp"
#include "ocr_engine/processors/decode.hpp"
#include "ocr_engine/processors/resize/ocr.hpp"

namespace vorn_ocr::predictors {

using core::traits::SharedString;

struct TextRecResult {
  std::vector<SharedString> input_names;
  std::vector<std::size_t> indices;
  // The images as passed to predict, not the resized ones.
  std::vector<base::SharedRgbImage> input_images;
  // One entry per row of the model output (normally one per image).
  std::vector<SharedString> texts;
  std::vector<float> scores;
};

// What the recognition stage needs of a recogniser; lets failure paths be tested without a model.
class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  [[nodiscard]] virtual OcrResult<TextRecResult> predict(std::vector<base::RgbImage> images) const = 0;
  // How many `predict` calls can run at once without waiting for each other.
  [[nodiscard]] virtual std::size_t concurrent_runs() const { return 1; }
  // The widest line image of this height read at its own scale; wider ones would be squeezed.
  [[nodiscard]] virtual std::uint32_t widest_unsqueezed(std::uint32_t /*height*/) const {
    return std::numeric_limits<std::uint32_t>::max();
  }
  // The widest line image of this height read in one run; the recognition stage reads wider ones in
  // pieces.
  [[nodiscard]] virtual std::uint32_t widest_piece(std::uint32_t height) const { return widest_unsqueezed(height); }
};

class TextRecPredictor final : public TextRecognizer, public core::traits::StandardPredictor<TextRecPredictor> {
 public:
  using Options = core::traits::NoOptions;
  using Preprocessed = core::Array4;
  using RawOutput = core::Array3;
  using Result = TextRecResult;

  [[nodiscard]] static OcrResult<TextRecPredictor> create(TextRecPredictorConfig config,
                                                          const std::filesystem::path& model_path);

  // Names the images, preprocesses a copy, runs the model once and decodes. No images: an empty
  // result without a model run.
  [[nodiscard]] OcrResult<TextRecResult> predict(std::vector<base::RgbImage> images) const override;
  // One run per model session.
  [[nodiscard]] std::size_t concurrent_runs() const override { return infer_.session_count(); }
  [[nodiscard]] std::uint32_t widest_unsqueezed(std::uint32_t height) const override {
    return resize_.widest_unsqueezed(height);
  }
  // Lines of up to kWidestPieceInput pixels at the model's height. A run's working memory grows with
  // its input's width: eight runs at once of inputs up to 3200 wide peaked about 35 MB higher on a
  // 1920x1080 document page, and the page read about 10 % slower, its widest lines running last alone.
  static constexpr std::uint32_t kWidestPieceInput = 1600;
  [[nodiscard]] std::uint32_t widest_piece(std::uint32_t height) const override {
    return processors::OcrResize(resize_.target_shape(), kWidestPieceInput).widest_unsqueezed(height);
  }

  // Resize to the model height, then normalise into [N, 3, H, W]; fails when the resized images
  // differ in size.
  [[nodiscard]] OcrResult<core::Array4> preprocess(std::vector<base::RgbImage> images, const Options& = {}) const;
  [[nodiscard]] OcrResult<core::Array3> infer(const core::Array4& input) const;
  // Never fails.
  [[nodiscard]] OcrResult<TextRecResult> postprocess(core::Array3 output, const core::Array4& input,
                                                     const core::traits::BatchData& batch,
                                                     std::vector<base::RgbImage> images, const Options& = {}) const;
  [[nodiscard]] TextRecResult empty_result() const { return {}; }

  [[nodiscard]] const processors::OcrResize& resize() const noexcept { return resize_; }
  [[nodiscard]] const processors::CTCDecoder& decoder() const noexcept { return decoder_; }
  [[nodiscard]] const OrtInfer& inference() const noexcept { return infer_; }

 private:
  TextRecPredictor(processors::OcrResize resize, processors::Normalizer normalizer, OrtInfer infer,
                   processors::CTCDecoder decoder)
      : resize_(resize), normalizer_(std::move(normalizer)), infer_(std::move(infer)), decoder_(std::move(decoder)) {}

  processors::OcrResize resize_;
  processors::Normalizer normalizer_;
  OrtInfer infer_;
  processors::CTCDecoder decoder_;
};

}  // namespace vorn_ocr::predictors

namespace vorn_ocr {
using predictors::TextRecognizer;
using predictors::TextRecPredictor;
using predictors::TextRecResult;
}  // namespace vorn_ocr
