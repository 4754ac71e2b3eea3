/*
 * Counts the elements of a shape and builds the errors for shapes that cannot be used. The array
 * factories call checked_product first, then report a missing count as Overflow and a differing
 * one as IncompatibleShape.
 */
#include "ocr_engine/core/ndarray.hpp"

#include <cstdlib>

#include "base/format.hpp"

namespace vorn_ocr::core {

std::string ShapeError::message() const {
  switch (kind_) {
    case Kind::IncompatibleShape:
      return "incompatible shape: " + detail_;
    case Kind::Overflow:
      return "shape overflow: " + detail_;
  }
  return detail_;
}

std::string ShapeError::debug_string() const {
  return base::format("ShapeError {{ kind: {}, detail: {:?} }}",
                      kind_ == Kind::IncompatibleShape ? "IncompatibleShape" : "Overflow", detail_);
}

std::string shape_text(std::span<const std::size_t> shape) { return base::display(shape); }

namespace detail {

std::optional<std::size_t> checked_product(std::span<const std::size_t> shape) noexcept {
  std::size_t n = 1;
  for (std::size_t d : shape) {
    // Dimensions multiply left to right, so a later zero does not undo an overflow: with 64-bit
    // sizes {2^63, 2, 0} gives nothing, but {0, 2^63, 2} gives 0.
    if (__builtin_mul_overflow(n, d, &n)) return std::nullopt;
  }
  return n;
}

ShapeError incompatible_shape(std::span<const std::size_t> shape, std::size_t elements) {
  return ShapeError(ShapeError::Kind::IncompatibleShape,
                    base::format("shape {} does not hold {} elements", shape_text(shape), elements));
}

// Array::zeros also returns this when allocation fails, so Overflow does not prove that the
// product wrapped.
ShapeError overflowing_shape(std::span<const std::size_t> shape) {
  return ShapeError(ShapeError::Kind::Overflow,
                    base::format("the elements of shape {} cannot be held", shape_text(shape)));
}

void slice_out_of_range() noexcept {
  // A slice index past the first dimension is a programming error; stop before reading past the data.
  __builtin_trap();
}

}  // namespace detail
}  // namespace vorn_ocr::core
