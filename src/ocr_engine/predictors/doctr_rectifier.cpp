/*
 * Runs an image-to-image model that flattens pages and returns each batch's originals together
 * with the rectified versions. Creation validates the settings before it builds the normalizer and
 * the session. A prediction then normalizes the images at their own size, runs the model to get a
 * four-dimensional output, and decodes that output back into images. An error at any step ends the
 * call and is passed to the caller.
 */
#include "ocr_engine/predictors/doctr_rectifier.hpp"

#include "base/expected.hpp"
#include "base/format.hpp"

namespace vorn_ocr::predictors {

std::expected<void, ConfigValidationError> validate_rectifier_config(
    const core::DoctrRectifierPredictorConfig& config) {
  if (auto common = config.common.validate(); !common) return common;
  // The shape is optional, and without it only the common settings are checked.
  if (!config.rec_image_shape) return {};
  const auto& shape = *config.rec_image_shape;
  // Zeros are looked for in all three dimensions before the upper limit, so {0, 4096, 3} is
  // reported as a zero dimension and not as too large.
  if (shape[0] == 0 || shape[1] == 0 || shape[2] == 0) {
    return std::unexpected(ConfigValidationError::InvalidConfig{base::format(
        "Recognition image shape dimensions must be greater than 0, got [{}, {}, {}]", shape[0], shape[1], shape[2])});
  }
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // The limit itself is allowed: {3, 2048, 4096} passes index 1 and fails at index 2, which the
    // message names with its value.
    if (shape[i] > DoctrRectifierPredictor::kMaxImageShapeDim) {
      return std::unexpected(ConfigValidationError::ResourceLimitExceeded{
          base::format("Recognition image shape dimension {} ({}) exceeds maximum allowed size {}", i, shape[i],
                       DoctrRectifierPredictor::kMaxImageShapeDim)});
    }
  }
  return {};
}

OcrResult<DoctrRectifierPredictor> DoctrRectifierPredictor::create(core::DoctrRectifierPredictorConfig config,
                                                                   const std::filesystem::path& model_path) {
  if (!config.common.model_path) config.common.model_path = model_path;
  if (auto valid = validate_rectifier_config(config); !valid) {
    return std::unexpected(VORNOCRError::from_validation(valid.error()));
  }
  // Mean 0 and deviation 1 leave only the scaling, so a pixel value of 255 becomes 1.0 and 0 stays
  // 0.
  auto normalizer =
      TRY(processors::Normalizer::create(1.0f / 255.0f, std::vector<float>{0.0f, 0.0f, 0.0f},
                                         std::vector<float>{1.0f, 1.0f, 1.0f}, processors::TensorLayout::CHW));
  // Looks the input name up among several candidates, unlike the classifiers' session, which takes
  // the default name.
  auto session = TRY(core::inference::OrtInfer::create_with_input_names(config.common, model_path));
  return DoctrRectifierPredictor(std::move(session), std::move(normalizer));
}

OcrResult<core::Array4> DoctrRectifierPredictor::preprocess(std::vector<base::RgbImage> images,
                                                            const Options& /*options*/) const {
  return normalizer_.normalize_batch(core::traits::images_to_dynamic(std::move(images)));
}

OcrResult<core::Array4> DoctrRectifierPredictor::infer(const core::Array4& input) const {
  return session_.infer_4d(input);
}

OcrResult<RectifierResult> DoctrRectifierPredictor::postprocess(core::Array4 output, const core::Array4& /*input*/,
                                                                const BatchData& batch,
                                                                std::vector<base::RgbImage> images,
                                                                const Options& /*options*/) const {
  // Works on a view of `output`, which this function owns, so the tensor stays alive until
  // decoding has finished.
  auto rectified = postprocessor_.process(output.view());
  if (!rectified) {
    return std::unexpected(
        VORNOCRError::config_error(base::format("DocTr post-processing failed: {}", rectified.error())));
  }
  RectifierResult result;
  result.input_names = batch.input_names;
  result.indices = batch.indices;
  result.input_images = core::traits::images_to_shared(std::move(images));
  result.rectified_images = core::traits::images_to_shared(std::move(*rectified));
  return result;
}

}  // namespace vorn_ocr::predictors
