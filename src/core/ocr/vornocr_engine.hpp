#pragma once
// The production side of the adapter's engine seam: engines built with the OCR engine's builder.
#include "core/app_error.hpp"
#include "core/ocr/vorn_ocr.hpp"

namespace ulmaren_lib::core::ocr::vorn_ocr {

// Builds an engine with the builder and the config's detection settings. Engine errors become
// `AppError`s carrying the engine's display text unchanged.
[[nodiscard]] AppResult<SharedOcrEngine> build_vornocr_engine(const OcrEngineConfig& config);

// `build_vornocr_engine` as the adapter's factory.
[[nodiscard]] OcrEngineFactory vornocr_engine_factory();

}  // namespace ulmaren_lib::core::ocr::vorn_ocr
