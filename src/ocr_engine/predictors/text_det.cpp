/*
 * Finds text boxes in images: it settles the size limits and thresholds, resizes and normalizes
 * the images, and converts the model's output map into scored polygons. Creation resolves the size
 * settings once, from the config or from defaults that depend on the model name. The preprocessor
 * and the predictor each hold those options, and a call's own options override them field by
 * field. The shapes recorded while resizing travel with the tensor, because post-processing needs
 * them to interpret the map.
 */
#include "ocr_engine/predictors/text_det.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>
#include <string_view>

#include "base/expected.hpp"
#include "base/format.hpp"

namespace vorn_ocr::predictors {
namespace {

// Detection models whose own defaults are side 960 and limit type Max.
constexpr std::array<std::string_view, 6> kKnownDetModels = {
    "PP-OCRv5_server_det", "PP-OCRv5_mobile_det", "PP-OCRv4_server_det",
    "PP-OCRv4_mobile_det", "PP-OCRv3_server_det", "PP-OCRv3_mobile_det",
};

constexpr std::uint32_t kKnownSideLen = 960;
constexpr std::uint32_t kOtherSideLen = 736;
constexpr std::uint32_t kDefaultMaxSideLimit = 4000;
// Background added around the resized image on every side. The model's coarsest grid is 32 pixels:
// moved by a whole step of it, the text away from the edges gives the map it gave without the margin.
constexpr std::uint32_t kEdgeMargin = 32;

ConfigValidationError invalid(std::string message) { return ConfigValidationError::InvalidConfig{std::move(message)}; }

// An absent value passes, and both ends of the range are allowed: 0 and 1 are valid, 1.01 is not.
std::expected<void, ConfigValidationError> check_unit_range(std::optional<float> value, std::string_view name) {
  // Written so that not-a-number fails as well.
  if (value && !(*value >= 0.0f && *value <= 1.0f)) {
    return std::unexpected(invalid(base::format("{} must be between {} and {}, got {}", name, 0, 1, *value)));
  }
  return {};
}

}  // namespace

// Checks run in the order written and the first failure is returned, so a config with several
// mistakes reports one at a time.
std::expected<void, ConfigValidationError> validate(const TextDetPredictorConfig& config) {
  TRY(config.common.validate());
  TRY(check_unit_range(config.thresh, "threshold"));
  TRY(check_unit_range(config.box_thresh, "box threshold"));
  // The negated comparison also rejects not-a-number, for which `> 0` is false.
  if (config.unclip_ratio && !(*config.unclip_ratio > 0.0f)) {
    return std::unexpected(
        invalid(base::format("{} must be greater than 0, got {}", "unclip ratio", *config.unclip_ratio)));
  }
  if (config.max_side_limit && *config.max_side_limit == 0) {
    return std::unexpected(invalid(base::format("{} must be greater than 0, got {}", "max side limit", 0)));
  }
  if (config.limit_side_len && *config.limit_side_len == 0) {
    return std::unexpected(invalid(base::format("{} must be greater than 0, got {}", "limit side length", 0)));
  }
  if (const auto& shape = config.input_shape;
      shape && std::ranges::any_of(*shape, [](std::uint32_t d) { return d == 0; })) {
    return std::unexpected(invalid(base::format("Input shape dimensions must be greater than 0, got ({}, {}, {})",
                                                (*shape)[0], (*shape)[1], (*shape)[2])));
  }
  return {};
}

// Overrides apply to one call and are never stored, so the method stays const.
OcrResult<TDPreprocessor::Output> TDPreprocessor::process(std::vector<base::RgbImage> images,
                                                          const std::optional<TextDetOptions>& override_options) const {
  const auto pick = [&](auto field) {
    if (override_options && (*override_options).*field) return *((*override_options).*field);
    // Dereferenced without a check: the stored options must hold all three size fields.
    // `TextDetPredictor::create` guarantees this by filling them with `value_or`.
    return *(options_.*field);
  };
  const std::uint32_t side_len = pick(&TextDetOptions::limit_side_len);
  const LimitType type = pick(&TextDetOptions::limit_type);
  const std::uint32_t max_side = pick(&TextDetOptions::max_side_limit);
  // Taken before the images are moved away, because the error report below still needs the batch
  // size.
  const std::size_t count = images.size();

  processors::DetectionResize::Output resized;
  try {
    resized = resize_.apply(std::move(images), side_len, type, max_side);
  } catch (const std::bad_alloc&) {
    // Limits far beyond any screen can ask for an image that does not fit in memory.
    return std::unexpected(
        VORNOCRError::Processing{ProcessingKind::Resize, "Detection resize ran out of memory", core::ErrorBox()});
  } catch (const std::length_error&) {
    // A length that a standard container refuses arrives as this exception instead of `bad_alloc`;
    // both lead to the same error value, so neither escapes to the caller.
    return std::unexpected(
        VORNOCRError::Processing{ProcessingKind::Resize, "Detection resize ran out of memory", core::ErrorBox()});
  }
  auto tensor = normalizer_.normalize_batch(core::traits::images_to_dynamic(std::move(resized.images)));
  if (!tensor) {
    return std::unexpected(VORNOCRError::model_inference_from_error("TextDetection", "preprocessing_normalization", 0,
                                                                    {count}, "Normalization failed in TDPreprocessor",
                                                                    std::move(tensor).error()));
  }
  // Shapes and tensor must stay paired and in the same image order; `postprocess` reads the shapes
  // from here.
  return Output{std::move(resized.shapes), std::move(*tensor)};
}

OcrResult<TextDetPredictor> TextDetPredictor::create(TextDetPredictorConfig config,
                                                     const std::filesystem::path& model_path) {
  if (!config.common.model_path) config.common.model_path = model_path;
  if (auto valid = validate(config); !valid) return std::unexpected(VORNOCRError::from_validation(valid.error()));

  // The name must match a table entry exactly. A config without a name counts as unknown and gets
  // 736 with Min, where a listed model gets 960 with Max. Each setting falls back separately, so a
  // configured side length can combine with a default limit type.
  const bool known = config.common.model_name &&
                     std::ranges::find(kKnownDetModels, *config.common.model_name) != kKnownDetModels.end();
  TextDetOptions options;
  options.limit_side_len = config.limit_side_len.value_or(known ? kKnownSideLen : kOtherSideLen);
  options.limit_type = config.limit_type.value_or(known ? LimitType::Max : LimitType::Min);
  options.max_side_limit = config.max_side_limit.value_or(kDefaultMaxSideLimit);
  // The three thresholds may stay empty, unlike the size fields above; `postprocess` supplies a
  // default when it finds none.
  options.thresh = config.thresh;
  options.box_thresh = config.box_thresh;
  options.unclip_ratio = config.unclip_ratio;

  processors::Normalizer normalizer = TRY(processors::Normalizer::create());
  OrtInfer infer = TRY(OrtInfer::create(config.common, model_path));

  processors::DetectionResize resize;
  // The dereferences rely on the `value_or` assignments above, so this block has to stay after
  // them.
  resize.limit_side_len = *options.limit_side_len;
  resize.limit_type = *options.limit_type;
  resize.max_side_limit = *options.max_side_limit;
  resize.edge_margin = kEdgeMargin;
  // Skips the first element of the shape: {3, 640, 960} gives a target of {640, 960}.
  if (config.input_shape) resize.target_size = {{(*config.input_shape)[1], (*config.input_shape)[2]}};

  processors::DBPostProcess db;
  db.max_candidates = 1000;
  db.thresh = 0.3f;
  db.box_thresh = 0.7f;
  db.unclip_ratio = 2.0f;
  db.min_size = 3.0f;
  db.score_on_contour = false;
  db.polygon_mode = false;
  db.use_dilation = false;

  return TextDetPredictor(TDPreprocessor(std::move(normalizer), resize, options), std::move(infer), db, options);
}

OcrResult<TextDetResult> TextDetPredictor::postprocess(core::Array4 output, const Preprocessed& input,
                                                       const core::traits::BatchData& batch,
                                                       std::vector<base::RgbImage> images,
                                                       const Options& override_options) const {
  // Looks in three places in turn: this call's override, the predictor's stored option, then the
  // default. With a stored box threshold of 0.5, an override of 0.6 gives 0.6, an override that
  // leaves the field empty gives 0.5, and the default counts only when both are empty.
  const auto pick = [&](std::optional<float> TextDetOptions::*field, float fallback) {
    if (override_options && (*override_options).*field) return *((*override_options).*field);
    return (options_.*field).value_or(fallback);
  };
  // Always passed explicitly: the post-processor's own stored thresholds never apply here.
  const float thresh = pick(&TextDetOptions::thresh, kDefaultDetThresh);
  const float box_thresh = pick(&TextDetOptions::box_thresh, kDefaultDetBoxThresh);
  const float unclip_ratio = pick(&TextDetOptions::unclip_ratio, kDefaultDetUnclipRatio);

  // On failure the macro returns here, before the result takes over the images.
  auto polygons = TRY(db_.process(output.view(), input.shapes, thresh, box_thresh, unclip_ratio));
  TextDetResult result;
  result.input_names = batch.input_names;
  result.indices = batch.indices;
  result.input_images = core::traits::images_to_shared(std::move(images));
  result.boxes = std::move(polygons.boxes);
  result.scores = std::move(polygons.scores);
  return result;
}

}  // namespace vorn_ocr::predictors
