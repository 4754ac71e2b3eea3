#pragma once
// The road of one image through the stages, and the batch orchestration of `VORNOCR::predict`.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/errors.hpp"
#include "ocr_engine/pipeline/vornocr/results.hpp"
#include "ocr_engine/processors/geometry_types.hpp"

namespace vorn_ocr::pipeline::vornocr {

class VORNOCR;

// ---- One image ------------------------------------------------------------------------------------

struct ImageInput {
  struct Path {
    std::filesystem::path path;
  };
  // Borrowed from the caller; resolving copies the pixels into a shared image.
  struct Image {
    const base::RgbImage* image = nullptr;
  };
  struct Shared {
    base::SharedRgbImage image;
    std::optional<std::string> name;
  };
  std::variant<Path, Image, Shared> value;
};

// The stages in run order.
enum class PipelineStage : std::uint8_t {
  DocumentOrientation = 0,
  Rectification = 1,
  TextDetection = 2,
  Cropping = 3,
  TextLineOrientation = 4,
  TextRecognition = 5,
};

// The state of an image after detection, to continue from cropping.
struct PrecomputedDetection {
  // The image the boxes refer to (after document orientation and rectification).
  base::RgbImage working_image;
  std::vector<BoundingBox> text_boxes;
  std::optional<float> orientation_angle;
  base::SharedRgbImage input_img;
  std::string input_path;
  std::uint64_t index = 0;
  base::SharedRgbImage rectified_img;
};

// How one image is run.
struct ImageRunContext {
  // When present, the image continues from cropping with this record.
  std::optional<PrecomputedDetection> detection;
  std::vector<PipelineStage> skip_stages;
  // Stages before this one do not run.
  PipelineStage start_stage = PipelineStage::DocumentOrientation;

  // A private copy for one image: the working image and boxes are copied, shared images shared.
  [[nodiscard]] ImageRunContext clone() const { return *this; }
  // Stage k runs when it is not skipped and not before the start stage.
  [[nodiscard]] bool runs(PipelineStage stage) const noexcept;
};

[[nodiscard]] OcrResult<base::SharedRgbImage> resolve_image_input(const ImageInput& input);

// Resolves the input, then runs the stages. The context is consumed.
[[nodiscard]] OcrResult<VORNOCRResult> process_single_image(const VORNOCR& engine, const ImageInput& input,
                                                            std::uint64_t index, ImageRunContext context);

// `name` is raw bytes (a path, for one); ill-formed UTF-8 in it becomes U+FFFD in `input_path`.
[[nodiscard]] OcrResult<VORNOCRResult> run_pipeline_on_image(const VORNOCR& engine, base::SharedRgbImage image,
                                                             const std::optional<std::string>& name,
                                                             std::uint64_t index, ImageRunContext context);

// Cropping, text-line orientation and recognition on a record from an earlier detection; results below
// the recogniser's score threshold lose their text and score.
[[nodiscard]] OcrResult<VORNOCRResult> continue_from_detection(const VORNOCR& engine, PrecomputedDetection detection);

// One region per box in box order; the i-th text, score and angle when the lists reach that far.
[[nodiscard]] std::vector<TextRegion> build_text_regions(std::span<const BoundingBox> boxes,
                                                         const std::optional<std::vector<SharedText>>& texts,
                                                         const std::optional<std::vector<float>>& scores,
                                                         const std::optional<std::vector<std::optional<float>>>& angles);

// ---- Batches --------------------------------------------------------------------------------------

enum class ProcessingMode : std::uint8_t { Sequential = 0, Parallel = 1, Auto = 2 };

struct WorkItem {
  std::uint64_t index = 0;
  const base::RgbImage* image = nullptr;
};

using IndexedResult = std::pair<std::uint64_t, VORNOCRResult>;
// Runs one work item.
using ImageJob = std::function<OcrResult<VORNOCRResult>(const WorkItem&)>;

// Items in order on the calling thread; the first error stops the loop and is returned.
[[nodiscard]] OcrResult<std::vector<IndexedResult>> run_items_sequentially(std::span<const WorkItem> items,
                                                                           const ImageJob& job);
// Items on the data-parallel pool. The first error lands in a slot whose lock is only tried (an error
// that finds it taken or the slot filled is dropped) and raises a stop flag that every worker checks
// before starting its next item. Results come back in index order.
[[nodiscard]] OcrResult<std::vector<IndexedResult>> run_items_in_parallel(std::span<const WorkItem> items,
                                                                          const ImageJob& job);

[[nodiscard]] OcrResult<IndexedResult> process_image_sequential(const WorkItem& item, const VORNOCR& engine,
                                                                 const ImageRunContext& context);
[[nodiscard]] OcrResult<IndexedResult> process_image_parallel(const WorkItem& item, const VORNOCR& engine,
                                                               const ImageRunContext& context);
[[nodiscard]] OcrResult<std::vector<IndexedResult>> process_images_sequentially(std::span<const WorkItem> items,
                                                                                const VORNOCR& engine,
                                                                                const ImageRunContext& context);
[[nodiscard]] OcrResult<std::vector<IndexedResult>> process_images_in_parallel(std::span<const WorkItem> items,
                                                                               const VORNOCR& engine,
                                                                               const ImageRunContext& context);

// The results without their indices, reusing the storage of the pairs' results.
[[nodiscard]] std::vector<VORNOCRResult> strip_image_indices(std::vector<IndexedResult> pairs);

// Picks the mode (Auto: parallel only above `image_threshold` items), runs the items and returns their
// results in input order, or the first error.
[[nodiscard]] OcrResult<std::vector<VORNOCRResult>> process_images_with_orchestrator(
    const VORNOCR& engine, std::span<const WorkItem> items, ProcessingMode mode, std::size_t image_threshold,
    ImageRunContext context);

}  // namespace vorn_ocr::pipeline::vornocr

namespace vorn_ocr {
using pipeline::vornocr::ImageInput;
using pipeline::vornocr::ImageRunContext;
using pipeline::vornocr::PipelineStage;
using pipeline::vornocr::PrecomputedDetection;
}  // namespace vorn_ocr
