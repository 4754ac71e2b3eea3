/*
 * Adapts the OCR library to the application's engine interface. The build function turns the
 * config's model paths and detection limits into library builder calls and hands out the finished
 * engine as a shared const object behind that interface. Each prediction sends one image through
 * the library and copies the regions found into the application's own types, so callers handle no
 * library type.
 */
#include "core/ocr/vornocr_engine.hpp"

#include <utility>

#include "base/log.hpp"
#include "ocr_engine/core/thread_plan.hpp"
#include "ocr_engine/pipeline/vornocr/builder.hpp"

namespace ulmaren_lib::core::ocr::vorn_ocr {
namespace {

class VornocrEngine final : public OcrEngine {
 public:
  explicit VornocrEngine(::vorn_ocr::VORNOCR engine) : engine_(std::move(engine)) {}

  AppResult<std::vector<OcrRegion>> predict(base::RgbImage image) const override {
    // The library predicts over a batch, so the one image goes in as a span of length one and only
    // the front result is read.
    auto results = engine_.predict(std::span<const base::RgbImage>(&image, 1));
    if (!results) return app_error(results.error().message());
    if (results->empty()) return app_error(std::string(kNoResultMessage));
    std::vector<OcrRegion> regions;
    regions.reserve(results->front().text_regions.size());
    for (const ::vorn_ocr::TextRegion& region : results->front().text_regions) {
      OcrRegion out;
      out.points.reserve(region.bounding_box.points.size());
      for (const auto& point : region.bounding_box.points) out.points.push_back(OcrPoint{point.x, point.y});
      // Text is optional: a region detected without it is still passed on with its points, so the
      // output has one entry per library region, in the same order.
      if (region.text) out.text = *region.text;
      regions.push_back(std::move(out));
    }
    return regions;
  }

  void release_working_memory() const override {
    if (auto released = engine_.release_working_memory(); !released)
      LOG_WARN(kLogTarget, "OCR engine kept its working memory", {{"error", released.error().message()}});
  }

 private:
  ::vorn_ocr::VORNOCR engine_;
};

}  // namespace

AppResult<SharedOcrEngine> build_vornocr_engine(const OcrEngineConfig& config) {
  ::vorn_ocr::VORNOCRBuilder builder(config.det_path, config.rec_path, config.dict_path);
  // Only Min is set here; for any other type the builder keeps the limit type it started with.
  if (config.limit_type == DetLimitType::Min) {
    builder = std::move(builder).text_det_limit_type(::vorn_ocr::LimitType::Min);
  }
  // A frame is read on every core the process may use; engines reading at the same time share the
  // engine's one thread pool for their lines.
  builder = std::move(builder)
                .text_det_limit_side_len(config.limit_side_len)
                .text_det_max_side_limit(config.max_side_limit)
                .cpu_threads(::vorn_ocr::available_cores());
  auto engine = std::move(builder).build();
  if (!engine) return app_error(engine.error().message());
  return std::make_shared<const VornocrEngine>(std::move(*engine));
}

OcrEngineFactory vornocr_engine_factory() { return &build_vornocr_engine; }

}  // namespace ulmaren_lib::core::ocr::vorn_ocr
