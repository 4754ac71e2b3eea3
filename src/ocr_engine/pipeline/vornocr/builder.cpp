#include "ocr_engine/pipeline/vornocr/builder.hpp"

#include <utility>

namespace vorn_ocr::pipeline::vornocr {

OcrResult<VORNOCR> build(VORNOCRBuilder builder) { return VORNOCR::create(std::move(builder).into_config()); }

}  // namespace vorn_ocr::pipeline::vornocr
