#pragma once
// The text detector: whole images resized by the detection limits, one model run per batch, DB
// post-processing of the probability maps into text polygons in each image's own pixels.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/config.hpp"
#include "ocr_engine/core/errors.hpp"
#include "ocr_engine/core/inference/ort_infer.hpp"
#include "ocr_engine/core/ndarray.hpp"
#include "ocr_engine/core/traits/standard.hpp"
#include "ocr_engine/processors/geometry_types.hpp"
#include "ocr_engine/processors/normalization.hpp"
#include "ocr_engine/processors/postprocess/db.hpp"
#include "ocr_engine/processors/resize/detection.hpp"

namespace vorn_ocr::predictors {

using core::traits::SharedString;

// The detector's resolved options (limit_side_len, limit_type and max_side_limit always set), and
// the per-call override, where any subset of fields may be set.
struct TextDetOptions {
  std::optional<std::uint32_t> limit_side_len;
  std::optional<float> thresh;
  std::optional<float> box_thresh;
  std::optional<float> unclip_ratio;
  std::optional<std::uint32_t> max_side_limit;
  std::optional<LimitType> limit_type;
  friend bool operator==(const TextDetOptions&, const TextDetOptions&) = default;
};

struct TextDetResult {
  std::vector<SharedString> input_names;
  std::vector<std::size_t> indices;
  // The images as passed to predict, not the resized ones.
  std::vector<base::SharedRgbImage> input_images;
  // Per image: its text polygons (four corners each, top-left first, clockwise) and their scores.
  std::vector<std::vector<BoundingBox>> boxes;
  std::vector<std::vector<float>> scores;
};

// Fixed defaults of the post-processing thresholds on the detector's path.
inline constexpr float kDefaultDetThresh = 0.3f;
inline constexpr float kDefaultDetBoxThresh = 0.6f;
inline constexpr float kDefaultDetUnclipRatio = 1.5f;

// Checks, in order: the common settings, thresh and box_thresh in [0, 1], unclip_ratio above 0,
// max_side_limit and limit_side_len not 0, input_shape without a 0. The first failure is returned.
[[nodiscard]] std::expected<void, ConfigValidationError> validate(const TextDetPredictorConfig& config);

class TDPreprocessor {
 public:
  struct Output {
    std::vector<processors::ShapeRecord> shapes;
    core::Array4 tensor;
  };

  TDPreprocessor(processors::Normalizer normalizer, processors::DetectionResize resize, TextDetOptions options)
      : normalizer_(std::move(normalizer)), resize_(std::move(resize)), options_(options) {}

  // Resizes by the effective limits (the override's where set), then normalises into [N, 3, H, W].
  // Images that resize to different sizes fail with the `ModelInference` error of "TextDetection".
  [[nodiscard]] OcrResult<Output> process(std::vector<base::RgbImage> images,
                                          const std::optional<TextDetOptions>& override_options) const;

  [[nodiscard]] const processors::DetectionResize& resize() const noexcept { return resize_; }

 private:
  processors::Normalizer normalizer_;
  processors::DetectionResize resize_;
  TextDetOptions options_;
};

// What the detection stage needs of a detector; lets stage failures be tested without a model.
class TextDetector {
 public:
  virtual ~TextDetector() = default;
  [[nodiscard]] virtual OcrResult<TextDetResult> detect(std::vector<base::RgbImage> images) const = 0;
};

class TextDetPredictor final : public TextDetector, public core::traits::StandardPredictor<TextDetPredictor> {
 public:
  using Options = std::optional<TextDetOptions>;
  using Preprocessed = TDPreprocessor::Output;
  using RawOutput = core::Array4;
  using Result = TextDetResult;

  // Fills in the model path when unset, validates, resolves the limits (960 / Max for the known
  // PP-OCR detection model names, else 736 / Min; max side 4000), builds the normaliser with its
  // defaults and loads the model with input "x".
  [[nodiscard]] static OcrResult<TextDetPredictor> create(TextDetPredictorConfig config,
                                                          const std::filesystem::path& model_path);

  [[nodiscard]] OcrResult<TextDetResult> detect(std::vector<base::RgbImage> images) const override {
    return predict(std::move(images));
  }

  [[nodiscard]] OcrResult<Preprocessed> preprocess(std::vector<base::RgbImage> images, const Options& options) const {
    return preprocessor_.process(std::move(images), options);
  }
  [[nodiscard]] OcrResult<core::Array4> infer(const Preprocessed& input) const { return infer_.infer_4d(input.tensor); }
  // Thresholds from the override, else the detector's options, else 0.3 / 0.6 / 1.5. Fails only when
  // the output holds fewer probability maps than images.
  [[nodiscard]] OcrResult<TextDetResult> postprocess(core::Array4 output, const Preprocessed& input,
                                                     const core::traits::BatchData& batch,
                                                     std::vector<base::RgbImage> images, const Options& options) const;
  [[nodiscard]] TextDetResult empty_result() const { return {}; }

  [[nodiscard]] const TextDetOptions& options() const noexcept { return options_; }
  [[nodiscard]] const TDPreprocessor& preprocessor() const noexcept { return preprocessor_; }
  [[nodiscard]] const processors::DBPostProcess& db_postprocess() const noexcept { return db_; }
  [[nodiscard]] const OrtInfer& inference() const noexcept { return infer_; }

 private:
  TextDetPredictor(TDPreprocessor preprocessor, OrtInfer infer, processors::DBPostProcess db, TextDetOptions options)
      : preprocessor_(std::move(preprocessor)), infer_(std::move(infer)), db_(db), options_(options) {}

  TDPreprocessor preprocessor_;
  OrtInfer infer_;
  processors::DBPostProcess db_;
  TextDetOptions options_;
};

}  // namespace vorn_ocr::predictors

namespace vorn_ocr {
using predictors::TDPreprocessor;
using predictors::TextDetector;
using predictors::TextDetOptions;
using predictors::TextDetPredictor;
using predictors::TextDetResult;
}  // namespace vorn_ocr
