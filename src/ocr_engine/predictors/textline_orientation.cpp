/*
 * Classifies text line images by orientation, with the labels "0" and "180". create validates the
 * settings and builds crop, normaliser and model session, which the const steps then share.
 * preprocess brings every line to one size and normalises the batch, infer runs the session, and
 * postprocess passes the scores with the labels and topk to the shared classification code.
 */
#include "ocr_engine/predictors/textline_orientation.hpp"

#include "base/expected.hpp"
#include "ocr_engine/utils/image_ops.hpp"

namespace vorn_ocr::predictors {

TextLineClasPredictor::TextLineClasPredictor(core::inference::OrtInfer session, processors::Normalizer normalizer,
                                             std::array<std::uint32_t, 2> input_size, CropOperation crop,
                                             std::size_t topk)
    : session_(std::move(session)),
      normalizer_(std::move(normalizer)),
      input_size_(input_size),
      crop_(crop),
      topk_(topk),
      labels_(make_label_map(kLabels)) {}

OcrResult<TextLineClasPredictor> TextLineClasPredictor::create(core::TextLineClasPredictorConfig config,
                                                               const std::filesystem::path& model_path) {
  // Done before validation so that the checks see the path; one already set in the config is kept.
  if (!config.common.model_path) config.common.model_path = model_path;
  if (auto valid = validate_classifier_config(config); !valid) {
    return std::unexpected(VORNOCRError::from_validation(valid.error()));
  }
  // Width first, then height; the crop and the resize in preprocess both index it in that order.
  const auto input_size = detail::classifier_input_size(config.input_shape);
  auto crop = CropOperation::create(CropMode{}, input_size[0], input_size[1]);
  // Validation has rejected zero sides, so the crop size is valid.
  if (!crop) {
    return std::unexpected(VORNOCRError::config_error(crop.error().message()));
  }
  // Comes before the session, so a normaliser failure returns without loading the model.
  auto normalizer = TRY(detail::classifier_normalizer());
  auto session = TRY(detail::classifier_session(config.common, model_path));
  // With topk unset the default is 2, as many as there are labels.
  return TextLineClasPredictor(std::move(session), std::move(normalizer), input_size, *crop,
                               config.topk.value_or(kDefaultTopk));
}

OcrResult<core::Array4> TextLineClasPredictor::preprocess(std::vector<base::RgbImage> images,
                                                          const Options& /*options*/) const {
  // Each slot is overwritten with its prepared image, which keeps the input order. The first crop
  // failure abandons the whole batch.
  for (auto& image : images) {
    // Aspect ratio is not kept: for an input size of 160x80, a 320x40 line is halved in width and
    // doubled in height.
    const base::RgbImage resized =
        utils::resize_exact(image, input_size_[0], input_size_[1], utils::ResizeFilter::Lanczos3);
    // The crop has the same size as the resized image, so it cuts nothing away.
    auto cropped = crop_.apply(resized);
    if (!cropped) {
      return std::unexpected(VORNOCRError(VORNOCRError::Processing{ProcessingKind::PostProcessing,
                                                                   "Crop operation failed during text classification",
                                                                   core::ErrorBox(std::move(cropped).error())}));
    }
    image = std::move(*cropped);
  }
  // All images now share one size, so lines of different lengths can go into a single tensor.
  return normalizer_.normalize_batch(std::move(images));
}

OcrResult<core::Array2> TextLineClasPredictor::infer(const core::Array4& input) const {
  return session_.infer_2d(input);
}

OcrResult<ClassificationResult> TextLineClasPredictor::postprocess(core::Array2 output, const core::Array4& /*input*/,
                                                                   const BatchData& batch,
                                                                   std::vector<base::RgbImage> images,
                                                                   const Options& /*options*/) const {
  return classification_postprocess(labels_, topk_, output, batch, std::move(images));
}

}  // namespace vorn_ocr::predictors
