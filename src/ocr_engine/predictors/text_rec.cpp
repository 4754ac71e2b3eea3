/*
 * Builds the text recogniser and supplies the steps that turn line images into text. create checks
 * the settings, assembles resizer, normaliser, model and decoder, and then compares the decoder's
 * character count with the class count the model declares, warning when they differ but still
 * succeeding. At run time data flows from preprocess through infer to postprocess, with predict
 * handing the sequencing to the StandardPredictor base. The step methods are const and work on the
 * parts create moved into the object.
 */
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

// The class count the model declares for its first output, when it declares one. Read from a
// separate, unoptimised session so that the recogniser's own sessions stay untouched.
std::optional<std::int64_t> declared_class_count(const std::filesystem::path& model_path) {
  using namespace core::inference;
  // Every failure from here on gives nullopt, which makes create skip the dictionary check instead
  // of failing.
  auto api_result = ort_api();
  if (!api_result) return std::nullopt;
  const OrtApi& api = **api_result;
  auto env = shared_env();
  auto options = create_session_options();
  if (!env || !options) return std::nullopt;
  // This session is never run; only its output shape is read, so optimising the graph would be
  // wasted work.
  if (!from_ort(api, api.SetSessionGraphOptimizationLevel(options->get(), ORT_DISABLE_ALL))) return std::nullopt;
  OrtSession* raw_session = nullptr;
  if (!from_ort(api, api.CreateSession(*env, model_path.c_str(), options->get(), &raw_session))) return std::nullopt;
  // Owns the session from here, so the early return below releases it. raw_type has no such owner
  // and needs the explicit release at the end.
  const OrtSessionPtr session(raw_session);
  OrtTypeInfo* raw_type = nullptr;
  if (!from_ort(api, api.SessionGetOutputTypeInfo(session.get(), 0, &raw_type))) return std::nullopt;
  std::optional<std::int64_t> classes;
  // Points into raw_type rather than owning anything, so the dimensions must be copied out before
  // raw_type is released.
  const OrtTensorTypeAndShapeInfo* tensor_info = nullptr;
  std::size_t rank = 0;
  // The rank test also guards the three-element array below. Classes are the last axis, as in the
  // batch, steps, classes order that postprocess passes to the decoder.
  if (from_ort(api, api.CastTypeInfoToTensorInfo(raw_type, &tensor_info)) && tensor_info != nullptr &&
      from_ort(api, api.GetDimensionsCount(tensor_info, &rank)) && rank == 3) {
    std::int64_t dims[3] = {0, 0, 0};
    // ONNX Runtime reports a dynamic dimension as -1, which counts as undeclared here.
    if (from_ort(api, api.GetDimensions(tensor_info, dims, 3)) && dims[2] > 0) classes = dims[2];
  }
  api.ReleaseTypeInfo(raw_type);
  return classes;
}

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
  if (const auto classes = declared_class_count(model_path)) {
    // The two extra entries are the blank at index 0 and the space at the end. Without a
    // dictionary the 36 built-in characters give 38; blank dictionary lines are skipped and do not
    // count.
    const auto expected = static_cast<std::int64_t>(decoder.characters().size());
    if (*classes != expected) {
      LOG_WARN(kTarget, base::format("Recognition model '{}' has {} classes but the dictionary gives {} (entries + 2); "
                                     "recognised text will be wrong",
                                     infer.model_name(), *classes, expected));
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
  // Texts and scores follow the rows of the output, not the batch. Dimensions 2, 40, 38 need
  // exactly 3040 values; on a mismatch decode returns no texts, while names, indices and images
  // are still filled in.
  processors::DecodedTexts decoded = decoder_.decode(output.data(), output.dim(0), output.dim(1), output.dim(2));
  TextRecResult result;
  result.input_names = batch.input_names;
  result.indices = batch.indices;
  result.input_images = core::traits::images_to_shared(std::move(images));
  result.texts = core::traits::strings_to_shared(std::move(decoded.texts));
  result.scores = std::move(decoded.scores);
  return result;
}

// The base must be named: this override hides the inherited predict, so an unqualified call would
// recurse into itself.
OcrResult<TextRecResult> TextRecPredictor::predict(std::vector<base::RgbImage> images) const {
  return StandardPredictor<TextRecPredictor>::predict(std::move(images));
}

}  // namespace vorn_ocr::predictors
