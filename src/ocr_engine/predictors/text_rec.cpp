#include "ocr_engine/predictors/text_rec.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "base/expected.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "ocr_engine/core/inference/ort_handles.hpp"

namespace vorn_ocr::predictors {
namespace {

constexpr const char* kTarget = "vorn_ocr::predictors::text_rec";

}  // namespace

OcrResult<TextRecPredictor> TextRecPredictor::create(TextRecPredictorConfig config,
                                                     const std::filesystem::path& model_path) {
  if (!config.common.model_path) config.common.model_path = model_path;
  if (auto valid = config.common.validate(); !valid) {
    return std::unexpected(VORNOCRError::from_validation(valid.error()));
  }
  if (config.model_input_shape && std::ranges::any_of(*config.model_input_shape, [](std::size_t d) { return d == 0; })) {
    return std::unexpected(VORNOCRError::config_error(
        ConfigValidationError(ConfigValidationError::InvalidConfig{"Model input shape dimensions must be greater than 0"})
            .message()));
  }
  processors::Normalizer normalizer = TRY(processors::Normalizer::for_recognition());
  const processors::OcrResize resize(config.model_input_shape.value_or(processors::OcrResize::kDefaultShape),
                                     processors::OcrResize::kMaxWidth);
  OrtInfer infer = TRY(OrtInfer::create(config.common, model_path));
  processors::CTCDecoder decoder(config.character_dict);

  // A dictionary that does not match the model decodes every line into wrong characters without any
  // error, so say so once, here.
  if (const auto shape = infer.declared_output_shape(); shape && shape->size() == 3 && (*shape)[2] > 0) {
    const std::int64_t classes = (*shape)[2];
    const auto expected = static_cast<std::int64_t>(decoder.characters().size());
    if (classes != expected) {
      LOG_WARN(kTarget, base::format("Recognition model '{}' has {} classes but the dictionary gives {} (entries + 2); "
                                     "recognised text will be wrong",
                                     infer.model_name(), classes, expected));
    }
  }
  return TextRecPredictor(resize, std::move(normalizer), std::move(infer), std::move(decoder));
}

OcrResult<core::Array4> TextRecPredictor::preprocess(std::vector<base::RgbImage> images, const Options&) const {
  return normalizer_.normalize_batch(core::traits::images_to_dynamic(resize_.apply(images)));
}

OcrResult<core::Array3> TextRecPredictor::infer(const core::Array4& input) const { return infer_.infer_3d(input); }

OcrResult<TextRecResult> TextRecPredictor::postprocess(core::Array3 output, const core::Array4& /*input*/,
                                                       const core::traits::BatchData& batch,
                                                       std::vector<base::RgbImage> images, const Options&) const {
  processors::DecodedTexts decoded = decoder_.decode(output.data(), output.dim(0), output.dim(1), output.dim(2));
  TextRecResult result;
  result.input_names = batch.input_names;
  result.indices = batch.indices;
  result.input_images = core::traits::images_to_shared(std::move(images));
  result.texts = core::traits::strings_to_shared(std::move(decoded.texts));
  result.scores = std::move(decoded.scores);
  return result;
}

OcrResult<TextRecResult> TextRecPredictor::predict(std::vector<base::RgbImage> images) const {
  return StandardPredictor<TextRecPredictor>::predict(std::move(images));
}

}  // namespace vorn_ocr::predictors
