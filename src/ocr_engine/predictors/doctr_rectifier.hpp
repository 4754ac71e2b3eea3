#pragma once
// Straightens a photographed or warped page with a model that maps an RGB image to an RGB image.
#include <expected>
#include <filesystem>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/config.hpp"
#include "ocr_engine/core/errors.hpp"
#include "ocr_engine/core/inference/ort_infer.hpp"
#include "ocr_engine/core/ndarray.hpp"
#include "ocr_engine/core/traits/standard.hpp"
#include "ocr_engine/processors/normalization.hpp"
#include "ocr_engine/processors/postprocess/doctr.hpp"

namespace vorn_ocr::predictors {

struct RectifierResult {
  std::vector<SharedString> input_names;
  std::vector<std::size_t> indices;
  std::vector<base::SharedRgbImage> input_images;
  // One per entry of the output's batch axis, at the output's size.
  std::vector<base::SharedRgbImage> rectified_images;
};

// The common model settings, then `rec_image_shape` when present: no zero, nothing above 2048.
[[nodiscard]] std::expected<void, ConfigValidationError> validate_rectifier_config(
    const core::DoctrRectifierPredictorConfig& config);

class DoctrRectifierPredictor : public StandardPredictor<DoctrRectifierPredictor> {
 public:
  using Options = NoOptions;
  using Preprocessed = core::Array4;
  using RawOutput = core::Array4;
  using Result = RectifierResult;

  static constexpr std::size_t kMaxImageShapeDim = 2048;

  // Loads the model at `model_path` (also the configured path when none is set); the input name is
  // the first of "x", "input", "images", "data", "image" that the model has.
  [[nodiscard]] static OcrResult<DoctrRectifierPredictor> create(core::DoctrRectifierPredictorConfig config,
                                                                 const std::filesystem::path& model_path);

  // predict (inherited): one model run for the whole list; the images must share one size. An
  // empty list runs nothing.

  // Steps of the predictor protocol. No resize: values are pixel / 255.
  [[nodiscard]] OcrResult<core::Array4> preprocess(std::vector<base::RgbImage> images,
                                                   const Options& options = {}) const;
  [[nodiscard]] OcrResult<core::Array4> infer(const core::Array4& input) const;
  [[nodiscard]] OcrResult<RectifierResult> postprocess(core::Array4 output, const core::Array4& input,
                                                       const BatchData& batch, std::vector<base::RgbImage> images,
                                                       const Options& options = {}) const;
  [[nodiscard]] RectifierResult empty_result() const { return {}; }

  [[nodiscard]] const core::inference::OrtInfer& session() const noexcept { return session_; }

 private:
  DoctrRectifierPredictor(core::inference::OrtInfer session, processors::Normalizer normalizer)
      : session_(std::move(session)), normalizer_(std::move(normalizer)) {}

  core::inference::OrtInfer session_;
  processors::Normalizer normalizer_;
  processors::DocTrPostProcess postprocessor_;
};

}  // namespace vorn_ocr::predictors
