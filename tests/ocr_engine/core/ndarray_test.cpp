/*
 * Checks that array and view factories refuse a shape that does not fit its buffer, and that
 * indexing, slicing and copying agree on one row-major layout.
 */
#include "ocr_engine/core/ndarray.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vorn_ocr::core {
namespace {

TEST(NdArray, FactoriesCheckTheElementCount) {
  EXPECT_TRUE(Array3::from_vec({2, 3, 4}, std::vector<float>(24)).has_value());
  const auto short_buffer = Array3::from_vec({2, 3, 4}, std::vector<float>(23));
  ASSERT_FALSE(short_buffer.has_value());
  EXPECT_EQ(short_buffer.error().kind(), ShapeError::Kind::IncompatibleShape);
  EXPECT_EQ(short_buffer.error().message(), "incompatible shape: shape [2, 3, 4] does not hold 23 elements");

  // Three times half the largest size wraps around, so the product must be checked before it is
  // used as an element count.
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
  const auto overflow = Array2::zeros({huge, 3});
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().kind(), ShapeError::Kind::Overflow);

  const std::vector<float> data(6);
  EXPECT_TRUE(ArrayView2::create({2, 3}, data).has_value());
  EXPECT_FALSE(ArrayView2::create({3, 3}, data).has_value());
  // A zero extent is valid and gives an array without elements.
  EXPECT_TRUE(Array4::zeros({0, 0, 0, 0}).has_value());
}

TEST(NdArray, RowMajorIndexingAndSlicing) {
  std::vector<float> values(2 * 3 * 2 * 2);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  const Array4 a = Array4::from_vec({2, 3, 2, 2}, values).value();
  // The strides are 12, 4, 2 and 1, so this is element 12 + 8 + 2 + 0 = 22.
  EXPECT_EQ(a(1, 2, 1, 0), 1 * 12 + 2 * 4 + 1 * 2 + 0);
  const ArrayView3 image = a.slice(1);
  EXPECT_EQ(image.shape(), (Shape<3>{3, 2, 2}));
  const ArrayView2 channel = image.slice(2);
  // The slice starts at element 20, and 1 * 2 + 1 leads to 23.
  EXPECT_EQ(channel(1, 1), 23.0f);
  EXPECT_EQ(channel.data().size(), 4u);

  // to_owned() copies, so the write below must not reach the source array.
  Array2 owned = channel.to_owned();
  owned(0, 0) = -1.0f;
  EXPECT_EQ(a(1, 2, 0, 0), 20.0f);
  EXPECT_EQ(owned(0, 0), -1.0f);
  EXPECT_EQ(std::move(owned).into_vec(), (std::vector<float>{-1.0f, 21.0f, 22.0f, 23.0f}));
}

}  // namespace
}  // namespace vorn_ocr::core
