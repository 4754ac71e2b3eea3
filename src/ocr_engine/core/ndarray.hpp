#pragma once
// Small row-major float arrays of a fixed rank (model inputs are rank 4, outputs rank 2 to 4):
// `Array<R>` owns its elements, `ArrayView<R>` borrows them and is cheap to copy. Both are made
// through checked factories that fail with a `ShapeError` when the shape and the element count
// disagree. Element access with operator() is unchecked (the caller has checked the shape);
// `slice` checks its index and traps on a programming error instead of reading out of bounds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ocr_engine/core/error_base.hpp"

namespace vorn_ocr::core {

class ShapeError final : public Error {
 public:
  enum class Kind : std::uint8_t {
    // The element count does not match the shape.
    IncompatibleShape,
    // The shape's element count does not fit in a machine word, or the buffer cannot be allocated.
    Overflow,
  };

  ShapeError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }

  [[nodiscard]] std::string message() const override;
  [[nodiscard]] std::string debug_string() const override;
  [[nodiscard]] std::unique_ptr<Error> clone() const override { return std::make_unique<ShapeError>(*this); }

  friend bool operator==(const ShapeError& a, const ShapeError& b) {
    return a.kind_ == b.kind_ && a.detail_ == b.detail_;
  }

 private:
  Kind kind_;
  std::string detail_;
};

template <std::size_t R>
using Shape = std::array<std::size_t, R>;

// "[1, 3, 48, 320]".
[[nodiscard]] std::string shape_text(std::span<const std::size_t> shape);

namespace detail {

// Product of the dimensions, or nothing on overflow.
[[nodiscard]] std::optional<std::size_t> checked_product(std::span<const std::size_t> shape) noexcept;

[[nodiscard]] ShapeError incompatible_shape(std::span<const std::size_t> shape, std::size_t elements);
[[nodiscard]] ShapeError overflowing_shape(std::span<const std::size_t> shape);
[[noreturn]] void slice_out_of_range() noexcept;

template <std::size_t R, class... I>
[[nodiscard]] constexpr std::size_t offset_of(const Shape<R>& shape, I... index) noexcept {
  static_assert(sizeof...(I) == R, "one index per dimension");
  const std::array<std::size_t, R> idx{static_cast<std::size_t>(index)...};
  std::size_t offset = 0;
  for (std::size_t d = 0; d < R; ++d) offset = offset * shape[d] + idx[d];
  return offset;
}

template <std::size_t R>
[[nodiscard]] constexpr Shape<R - 1> tail(const Shape<R>& shape) noexcept {
  Shape<R - 1> out{};
  for (std::size_t d = 1; d < R; ++d) out[d - 1] = shape[d];
  return out;
}

template <std::size_t R>
[[nodiscard]] constexpr std::size_t product_unchecked(const Shape<R>& shape) noexcept {
  std::size_t n = 1;
  for (std::size_t d : shape) n *= d;
  return n;
}

}  // namespace detail

template <std::size_t R>
class Array;

template <std::size_t R>
class ArrayView {
  static_assert(R >= 1 && R <= 4, "ranks 1 to 4");

 public:
  static constexpr std::size_t kRank = R;

  // An empty view of shape [0, ...].
  ArrayView() = default;

  [[nodiscard]] static std::expected<ArrayView, ShapeError> create(const Shape<R>& shape, std::span<const float> data) {
    const auto count = detail::checked_product(shape);
    if (!count) return std::unexpected(detail::overflowing_shape(shape));
    if (*count != data.size()) return std::unexpected(detail::incompatible_shape(shape, data.size()));
    return ArrayView(shape, data);
  }

  [[nodiscard]] const Shape<R>& shape() const noexcept { return shape_; }
  [[nodiscard]] std::size_t dim(std::size_t d) const noexcept { return shape_[d]; }
  [[nodiscard]] static constexpr std::size_t rank() noexcept { return R; }
  [[nodiscard]] std::size_t size() const noexcept { return data_.size(); }
  [[nodiscard]] bool empty() const noexcept { return data_.empty(); }
  [[nodiscard]] std::span<const float> data() const noexcept { return data_; }

  template <class... I>
    requires(sizeof...(I) == R)
  [[nodiscard]] float operator()(I... index) const noexcept {
    return data_[detail::offset_of<R>(shape_, index...)];
  }

