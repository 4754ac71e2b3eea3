#pragma once
// What the two orientation classifiers share: configuration checks, the crop-to-size operation of
// the text-line classifier, the result record and the post-processing of score rows into labels.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/config.hpp"
#include "ocr_engine/core/errors.hpp"
#include "ocr_engine/core/inference/ort_infer.hpp"
#include "ocr_engine/core/ndarray.hpp"
#include "ocr_engine/core/traits/standard.hpp"
#include "ocr_engine/processors/normalization.hpp"
#include "ocr_engine/utils/topk.hpp"
#include "ocr_engine/utils/transform.hpp"

namespace vorn_ocr::predictors {

// Where a crop window sits in a larger image.
struct CropMode {
  enum class Kind : std::uint8_t { Center, TopLeft, TopRight, BottomLeft, BottomRight, Custom };
  Kind kind = Kind::Center;
  // Top-left offset, used by Custom only.
  std::uint32_t x = 0;
  std::uint32_t y = 0;

  [[nodiscard]] static CropMode custom(std::uint32_t offset_x, std::uint32_t offset_y) {
    return CropMode{Kind::Custom, offset_x, offset_y};
  }
  friend bool operator==(const CropMode&, const CropMode&) = default;
};

// Cuts a width x height window out of an image.
class CropOperation {
 public:
  // Fails with InvalidCropSize when a side is 0.
  [[nodiscard]] static std::expected<CropOperation, utils::CropError> create(CropMode mode, std::uint32_t width,
                                                                             std::uint32_t height);

  // CropSizeTooLarge when the image is smaller than the window in either direction; a copy when it
  // has exactly the window's size; CropOutOfBounds when a Custom window reaches beyond the image.
  [[nodiscard]] std::expected<base::RgbImage, utils::CropError> apply(const base::RgbImage& image) const;

  [[nodiscard]] CropMode mode() const noexcept { return mode_; }
  [[nodiscard]] std::uint32_t width() const noexcept { return width_; }
  [[nodiscard]] std::uint32_t height() const noexcept { return height_; }

 private:
  CropOperation(CropMode mode, std::uint32_t width, std::uint32_t height)
      : mode_(mode), width_(width), height_(height) {}

  CropMode mode_;
  std::uint32_t width_;
  std::uint32_t height_;
};

struct ClassificationResult {
  std::vector<SharedString> input_names;
  std::vector<std::size_t> indices;
  std::vector<base::SharedRgbImage> input_images;
  // Per image, best first.
  std::vector<std::vector<std::size_t>> class_ids;
  std::vector<std::vector<float>> scores;
  std::vector<std::vector<SharedString>> label_names;
};

// The common model settings first, then topk > 0, then a non-zero input size; the first failure wins.
[[nodiscard]] std::expected<void, ConfigValidationError> validate_classifier_config(
    const core::DocOrientationClassifierConfig& config);
[[nodiscard]] std::expected<void, ConfigValidationError> validate_classifier_config(
    const core::TextLineClasPredictorConfig& config);

// Rows of `output` ([N, C], scores as the model gives them) to each image's best `topk` classes.
[[nodiscard]] OcrResult<ClassificationResult> classification_postprocess(const utils::LabelMap& labels,
                                                                         std::size_t topk, const core::Array2& output,
                                                                         const BatchData& batch,
                                                                         std::vector<base::RgbImage> images);

// Class index i to labels[i].
[[nodiscard]] utils::LabelMap make_label_map(std::span<const std::string_view> labels);

namespace detail {

inline constexpr std::uint32_t kDefaultInputSide = 224;

// Width and height of the model input: the configured size or 224 x 224.
[[nodiscard]] std::array<std::uint32_t, 2> classifier_input_size(
    const std::optional<std::array<std::uint32_t, 2>>& input_shape);
// Scale 1/255, ImageNet mean and standard deviation, CHW.
[[nodiscard]] OcrResult<processors::Normalizer> classifier_normalizer();
// Sessions for the model at `model_path`, reading the default input name.
[[nodiscard]] OcrResult<core::inference::OrtInfer> classifier_session(const core::CommonBuilderConfig& common,
                                                                      const std::filesystem::path& model_path);

}  // namespace detail

}  // namespace vorn_ocr::predictors
