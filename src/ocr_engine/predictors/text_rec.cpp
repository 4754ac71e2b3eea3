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

// FIXME: use the shared recognition Normalizer once it exists; this is its arithmetic for the one
// setting the recogniser uses (scale 2/255, mean 1, std 1, CHW): alpha = 2/255, beta = -1.
OcrResult<core::Array4> normalize_for_recognition(const std::vector<base::RgbImage>& images) {
  if (images.empty()) return core::Array4{};
  const std::uint32_t w = images[0].width();
  const std::uint32_t h = images[0].height();
  for (std::size_t i = 1; i < images.size(); ++i) {
    if (images[i].width() != w || images[i].height() != h) {
      return std::unexpected(VORNOCRError::invalid_input(
          base::format("All images in batch must have the same dimensions. Image 0: {}x{}, Image {}: {}x{}", w, h, i,
                       images[i].width(), images[i].height())));
    }
  }
  const core::Shape<4> shape{images.size(), 3, h, w};
  auto tensor = core::Array4::zeros(shape);
  if (!tensor) {
    return std::unexpected(VORNOCRError::tensor_operation_from_shape_error(
        "unknown", {}, {}, "Failed to create batch normalization tensor in CHW format", std::move(tensor).error()));
  }
  constexpr float alpha = 2.0f / 255.0f;
  constexpr float beta = -1.0f;
  const std::size_t plane = std::size_t{w} * h;
  std::span<float> data = tensor->data_mut();
  for (std::size_t n = 0; n < images.size(); ++n) {
    const std::span<const std::uint8_t> bytes = images[n].bytes();
    float* block = data.data() + n * 3 * plane;
    for (std::size_t p = 0; p < plane; ++p) {
      for (std::size_t c = 0; c < 3; ++c) {
        const float scaled = static_cast<float>(bytes[p * 3 + c]) * alpha;
        block[c * plane + p] = scaled + beta;
      }
    }
  }
  return std::move(*tensor);
}

// The class count the model declares for its first output, when it declares one. Read from a
// separate, unoptimised session so that the recogniser's own sessions stay untouched.
std::optional<std::int64_t> declared_class_count(const std::filesystem::path& model_path) {
  using namespace core::inference;
  auto api_result = ort_api();
  if (!api_result) return std::nullopt;
  const OrtApi& api = **api_result;
  auto env = shared_env();
  auto options = create_session_options();
  if (!env || !options) return std::nullopt;
  if (!from_ort(api, api.SetSessionGraphOptimizationLevel(options->get(), ORT_DISABLE_ALL))) return std::nullopt;
  OrtSession* raw_session = nullptr;
  if (!from_ort(api, api.CreateSession(*env, model_path.c_str(), options->get(), &raw_session))) return std::nullopt;
  const OrtSessionPtr session(raw_session);
  OrtTypeInfo* raw_type = nullptr;
  if (!from_ort(api, api.SessionGetOutputTypeInfo(session.get(), 0, &raw_type))) return std::nullopt;
  std::optional<std::int64_t> classes;
  const OrtTensorTypeAndShapeInfo* tensor_info = nullptr;
  std::size_t rank = 0;
  if (from_ort(api, api.CastTypeInfoToTensorInfo(raw_type, &tensor_info)) && tensor_info != nullptr &&
      from_ort(api, api.GetDimensionsCount(tensor_info, &rank)) && rank == 3) {
    std::int64_t dims[3] = {0, 0, 0};
    if (from_ort(api, api.GetDimensions(tensor_info, dims, 3)) && dims[2] > 0) classes = dims[2];
  }
  api.ReleaseTypeInfo(raw_type);
  return classes;
}

std::vector<SharedString> to_shared(std::vector<std::string> texts) {
  std::vector<SharedString> out;
  out.reserve(texts.size());
  for (std::string& text : texts) out.push_back(std::make_shared<const std::string>(std::move(text)));
  return out;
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
  const processors::OcrResize resize(config.model_input_shape.value_or(processors::OcrResize::kDefaultShape),
                                     processors::OcrResize::kMaxWidth);
  OrtInfer infer = TRY(OrtInfer::create(config.common, model_path));
  processors::CTCDecoder decoder(config.character_dict);

  // A dictionary that does not match the model decodes every line into wrong characters without any
  // error, so say so once, here.
  if (const auto classes = declared_class_count(model_path)) {
    const auto expected = static_cast<std::int64_t>(decoder.characters().size());
    if (*classes != expected) {
      LOG_WARN(kTarget, base::format("Recognition model '{}' has {} classes but the dictionary gives {} (entries + 2); "
                                     "recognised text will be wrong",
                                     infer.model_name(), *classes, expected));
    }
  }
  return TextRecPredictor(resize, std::move(infer), std::move(decoder));
}

OcrResult<core::Array4> TextRecPredictor::preprocess(std::vector<base::RgbImage> images) const {
  return normalize_for_recognition(resize_.apply(images));
}

OcrResult<core::Array3> TextRecPredictor::infer(const core::Array4& input) const { return infer_.infer_3d(input); }

TextRecResult TextRecPredictor::postprocess(const core::Array3& output, const RecBatchData& batch,
                                            std::vector<base::RgbImage> images) const {
  processors::DecodedTexts decoded = decoder_.decode(output.data(), output.dim(0), output.dim(1), output.dim(2));
  TextRecResult result;
  result.input_names = batch.input_names;
  result.indices = batch.indices;
  result.input_images.reserve(images.size());
  for (base::RgbImage& image : images) result.input_images.push_back(base::share(std::move(image)));
  result.texts = to_shared(std::move(decoded.texts));
  result.scores = std::move(decoded.scores);
  return result;
}

// FIXME: route through the shared standard predictor routine once it exists; these are its steps.
OcrResult<TextRecResult> TextRecPredictor::predict(std::vector<base::RgbImage> images) const {
  if (images.empty()) return TextRecResult{};
  RecBatchData batch;
  batch.input_names.reserve(images.size());
  batch.indices.reserve(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    batch.input_names.push_back(std::make_shared<const std::string>(base::format("in_memory_{}", i)));
    batch.indices.push_back(i);
  }
  const core::Array4 input = TRY(preprocess(images));
  const core::Array3 output = TRY(infer(input));
  return postprocess(output, batch, std::move(images));
}

}  // namespace vorn_ocr::predictors
