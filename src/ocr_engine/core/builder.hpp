#pragma once
// `VORNOCRBuilder`: the way the engine's caller configures an engine. Setters take the builder by
// value and return it, so calls chain; they never fail. Every check of paths, sizes and files happens
// when the engine is built.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "ocr_engine/core/config.hpp"

namespace vorn_ocr::core {

// `value` when it is at least 1; for 0 warns (target "vorn_ocr::pipeline::vornocr::builder") and
// returns 1.
[[nodiscard]] std::uint32_t validate_positive_limit(std::uint32_t value, std::string_view name);

}  // namespace vorn_ocr::core

namespace vorn_ocr::pipeline::vornocr {
class VORNOCR;
}  // namespace vorn_ocr::pipeline::vornocr

namespace vorn_ocr::core {

class VORNOCRBuilder {
 public:
  VORNOCRBuilder(std::filesystem::path text_detection_model, std::filesystem::path text_recognition_model,
                 std::filesystem::path character_dict)
      : config_(std::move(text_detection_model), std::move(text_recognition_model), std::move(character_dict)) {}

  [[nodiscard]] VORNOCRBuilder text_det_limit_side_len(std::uint32_t value) &&;
  [[nodiscard]] VORNOCRBuilder text_det_max_side_limit(std::uint32_t value) &&;
  [[nodiscard]] VORNOCRBuilder text_det_limit_type(LimitType value) &&;
  // Spreads a frame over `cores` cores (`thread_plan`): the detection session's intra-op threads, and
  // single-threaded recogniser sessions, one per line read at once. Without it every session keeps
  // ONNX Runtime's defaults and the recogniser has one session.
  [[nodiscard]] VORNOCRBuilder cpu_threads(std::size_t cores) &&;

  // Hands the whole configuration, unchanged, to engine construction; the only step that can fail.
  // Defined with the engine.
  [[nodiscard]] OcrResult<pipeline::vornocr::VORNOCR> build() &&;

  [[nodiscard]] const VORNOCRConfig& config() const& noexcept { return config_; }
  [[nodiscard]] VORNOCRConfig into_config() && noexcept { return std::move(config_); }

 private:
  VORNOCRConfig config_;
};

}  // namespace vorn_ocr::core

namespace vorn_ocr {
using core::validate_positive_limit;
using core::VORNOCRBuilder;
}  // namespace vorn_ocr