  // The sub-array at position `i` of the first dimension (one image of a batch, one channel of an
  // image).
  [[nodiscard]] ArrayView<R - 1> slice(std::size_t i) const noexcept
    requires(R > 1)
  {
    if (i >= shape_[0]) detail::slice_out_of_range();
    const auto inner = detail::tail<R>(shape_);
    const std::size_t n = detail::product_unchecked<R - 1>(inner);
    return ArrayView<R - 1>::unchecked(inner, data_.subspan(i * n, n));
  }

  // A copy that owns its elements.
  [[nodiscard]] Array<R> to_owned() const;

  // For code that has already checked the element count.
  [[nodiscard]] static ArrayView unchecked(const Shape<R>& shape, std::span<const float> data) noexcept {
    return ArrayView(shape, data);
  }

 private:
  ArrayView(const Shape<R>& shape, std::span<const float> data) noexcept : shape_(shape), data_(data) {}

  Shape<R> shape_{};
  std::span<const float> data_;
};

template <std::size_t R>
class Array {
  static_assert(R >= 1 && R <= 4, "ranks 1 to 4");

 public:
  static constexpr std::size_t kRank = R;

  // An empty array of shape [0, ...].
  Array() = default;

  // Takes the buffer without copying.
  [[nodiscard]] static std::expected<Array, ShapeError> from_vec(const Shape<R>& shape, std::vector<float> data) {
    const auto count = detail::checked_product(shape);
    if (!count) return std::unexpected(detail::overflowing_shape(shape));
    if (*count != data.size()) return std::unexpected(detail::incompatible_shape(shape, data.size()));
    return Array(shape, std::move(data));
  }

  // All elements 0.0; fails when the element count overflows or cannot be allocated.
  [[nodiscard]] static std::expected<Array, ShapeError> zeros(const Shape<R>& shape) {
    const auto count = detail::checked_product(shape);
    if (!count) return std::unexpected(detail::overflowing_shape(shape));
    try {
      return Array(shape, std::vector<float>(*count, 0.0f));
    } catch (const std::bad_alloc&) {
      return std::unexpected(detail::overflowing_shape(shape));
    } catch (const std::length_error&) {
      return std::unexpected(detail::overflowing_shape(shape));
    }
  }

  [[nodiscard]] const Shape<R>& shape() const noexcept { return shape_; }
  [[nodiscard]] std::size_t dim(std::size_t d) const noexcept { return shape_[d]; }
  [[nodiscard]] static constexpr std::size_t rank() noexcept { return R; }
  [[nodiscard]] std::size_t size() const noexcept { return data_.size(); }
  [[nodiscard]] bool empty() const noexcept { return data_.empty(); }
  [[nodiscard]] std::span<const float> data() const noexcept { return data_; }
  [[nodiscard]] std::span<float> data_mut() noexcept { return data_; }

  template <class... I>
    requires(sizeof...(I) == R)
  [[nodiscard]] float operator()(I... index) const noexcept {
    return data_[detail::offset_of<R>(shape_, index...)];
  }
  template <class... I>
    requires(sizeof...(I) == R)
  [[nodiscard]] float& operator()(I... index) noexcept {
    return data_[detail::offset_of<R>(shape_, index...)];
  }

  [[nodiscard]] ArrayView<R> view() const noexcept { return ArrayView<R>::unchecked(shape_, data_); }
  [[nodiscard]] ArrayView<R - 1> slice(std::size_t i) const noexcept
    requires(R > 1)
  {
    return view().slice(i);
  }

  [[nodiscard]] std::vector<float> into_vec() && noexcept { return std::move(data_); }

  friend bool operator==(const Array&, const Array&) = default;

 private:
  template <std::size_t>
  friend class ArrayView;

  Array(const Shape<R>& shape, std::vector<float> data) noexcept : shape_(shape), data_(std::move(data)) {}

  Shape<R> shape_{};
  std::vector<float> data_;
};

template <std::size_t R>
Array<R> ArrayView<R>::to_owned() const {
  // The shape was checked when the view was made.
  return Array<R>(shape_, std::vector<float>(data_.begin(), data_.end()));
}

using Array2 = Array<2>;
using Array3 = Array<3>;
using Array4 = Array<4>;
using ArrayView2 = ArrayView<2>;
using ArrayView3 = ArrayView<3>;
using ArrayView4 = ArrayView<4>;

}  // namespace vorn_ocr::core

namespace vorn_ocr {
using core::Array;
using core::Array2;
using core::Array3;
using core::Array4;
using core::ArrayView;
using core::ArrayView2;
using core::ArrayView3;
using core::ArrayView4;
using core::Shape;
using core::ShapeError;
}  // namespace vorn_ocr
