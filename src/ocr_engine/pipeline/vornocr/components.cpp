/*
 * Builds each engine component from its part of the configuration. Every builder follows the same
 * path: check the record where it is optional, check the model path, fill a fresh record, then run
 * the component's `create` inside a shared helper that moves the result to the heap. A missing
 * record or path, a failed `create` and a standard exception thrown by it come back as error
 * values, so a successful result holds a non-null pointer. No builder uses another's result, so
 * they need no fixed order.
 */
#include "ocr_engine/pipeline/vornocr/components.hpp"

#include <exception>
#include <utility>

#include "base/expected.hpp"
#include "ocr_engine/pipeline/vornocr/dictionary.hpp"
#include "ocr_engine/predictors/doc_orientation.hpp"
#include "ocr_engine/predictors/doctr_rectifier.hpp"
#include "ocr_engine/predictors/text_det.hpp"
#include "ocr_engine/predictors/textline_orientation.hpp"
#include "ocr_engine/predictors/text_rec.hpp"

namespace vorn_ocr::pipeline::vornocr {
namespace {

// The model settings every constructor receives: the path travels separately, a missing pool size
// becomes 1, everything else is carried over as it is.
CommonBuilderConfig constructor_common(const CommonBuilderConfig& common) {
  // `model_path` is deliberately not among the copied fields. A field added to the common settings
  // must be copied here too, or the constructors will see only its default.
  CommonBuilderConfig out;
  out.model_name = common.model_name;
  out.batch_size = common.batch_size;
  out.enable_logging = common.enable_logging;
  out.ort_session = common.ort_session;
  out.session_pool_size = common.session_pool_size.value_or(1);
  return out;
}

VORNOCRError config_error(const char* message) { return VORNOCRError::config_error(message); }

// Runs a constructor and moves the component to the heap; the engine keeps components by pointer so
// that it can be moved while the predictors' sessions stay where they are.
template <class T, class Make>
OcrResult<std::unique_ptr<const T>> make_component(Make&& make) {
  // The try block covers the constructor call, the move and the heap allocation. An exception from
  // any of them becomes a config error that keeps only its message, while an error value returned
  // by the constructor is passed on unchanged.
  try {
    OcrResult<T> component = std::forward<Make>(make)();
    if (!component) return std::unexpected(std::move(component).error());
    return std::make_unique<const T>(std::move(*component));
  } catch (const std::exception& error) {
    return std::unexpected(VORNOCRError::config_error(error.what()));
  }
}

}  // namespace

// These members are defined here, where the predictor headers are included: the class header only
// forward-declares the predictor types, and `unique_ptr` needs the complete type to delete its
// object.
Components::Components() = default;
Components::Components(Components&&) noexcept = default;
Components& Components::operator=(Components&&) noexcept = default;
Components::~Components() = default;

OcrResult<std::unique_ptr<const DocOrientationClassifier>> build_doc_orientation_classifier(
    const VORNOCRConfig& config) {
  if (!config.orientation) {
    return std::unexpected(config_error("Document orientation classification config not specified"));
  }
  const DocOrientationClassifierConfig& record = *config.orientation;
  if (!record.common.model_path) {
    return std::unexpected(config_error("Document orientation classification model path not specified"));
  }
  DocOrientationClassifierConfig fresh;
  fresh.common = constructor_common(record.common);
  fresh.input_shape = record.input_shape;  // `topk` stays absent: the classifier's own default applies
  // The lambda captures by reference, which holds because `make_component` calls it before
  // returning. `record` refers into `config`, so `config` has to live only until this call ends.
  return make_component<DocOrientationClassifier>(
      [&] { return DocOrientationClassifier::create(std::move(fresh), *record.common.model_path); });
}

OcrResult<std::unique_ptr<const DoctrRectifierPredictor>> build_doc_rectifier(const VORNOCRConfig& config) {
  if (!config.rectification) return std::unexpected(config_error("Document rectification config not specified"));
  const DoctrRectifierPredictorConfig& record = *config.rectification;
  if (!record.common.model_path) return std::unexpected(config_error("Document rectifier model path not specified"));
  DoctrRectifierPredictorConfig fresh;
  // Only the common settings are passed on; any other field of the rectifier record keeps its
  // default.
  fresh.common = constructor_common(record.common);
  return make_component<DoctrRectifierPredictor>(
      [&] { return DoctrRectifierPredictor::create(std::move(fresh), *record.common.model_path); });
}

OcrResult<std::unique_ptr<const TextLineClasPredictor>> build_text_line_classifier(const VORNOCRConfig& config) {
  if (!config.text_line_orientation) {
    return std::unexpected(config_error("Text line orientation config not specified"));
  }
  const TextLineClasPredictorConfig& record = *config.text_line_orientation;
  if (!record.common.model_path) {
    return std::unexpected(config_error("Text line classifier model path not specified"));
  }
  TextLineClasPredictorConfig fresh;
  fresh.common = constructor_common(record.common);
  // Besides the common settings, only the input shape is taken from the record.
  fresh.input_shape = record.input_shape;
  return make_component<TextLineClasPredictor>(
      [&] { return TextLineClasPredictor::create(std::move(fresh), *record.common.model_path); });
}

OcrResult<std::unique_ptr<const TextDetPredictor>> build_text_detector(const VORNOCRConfig& config) {
  const TextDetPredictorConfig& record = config.detection;
  if (!record.common.model_path) return std::unexpected(config_error("Text detection model path not specified"));
  // Unlike the other builders, this one copies the whole record first, so that all detection
  // settings carry over. Replacing `common` afterwards drops the model path and fills in the pool
  // size; with the two lines swapped, the copy would overwrite both.
  TextDetPredictorConfig fresh = record;
  fresh.common = constructor_common(record.common);
  return make_component<TextDetPredictor>(
      [&] { return TextDetPredictor::create(std::move(fresh), *record.common.model_path); });
}

OcrResult<std::unique_ptr<const TextRecPredictor>> build_text_recognizer(const VORNOCRConfig& config) {
  const TextRecPredictorConfig& record = config.recognition;
  if (!record.common.model_path) return std::unexpected(config_error("Text recognition model path not specified"));
  // Starts from defaults, so a recognition setting takes effect only if it is copied below.
  TextRecPredictorConfig fresh;
  fresh.common = constructor_common(record.common);
  fresh.model_input_shape = record.model_input_shape;
  fresh.score_thresh = record.score_thresh;
  // A dictionary that fails to load ends the build here, before the model constructor runs.
  fresh.character_dict = TRY(load_character_dict(config.character_dict_path));
  return make_component<TextRecPredictor>(
      [&] { return TextRecPredictor::create(std::move(fresh), *record.common.model_path); });
}

}  // namespace vorn_ocr::pipeline::vornocr
