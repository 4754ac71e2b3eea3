#pragma once
// Building the engine from a configured builder.
#include "ocr_engine/core/builder.hpp"
#include "ocr_engine/pipeline/vornocr/mod.hpp"

namespace vorn_ocr::pipeline::vornocr {

// Hands the builder's whole configuration, unchanged, to `VORNOCR::create`.
[[nodiscard]] OcrResult<VORNOCR> build(VORNOCRBuilder builder);

}  // namespace vorn_ocr::pipeline::vornocr

namespace vorn_ocr {
using pipeline::vornocr::build;
}  // namespace vorn_ocr
