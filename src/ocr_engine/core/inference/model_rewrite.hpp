#pragma once
// Rewrites of a model's graph, made on its bytes before ONNX Runtime loads it, that compute the same
// function with fewer passes over the activations.
//
// The PP-OCR models exported from Paddle follow each convolution with a learnable affine step
// (Mul by a scalar, Add of a scalar) and spell hard-swish out as Add 3, Clip 0..6, Mul, Div 6. The
// runtime fuses neither: its Conv fusions take no single-element scalar, and it knows no hard-swish
// in these opsets. Every one of those steps is a pass over the whole activation, and each breaks the
// runtime's blocked layout around the convolution; together they took about half of a recognition
// run. Here the affine step goes into the convolution's weights and bias (the one after the
// activation into the next convolution's), and hard-swish becomes HardSigmoid(x; 1/6, 1/2) times x:
// the same values up to float rounding.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorn_ocr::core::inference {

struct ModelRewrite {
  std::string model;              // the rewritten model's bytes
  std::size_t folded_affine = 0;  // Conv, Mul, Add made one Conv
  std::size_t hard_swish = 0;     // Add, Clip, Mul, Div made HardSigmoid and Mul
  std::size_t folded_scale = 0;   // Mul, Add in front of a Conv: the Mul made part of the Conv
};

// The model with the rewrites made; nothing when none applies or the bytes are not a model this
// reads (then the runtime loads the file as it is, and reports what is wrong with it).
[[nodiscard]] std::optional<ModelRewrite> rewrite_model(std::string_view model);

}  // namespace vorn_ocr::core::inference
