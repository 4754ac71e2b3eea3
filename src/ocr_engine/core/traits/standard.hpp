#pragma once
// The one entry point shared by every predictor: name the input images, preprocess a copy of them
// into one model input, run the model once for the whole batch, and postprocess the raw output into
// the predictor's result record. A predictor derives from `StandardPredictor<Itself>` and supplies:
//
//   using Options = ...;        per-call options (`NoOptions` when it has none)
//   using Preprocessed = ...;   its model input (and whatever postprocess needs from preprocessing)
//   using RawOutput = ...;      the owned array its `OrtInfer` run returns
//   using Result = ...;         its result record, beginning with input_names, indices, input_images
//   OcrResult<Preprocessed> preprocess(std::vector<base::RgbImage> images, const Options&) const;
//   OcrResult<RawOutput> infer(const Preprocessed&) const;
//   OcrResult<Result> postprocess(RawOutput, const Preprocessed&, const BatchData&,
//                                 std::vector<base::RgbImage> images, const Options&) const;
//   Result empty_result() const;
//
// The routine never splits a batch and adds no context to the errors it passes on.
#include <concepts>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/rgb_image.hpp"
#include "ocr_engine/core/errors.hpp"

namespace vorn_ocr::core::traits {

using SharedString = std::shared_ptr<const std::string>;

// Predictors without per-call options take this.
struct NoOptions {};

// The batch description handed to postprocess.
struct BatchData {
  // "in_memory_0", "in_memory_1", ... one per input image.
  std::vector<SharedString> input_names;
  // 0, 1, ..., n-1.
  std::vector<std::size_t> indices;
};

// "in_memory_<i>" for i in [start, end); empty when end <= start.
[[nodiscard]] std::vector<SharedString> in_memory_image_names(std::size_t start, std::size_t end);
// Each image moved (not copied) into its shared holder, order kept.
[[nodiscard]] std::vector<base::SharedRgbImage> images_to_shared(std::vector<base::RgbImage> images);
[[nodiscard]] std::vector<SharedString> strings_to_shared(std::vector<std::string> texts);

// The image kind the normaliser takes. The engine's image library has one pixel format, 8-bit RGB,
// so the conversion keeps every image as it is.
using DynamicImage = base::RgbImage;
[[nodiscard]] std::vector<DynamicImage> images_to_dynamic(std::vector<base::RgbImage> images);

template <class P>
concept StandardPredictorOps =
    requires(const P& p, std::vector<base::RgbImage> images, const typename P::Options& options,
             const typename P::Preprocessed& pre, typename P::RawOutput raw, const BatchData& batch) {
      { p.preprocess(std::move(images), options) } -> std::same_as<OcrResult<typename P::Preprocessed>>;
      { p.infer(pre) } -> std::same_as<OcrResult<typename P::RawOutput>>;
      {
        p.postprocess(std::move(raw), pre, batch, std::move(images), options)
      } -> std::same_as<OcrResult<typename P::Result>>;
      { p.empty_result() } -> std::same_as<typename P::Result>;
    };

template <class Derived>
class StandardPredictor {
 public:
  // The images are taken. No images: the empty result record, without running the model.
  template <class D = Derived>
  [[nodiscard]] OcrResult<typename D::Result> predict(std::vector<base::RgbImage> images,
                                                      const typename D::Options& options = {}) const
    requires StandardPredictorOps<D>
  {
    const D& self = static_cast<const D&>(*this);
    const std::size_t n = images.size();
    if (n == 0) return self.empty_result();

    BatchData batch;
    std::vector<base::RgbImage> copies;
    try {
      batch.input_names = in_memory_image_names(0, n);
      batch.indices.reserve(n);
      for (std::size_t i = 0; i < n; ++i) batch.indices.push_back(i);
      // Preprocessing owns (and may consume) its copy; the originals travel untouched to postprocess.
      copies = images;
    } catch (const std::bad_alloc&) {
      return std::unexpected(VORNOCRError::Processing{ProcessingKind::BatchProcessing,
                                                      "Failed to copy the input images", ErrorBox()});
    }

    auto pre = self.preprocess(std::move(copies), options);
    if (!pre) return std::unexpected(std::move(pre).error());
    auto raw = self.infer(*pre);
    if (!raw) return std::unexpected(std::move(raw).error());
    return self.postprocess(std::move(*raw), *pre, batch, std::move(images), options);
  }

 protected:
  StandardPredictor() = default;
  ~StandardPredictor() = default;
  StandardPredictor(const StandardPredictor&) = default;
  StandardPredictor& operator=(const StandardPredictor&) = default;
  StandardPredictor(StandardPredictor&&) = default;
  StandardPredictor& operator=(StandardPredictor&&) = default;
};

}  // namespace vorn_ocr::core::traits

namespace vorn_ocr {
using core::traits::BatchData;
using core::traits::NoOptions;
using core::traits::SharedString;
using core::traits::StandardPredictor;
}  // namespace vorn_ocr
