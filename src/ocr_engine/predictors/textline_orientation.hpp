#pragma once
// Tells whether a cropped text line is upright or upside down.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/config.hpp"
#include "ocr_engine/core/errors.hpp"
#include "ocr_engine/core/inference/ort_infer.hpp"
#include "ocr_engine/core/ndarray.hpp"
#include "ocr_engine/core/traits/standard.hpp"
#include "ocr_engine/predictors/classification.hpp"
#include "ocr_engine/processors/normalization.hpp"

namespace vorn_ocr::predictors {

class TextLineClasPredictor : public StandardPredictor<TextLineClasPredictor> {
 public:
  using Options = NoOptions;
  using Preprocessed = core::Array4;
  using RawOutput = core::Array2;
  using Result = ClassificationResult;

  static constexpr std::array<std::string_view, 2> kLabels{"0", "180"};
  static constexpr std::size_t kDefaultTopk = 2;

  // Loads the model at `model_path` (also the configured path when none is set).
  [[nodiscard]] static OcrResult<TextLineClasPredictor> create(core::TextLineClasPredictorConfig config,
                                                               const std::filesystem::path& model_path);

  // predict (inherited): one model run for the whole list; an empty list runs nothing.

  // Steps of the predictor protocol.
  // Every line resized (Lanczos3) to exactly the input size, center-cropped to it, then normalised.
  [[nodiscard]] OcrResult<core::Array4> preprocess(std::vector<base::RgbImage> images,
                                                   const Options& options = {}) const;
  [[nodiscard]] OcrResult<core::Array2> infer(const core::Array4& input) const;
  [[nodiscard]] OcrResult<ClassificationResult> postprocess(core::Array2 output, const core::Array4& input,
                                                            const BatchData& batch, std::vector<base::RgbImage> images,
                                                            const Options& options = {}) const;
  [[nodiscard]] ClassificationResult empty_result() const { return {}; }

  [[nodiscard]] std::size_t topk() const noexcept { return topk_; }
  // Width, height.
  [[nodiscard]] std::array<std::uint32_t, 2> input_size() const noexcept { return input_size_; }
  [[nodiscard]] const utils::LabelMap& labels() const noexcept { return labels_; }
  [[nodiscard]] const CropOperation& crop() const noexcept { return crop_; }

 private:
  TextLineClasPredictor(core::inference::OrtInfer session, processors::Normalizer normalizer,
                        std::array<std::uint32_t, 2> input_size, CropOperation crop, std::size_t topk);

  core::inference::OrtInfer session_;
  processors::Normalizer normalizer_;
  std::array<std::uint32_t, 2> input_size_;
  CropOperation crop_;
  std::size_t topk_;
  utils::LabelMap labels_;
};

}  // namespace vorn_ocr::predictors
