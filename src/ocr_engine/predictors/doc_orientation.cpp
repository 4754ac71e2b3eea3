/*
 * Classifies page images by orientation with a model whose settings are checked and completed when
 * the predictor is created. Images are squeezed to one fixed size and normalized into a single
 * tensor, the session yields a score matrix, and the shared post-processing turns its rows into
 * the best labels. The input size, `topk` and label map are fixed at construction, so per-call
 * options change nothing.
 */
#include "ocr_engine/predictors/doc_orientation.hpp"

#include "base/expected.hpp"
#include "ocr_engine/utils/image_ops.hpp"

namespace vorn_ocr::predictors {

DocOrientationClassifier::DocOrientationClassifier(core::inference::OrtInfer session, processors::Normalizer normalizer,
                                                   std::array<std::uint32_t, 2> input_size, std::size_t topk)
    : session_(std::move(session)),
      normalizer_(std::move(normalizer)),
      input_size_(input_size),
      topk_(topk),
      labels_(make_label_map(kLabels)) {}

OcrResult<DocOrientationClassifier> DocOrientationClassifier::create(core::DocOrientationClassifierConfig config,
                                                                     const std::filesystem::path& model_path) {
  // Filled in before validation, so the check sees a path. A path already configured is kept, yet
  // the session is still created from the `model_path` argument.
  if (!config.common.model_path) config.common.model_path = model_path;
  if (auto valid = validate_classifier_config(config); !valid) {
    return std::unexpected(VORNOCRError::from_validation(valid.error()));
  }
  const auto input_size = detail::classifier_input_size(config.input_shape);
  auto normalizer = TRY(detail::classifier_normalizer());
  auto session = TRY(detail::classifier_session(config.common, model_path));
  return DocOrientationClassifier(std::move(session), std::move(normalizer), input_size,
                                  config.topk.value_or(kDefaultTopk));
}

OcrResult<core::Array4> DocOrientationClassifier::preprocess(std::vector<base::RgbImage> images,
                                                             const Options& /*options*/) const {
  for (auto& image : images) {
    // Aspect ratio is not kept: with the default size, a 1000 x 2000 page becomes 224 x 224.
    // Giving every image the same size lets them share one batch tensor.
    image = utils::resize_exact(image, input_size_[0], input_size_[1], utils::ResizeFilter::Lanczos3);
  }
  return normalizer_.normalize_batch(std::move(images));
}

OcrResult<core::Array2> DocOrientationClassifier::infer(const core::Array4& input) const {
  return session_.infer_2d(input);
}

OcrResult<ClassificationResult> DocOrientationClassifier::postprocess(core::Array2 output,
                                                                      const core::Array4& /*input*/,
                                                                      const BatchData& batch,
                                                                      std::vector<base::RgbImage> images,
                                                                      const Options& /*options*/) const {
  // The images passed here are returned in the result as its input images; ownership moves along
  // with them.
  return classification_postprocess(labels_, topk_, output, batch, std::move(images));
}

}  // namespace vorn_ocr::predictors
