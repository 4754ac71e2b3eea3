// The stages of one image, in run order, and the assembly of its result.
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "base/expected.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "ocr_engine/domain/orientation.hpp"
#include "ocr_engine/pipeline/stages/cropping.hpp"
#include "ocr_engine/pipeline/stages/orientation.hpp"
#include "ocr_engine/pipeline/stages/recognition.hpp"
#include "ocr_engine/pipeline/vornocr/dictionary.hpp"
#include "ocr_engine/pipeline/vornocr/mod.hpp"
#include "ocr_engine/pipeline/vornocr/orchestration.hpp"
#include "ocr_engine/predictors/doc_orientation.hpp"
#include "ocr_engine/predictors/doctr_rectifier.hpp"
#include "ocr_engine/predictors/text_det.hpp"
#include "ocr_engine/predictors/textline_orientation.hpp"
#include "ocr_engine/predictors/text_rec.hpp"

namespace vorn_ocr::pipeline::vornocr {
namespace {

constexpr std::string_view kLogTarget = "vorn_ocr::pipeline::vornocr";

using stages::Crops;

// One string shared by the results of unnamed images. The local static is initialised once, even
// when several threads get here together.
const SharedText& memory_name() {
  static const SharedText name = std::make_shared<const std::string>("memory");
  return name;
}

struct LineOrientation {
  // One entry per crop slot; empty when classification did not run.
  std::vector<std::optional<float>> angles;
  // Crops of a batch whose classification failed.
  std::size_t failed = 0;
};

// Classifies the present crops in one batch. A failed classification leaves every angle absent, is
// logged and counted, and never ends the image.
LineOrientation classify_text_lines(const VORNOCR& engine, const Crops& crops, std::size_t box_count) {
  LineOrientation out;
  const TextLineClasPredictor* classifier = engine.text_line_classifier();
  // Sized before the early return, so a run that does not classify still gives one absent angle
  // per crop slot.
  out.angles.assign(crops.size(), std::nullopt);
  const bool any_crop = std::ranges::any_of(crops, [](const auto& crop) { return crop.has_value(); });
  if (box_count == 0 || !engine.config().use_textline_orientation || classifier == nullptr || !any_crop) {
    return out;
  }
  // The classifier takes its batch by value: copy the crops only when it runs.
  std::vector<base::RgbImage> present;
  // Missing crops are left out, so the batch can be shorter than the slot list: crops A, none, C
  // become the batch A, C.
  for (const auto& crop : crops) {
    if (crop) present.push_back(*crop);
  }
  // Counted before the move below, after which the vector's size can no longer be relied on.
  const std::size_t batch = present.size();
  OcrResult<predictors::ClassificationResult> classified = classifier->predict(std::move(present));
  if (!classified) {
    LOG_WARN(kLogTarget, base::format("Text line orientation classification failed for {} images: {}", batch,
                                      classified.error().message()));
    out.failed = batch;
    return out;
  }
  // Without a stage configuration no threshold is passed on, and the parser decides without one.
  const std::optional<float> threshold =
      engine.config().text_line_orientation_stage ? engine.config().text_line_orientation_stage->confidence_threshold
                                                  : std::nullopt;
  const auto& labels = classified->label_names;
  const auto& scores = classified->scores;
  // `slot` walks over all crops and `k` over the classified ones. With crops A, none, C, slot 2
  // reads label and score 1; indexing both lists by `slot` would give C the wrong entry or none.
  std::size_t k = 0;
  for (std::size_t slot = 0; slot < crops.size(); ++slot) {
    if (!crops[slot]) continue;
    // A result list that is too short, or an entry without a label or score, leaves the angle
    // absent instead of reading out of range.
    if (k < labels.size() && k < scores.size() && !labels[k].empty() && !scores[k].empty()) {
      const domain::OrientationResult parsed = domain::parse_orientation_angle(
          *labels[k].front(), scores[k].front(), threshold, domain::TEXT_LINE_ORIENTATION_ANGLES);
      // An angle that is not confident stays absent and does not count as a failure.
      if (parsed.is_confident) out.angles[slot] = parsed.angle;
    }
    // Moves on for each present crop, also when it got no angle, so later crops keep their own
    // labels.
    ++k;
  }
  return out;
}

stages::RecognitionStageConfig recognition_config(const VORNOCR& engine) {
  return stages::RecognitionStageConfig{engine.config().aspect_ratio_bucketing,
                                        engine.config().use_textline_orientation};
}

SharedText name_text(const std::optional<std::string>& name) {
  if (!name) return memory_name();
  return std::make_shared<const std::string>(base::utf8::to_lossy(*name));
}

}  // namespace

// Each early stage may replace `working`, while `image` stays untouched and ends up in the result
// as the input. Errors from orientation, rectification and detection end the image. Cropping, line
// orientation and recognition instead report counts of what failed, and the result is still built.
OcrResult<VORNOCRResult> run_pipeline_on_image(const VORNOCR& engine, base::SharedRgbImage image,
                                               const std::optional<std::string>& name, std::uint64_t index,
                                               ImageRunContext context) {
  // A precomputed detection bypasses everything below, the null check included. The `name` and
  // `index` arguments and the context's stage settings are then unused, as the record brings its
  // own path and index.
  if (context.detection) return continue_from_detection(engine, std::move(*context.detection));
  if (!image) return std::unexpected(VORNOCRError::invalid_input("no image given"));

  VORNOCRResult result;

  // Document orientation: without a classifier the stage hands back a copy and no angle.
  base::RgbImage working;
  if (context.runs(PipelineStage::DocumentOrientation)) {
    auto oriented = TRY(stages::OrientationStage::process(image, engine.doc_orientation_classifier(),
                                                          engine.config().orientation_stage));
    working = std::move(oriented.data.image);
    result.orientation_angle = oriented.data.angle;
  } else {
    // A copy, because the shared input must keep its pixels for the result while `working` is
    // later moved into the detector.
    working = *image;
  }

  if (const DoctrRectifierPredictor* rectifier = engine.doc_rectifier();
      rectifier != nullptr && context.runs(PipelineStage::Rectification)) {
    // The rectifier gets a copy, so `working` is still whole if the result comes back empty.
    predictors::RectifierResult rectified = TRY(rectifier->predict({working}));
    if (!rectified.rectified_images.empty()) {
      // The pixels are copied once more: the result keeps the shared rectified image, and
      // `working` needs its own to give away to the detector.
      working = *rectified.rectified_images.front();
      result.rectified_img = rectified.rectified_images.front();
    } else {
      // With no rectified image returned, the unchanged working image is reported in its place.
      result.rectified_img = base::share(working);
    }
  }

  std::vector<BoundingBox> boxes;
  // The detector hands the images it was given back, unchanged and shared, in its result: the working
  // image travels through it instead of being copied, and cropping reads it from there.
  base::SharedRgbImage detected_image;
  if (context.runs(PipelineStage::TextDetection)) {
    std::vector<base::RgbImage> batch;
    // From here on `working` is moved from and must not be read on this path.
    batch.push_back(std::move(working));
    predictors::TextDetResult detected = TRY(engine.text_detector().predict(std::move(batch)));
    // Without this check, the choice of `crop_source` below would fall back to the moved-from
    // `working`.
    if (detected.input_images.empty() || !detected.input_images.front()) {
      return std::unexpected(VORNOCRError::invalid_input("text detection returned no input image"));
    }
    detected_image = std::move(detected.input_images.front());
    // The batch held one image, so the boxes of all inner lists belong to it and are joined in
    // order.
    for (auto& image_boxes : detected.boxes) {
      for (auto& box : image_boxes) boxes.push_back(std::move(box));
    }
  }
  // When detection did not run, `working` was never moved and still holds the pixels; `boxes` is
  // empty in that case.
  const base::RgbImage& crop_source = detected_image ? *detected_image : working;

  Crops crops;
  // When cropping is skipped, `crops` stays empty, and the later stages find no crop to work on.
  if (context.runs(PipelineStage::Cropping)) {
    StageResult<Crops> cropped = stages::CroppingStage{}.process(crop_source, boxes);
    crops = std::move(cropped.data);
    result.failed_crops = cropped.metrics.failure_count;
  }

  // The classification's failure is logged and counted here as on the continuing path: an engine
  // that silently loses its line orientation would be hard to diagnose.
  LineOrientation lines;
  if (context.runs(PipelineStage::TextLineOrientation)) {
    lines = classify_text_lines(engine, crops, boxes.size());
    result.failed_line_orientations = lines.failed;
  }

  // Left absent when recognition does not run, so the regions are built from boxes and angles
  // alone.
  std::optional<std::vector<SharedText>> texts;
  std::optional<std::vector<float>> scores;
  if (context.runs(PipelineStage::TextRecognition)) {
    StageResult<stages::RecognitionStageResult> recognized = stages::RecognitionStage{}.process(
        crops, lines.angles, engine.text_recognizer(), recognition_config(engine));
    texts = std::move(recognized.data.texts);
    scores = std::move(recognized.data.scores);
    result.failed_recognitions = recognized.data.failed_recognitions;
  }

  result.text_regions = build_text_regions(boxes, texts, scores, lines.angles);
  result.input_path = name_text(name);
  result.input_img = std::move(image);
  result.index = index;
  result.total_text_boxes = boxes.size();
  return result;
}

// Works from the record alone: there is no context here, so cropping, line orientation and
// recognition have no skip list or start stage to obey. Only the engine's configuration can still
// turn line orientation off. Failed crops, orientations and recognitions are counted, not returned
// as errors.
OcrResult<VORNOCRResult> continue_from_detection(const VORNOCR& engine, PrecomputedDetection detection) {
  VORNOCRResult result;
  StageResult<Crops> cropped = stages::CroppingStage{}.process(detection.working_image, detection.text_boxes);
  result.failed_crops = cropped.metrics.failure_count;

  LineOrientation lines = classify_text_lines(engine, cropped.data, detection.text_boxes.size());
  result.failed_line_orientations = lines.failed;
  // One angle per box, also when no classification ran.
  lines.angles.resize(detection.text_boxes.size());

  StageResult<stages::RecognitionStageResult> recognized = stages::RecognitionStage{}.process(
      cropped.data, lines.angles, engine.text_recognizer(), recognition_config(engine));
  result.failed_recognitions = recognized.data.failed_recognitions;

  // Results below the recogniser's score threshold lose text and score; the angle stays.
  const float threshold = engine.config().recognition.score_thresh.value_or(0.0f);
  // Limits the loop to entries present in all three lists. With 5 boxes, 4 texts, 4 scores and 5
  // angles, `n` is 4 and the fifth region keeps only its box.
  const std::size_t n = std::min({recognized.data.texts.size(), recognized.data.scores.size(), lines.angles.size()});
  // The regions start without text, score or angle, so a result that is dropped below leaves those
  // fields as they were built.
  std::vector<TextRegion> regions = build_text_regions(detection.text_boxes, std::nullopt, std::nullopt, std::nullopt);
  for (std::size_t i = 0; i < n && i < regions.size(); ++i) {
    const float score = recognized.data.scores[i];
    // The limit itself passes: at a threshold of 0.5 a score of 0.5 is kept and 0.49 is dropped.
    // NaN never passes.
    if (!std::isnan(score) && score >= threshold) {
      regions[i].text = recognized.data.texts[i];
      regions[i].confidence = score;
    }
    regions[i].orientation_angle = lines.angles[i];
  }

  result.text_regions = std::move(regions);
  result.orientation_angle = detection.orientation_angle;
  result.input_path = std::make_shared<const std::string>(base::utf8::to_lossy(detection.input_path));
  result.input_img = std::move(detection.input_img);
  result.index = detection.index;
  result.rectified_img = std::move(detection.rectified_img);
  // Counts the detected boxes, including those whose crop failed or whose text was dropped.
  result.total_text_boxes = detection.text_boxes.size();
  return result;
}

}  // namespace vorn_ocr::pipeline::vornocr
