/*
 * Checks a classifier's settings, supplies its input size, normalizer and session, and turns its
 * output matrix into ranked classes per image; a separate operation cuts a fixed window out of an
 * image. Validation is written once as a template, and the two public overloads bind it to their
 * config types. In post-processing, each matrix row becomes its own score vector, the ranking adds
 * class names from a label map, and the batch's names, indices and images are attached. Failures
 * come back as values of `std::expected`, so callers must test a result before using it.
 */
#include "ocr_engine/predictors/classification.hpp"

#include "base/expected.hpp"
#include "base/format.hpp"
#include "ocr_engine/utils/image_ops.hpp"

namespace vorn_ocr::predictors {
namespace {

using utils::CropError;

// Instantiated for config types that have `common`, `topk` and `input_shape`. An absent `topk` or
// `input_shape` passes, because a default is put in its place later.
template <class Config>
std::expected<void, ConfigValidationError> validate_classifier(const Config& config) {
  if (auto common = config.common.validate(); !common) return common;
  if (config.topk && *config.topk == 0) {
    return std::unexpected(
        ConfigValidationError::InvalidConfig{base::format("{} must be greater than 0, got {}", "topk", *config.topk)});
  }
  if (config.input_shape && ((*config.input_shape)[0] == 0 || (*config.input_shape)[1] == 0)) {
    return std::unexpected(ConfigValidationError::InvalidConfig{"Image dimensions must be positive"});
  }
  return {};
}

}  // namespace

std::expected<CropOperation, CropError> CropOperation::create(CropMode mode, std::uint32_t width,
                                                              std::uint32_t height) {
  // Rejecting zero here means `apply` can rely on both sides being at least 1, since the
  // constructor is private.
  if (width == 0 || height == 0) return std::unexpected(CropError(CropError::Kind::InvalidCropSize));
  return CropOperation(mode, width, height);
}

std::expected<base::RgbImage, CropError> CropOperation::apply(const base::RgbImage& image) const {
  const std::uint32_t image_width = image.width();
  const std::uint32_t image_height = image.height();
  // Must come before the offsets are computed: they are unsigned differences, and an image
  // narrower or lower than the window would wrap them to huge values.
  if (image_width < width_ || image_height < height_) {
    return std::unexpected(CropError(CropError::Kind::CropSizeTooLarge));
  }
  // The mode is not consulted on this path, so a Custom offset that would otherwise be out of
  // bounds is ignored when the sizes match.
  if (image_width == width_ && image_height == height_) return image;

  std::uint32_t x = 0;
  std::uint32_t y = 0;
  switch (mode_.kind) {
    // Integer division puts an odd leftover pixel on the right or bottom: for width 101 and a
    // window of 40, x is 61 / 2 = 30, leaving 30 columns on the left and 31 on the right.
    case CropMode::Kind::Center:
      x = (image_width - width_) / 2;
      y = (image_height - height_) / 2;
      break;
    case CropMode::Kind::TopLeft:
      break;
    case CropMode::Kind::TopRight:
      x = image_width - width_;
      break;
    case CropMode::Kind::BottomLeft:
      y = image_height - height_;
      break;
    case CropMode::Kind::BottomRight:
      x = image_width - width_;
      y = image_height - height_;
      break;
    case CropMode::Kind::Custom:
      x = mode_.x;
      y = mode_.y;
      break;
  }
  // 64-bit sums: a Custom offset near the 32-bit limit must not wrap into range.
  if (std::uint64_t{x} + width_ > image_width || std::uint64_t{y} + height_ > image_height) {
    return std::unexpected(CropError(CropError::Kind::CropOutOfBounds));
  }
  return utils::copy_rect(image, x, y, width_, height_);
}

std::expected<void, ConfigValidationError> validate_classifier_config(
    const core::DocOrientationClassifierConfig& config) {
  return validate_classifier(config);
}

std::expected<void, ConfigValidationError> validate_classifier_config(const core::TextLineClasPredictorConfig& config) {
  return validate_classifier(config);
}

// The position in `labels` is the class index, so the order must match the model's output columns.
utils::LabelMap make_label_map(std::span<const std::string_view> labels) {
  utils::LabelMap map;
  for (std::size_t i = 0; i < labels.size(); ++i) map.emplace(i, std::string(labels[i]));
  return map;
}

OcrResult<ClassificationResult> classification_postprocess(const utils::LabelMap& labels, std::size_t topk,
                                                           const core::Array2& output, const BatchData& batch,
                                                           std::vector<base::RgbImage> images) {
  const std::size_t rows = output.dim(0);
  const std::size_t classes = output.dim(1);
  std::vector<std::vector<float>> score_rows;
  score_rows.reserve(rows);
  const std::span<const float> data = output.data();
  for (std::size_t r = 0; r < rows; ++r) {
    // Rows lie one after another in the flat data: with 4 classes, row 2 covers elements 8 to 11.
    const auto row = data.subspan(r * classes, classes);
    score_rows.emplace_back(row.begin(), row.end());
  }
  auto best = utils::topk(score_rows, topk, &labels);
  if (!best) return std::unexpected(VORNOCRError::config_error(std::move(best).error()));

  ClassificationResult result;
  result.input_names = batch.input_names;
  result.indices = batch.indices;
  result.input_images = core::traits::images_to_shared(std::move(images));
  result.class_ids = std::move(best->indexes);
  result.scores = std::move(best->scores);
  // Without class names from the ranking, `label_names` stays empty while ids and scores are still
  // filled, so check its size before indexing it by image.
  if (best->class_names) {
    result.label_names.reserve(best->class_names->size());
    for (auto& names : *best->class_names)
      result.label_names.push_back(core::traits::strings_to_shared(std::move(names)));
  }
  return result;
}

namespace detail {

std::array<std::uint32_t, 2> classifier_input_size(const std::optional<std::array<std::uint32_t, 2>>& input_shape) {
  return input_shape.value_or(std::array<std::uint32_t, 2>{kDefaultInputSide, kDefaultInputSide});
}

OcrResult<processors::Normalizer> classifier_normalizer() {
  return processors::Normalizer::create(1.0f / 255.0f, std::vector<float>{0.485f, 0.456f, 0.406f},
                                        std::vector<float>{0.229f, 0.224f, 0.225f}, processors::TensorLayout::CHW);
}

OcrResult<core::inference::OrtInfer> classifier_session(const core::CommonBuilderConfig& common,
                                                        const std::filesystem::path& model_path) {
  return core::inference::OrtInfer::create(common, model_path, std::nullopt);
}

}  // namespace detail

}  // namespace vorn_ocr::predictors
