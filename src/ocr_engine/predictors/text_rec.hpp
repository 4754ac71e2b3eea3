#pragma once
// The text recogniser: line images scaled to the model height, one model run per batch, greedy CTC
// decoding into one text and score per image.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/errors.hpp"

namespace vorn_ocr::predictors {

using SharedString = std::shared_ptr<const std::string>;

struct TextRecResult {
  std::vector<SharedString> input_names;
  std::vector<std::size_t> indices;
  // The images as passed to predict, not the resized ones.
  std::vector<base::SharedRgbImage> input_images;
  // One entry per row of the model output (normally one per image).
  std::vector<SharedString> texts;
  std::vector<float> scores;
};

// What the recognition stage needs of a recogniser; lets failure paths be tested without a model.
class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  [[nodiscard]] virtual OcrResult<TextRecResult> predict(std::vector<base::RgbImage> images) const = 0;
};

}  // namespace vorn_ocr::predictors

namespace vorn_ocr {
using predictors::TextRecognizer;
using predictors::TextRecResult;
}  // namespace vorn_ocr
