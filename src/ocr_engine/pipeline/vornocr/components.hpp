#pragma once
// The engine's components and the builders that make them from the configuration.
#include <memory>
#include <vector>

#include "ocr_engine/core/config.hpp"
#include "ocr_engine/core/errors.hpp"

namespace vorn_ocr::predictors {
class TextDetPredictor;
class TextRecPredictor;
class DocOrientationClassifier;
class TextLineClasPredictor;
class DoctrRectifierPredictor;
}  // namespace vorn_ocr::predictors

namespace vorn_ocr::pipeline::vornocr {

using predictors::DocOrientationClassifier;
using predictors::DoctrRectifierPredictor;
using predictors::TextDetPredictor;
using predictors::TextLineClasPredictor;
using predictors::TextRecPredictor;

// Everything the engine built; the optional ones are null unless their flag was set.
struct Components {
  std::unique_ptr<const TextDetPredictor> text_detector;
  std::unique_ptr<const TextRecPredictor> text_recognizer;
  std::unique_ptr<const DocOrientationClassifier> doc_orientation_classifier;
  std::unique_ptr<const DoctrRectifierPredictor> doc_rectifier;
  std::unique_ptr<const TextLineClasPredictor> text_line_classifier;

  Components();
  Components(Components&&) noexcept;
  Components& operator=(Components&&) noexcept;
  ~Components();
};

// Each builder checks that its record is present, then that it names a model, and hands the
// constructor a fresh record: no model path (the path is the second argument), a session pool of 1
// when none is set, and per component the fields listed in its definition.
[[nodiscard]] OcrResult<std::unique_ptr<const DocOrientationClassifier>> build_doc_orientation_classifier(
    const VORNOCRConfig& config);
[[nodiscard]] OcrResult<std::unique_ptr<const DoctrRectifierPredictor>> build_doc_rectifier(
    const VORNOCRConfig& config);
[[nodiscard]] OcrResult<std::unique_ptr<const TextLineClasPredictor>> build_text_line_classifier(
    const VORNOCRConfig& config);
[[nodiscard]] OcrResult<std::unique_ptr<const TextDetPredictor>> build_text_detector(const VORNOCRConfig& config);
// Loads the dictionary of `character_dict_path` as the recogniser's character list (the record's own
// `character_dict` is never used).
[[nodiscard]] OcrResult<std::unique_ptr<const TextRecPredictor>> build_text_recognizer(const VORNOCRConfig& config);

}  // namespace vorn_ocr::pipeline::vornocr
