/*
 * Links the free `build` function to the engine's `create`; the builder is consumed as an rvalue
 * because its configuration is moved out rather than copied.
 */
#include "ocr_engine/pipeline/vornocr/builder.hpp"

#include "ocr_engine/pipeline/vornocr/mod.hpp"

#include <utility>

namespace vorn_ocr::pipeline::vornocr {

OcrResult<VORNOCR> build(VORNOCRBuilder builder) { return std::move(builder).build(); }

}  // namespace vorn_ocr::pipeline::vornocr

namespace vorn_ocr::core {

OcrResult<pipeline::vornocr::VORNOCR> VORNOCRBuilder::build() && {
  return pipeline::vornocr::VORNOCR::create(std::move(config_));
}

}  // namespace vorn_ocr::pipeline::vornocr
