/*
 * Checks crop windows, the validation of classifier settings and the step that turns model scores
 * into ranked labels, without running a model. Crops are taken from images whose pixels store
 * their own coordinates, so the output itself tells where the window lay. Validation cases start
 * from a default configuration, change a few fields and compare the exact message, which also
 * fixes the order of the checks. The postprocessing tests feed hand-made score arrays through a
 * label map and compare names, indices, images, class ids, scores and labels.
 */
#include "ocr_engine/predictors/classification.hpp"
#include "common/test_images.hpp"

#include <gtest/gtest.h>

#include <array>

#include <limits>

namespace {

using vorn_ocr::BatchData;
using vorn_ocr::core::Array2;
using vorn_ocr::predictors::classification_postprocess;
using vorn_ocr::predictors::CropMode;
using vorn_ocr::predictors::CropOperation;
using vorn_ocr::predictors::make_label_map;
using vorn_ocr::predictors::validate_classifier_config;
using vorn_ocr::utils::CropError;

// A w x h image whose pixel (x, y) holds (x, y, 9).
base::RgbImage coordinate_image(std::uint32_t width, std::uint32_t height) {
  return test_support::image_from(width, height,
                                  [](std::uint32_t x, std::uint32_t y) { return std::array<std::uint32_t, 3>{x, y, 9u}; });
}

TEST(CropOperation, Windows) {
  struct Case {
    const char* name;
    CropMode mode;
    std::uint32_t image_w, image_h;
    std::uint32_t want_x, want_y;  // top-left of the window in the source
  };
  using Kind = CropMode::Kind;
  // Each window is 4 x 4. Centring halves the spare space and rounds down: for 7 x 5, (7 - 4) / 2
  // gives 1 and (5 - 4) / 2 gives 0. The right and bottom modes use all of it, 7 - 4 = 3 and 5 - 4
  // = 1. In the last case the offset (9, 9) lies outside the 4 x 4 image yet must succeed, so
  // equal sizes take precedence over the offset.
  const Case cases[] = {
      {"center rounds down", CropMode{}, 7, 5, 1, 0},
      {"center even", CropMode{}, 8, 6, 2, 1},
      {"top-left", CropMode{Kind::TopLeft}, 7, 5, 0, 0},
      {"top-right", CropMode{Kind::TopRight}, 7, 5, 3, 0},
      {"bottom-left", CropMode{Kind::BottomLeft}, 7, 5, 0, 1},
      {"bottom-right", CropMode{Kind::BottomRight}, 7, 5, 3, 1},
      {"custom", CropMode::custom(2, 1), 6, 5, 2, 1},
      {"same size is a copy", CropMode::custom(9, 9), 4, 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto crop = CropOperation::create(c.mode, 4, 4);
    ASSERT_TRUE(crop.has_value());
    const auto out = crop->apply(coordinate_image(c.image_w, c.image_h));
    ASSERT_TRUE(out.has_value()) << out.error().message();
    ASSERT_EQ(out->width(), 4u);
    ASSERT_EQ(out->height(), 4u);
    for (std::uint32_t y = 0; y < 4; ++y) {
      for (std::uint32_t x = 0; x < 4; ++x) {
        // Channel 0 holds the source x and channel 1 the source y, so a shifted or transposed
        // window fails here.
        EXPECT_EQ(out->pixel(x, y)[0], c.want_x + x);
        EXPECT_EQ(out->pixel(x, y)[1], c.want_y + y);
      }
    }
  }
}

TEST(CropOperation, Errors) {
  struct Case {
    const char* name;
    CropMode mode;
    std::uint32_t image_w, image_h;
    CropError::Kind want;
  };
  using Kind = CropMode::Kind;
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  // The custom offsets overshoot by one pixel: 3 + 4 = 7 in a width of 6, and 2 + 4 = 6 in a
  // height of 5. With the largest offset, a 32-bit sum max + 4 would wrap to 3 and seem to fit
  // into 6, so the bounds check must not rely on that sum.
  const Case cases[] = {
      {"narrower than the window", CropMode{}, 3, 8, CropError::Kind::CropSizeTooLarge},
      {"lower than the window", CropMode{Kind::TopLeft}, 8, 3, CropError::Kind::CropSizeTooLarge},
      {"custom beyond the right edge", CropMode::custom(3, 0), 6, 4, CropError::Kind::CropOutOfBounds},
      {"custom beyond the bottom", CropMode::custom(0, 2), 6, 5, CropError::Kind::CropOutOfBounds},
      {"custom offset that would wrap", CropMode::custom(max, 0), 6, 5, CropError::Kind::CropOutOfBounds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto crop = CropOperation::create(c.mode, 4, 4);
    ASSERT_TRUE(crop.has_value());
    const auto out = crop->apply(coordinate_image(c.image_w, c.image_h));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind(), c.want);
  }
  // A zero side is refused when the operation is created, before there is an image to compare
  // with.
  EXPECT_EQ(CropOperation::create(CropMode{}, 0, 4).error().kind(), CropError::Kind::InvalidCropSize);
  EXPECT_EQ(CropOperation::create(CropMode{}, 4, 0).error().kind(), CropError::Kind::InvalidCropSize);
  EXPECT_EQ(CropOperation::create(CropMode{}, 4, 0).error().message(), "Invalid crop size");
}

TEST(ClassifierConfig, Validation) {
  struct Case {
    const char* name;
    vorn_ocr::core::TextLineClasPredictorConfig config;
    std::optional<std::string> want;
  };
  // Builds a configuration from the defaults and lets the case alter it, so fields that a case
  // does not name keep their default values.
  const auto with = [](auto change) {
    vorn_ocr::core::TextLineClasPredictorConfig config;
    change(config);
    return config;
  };
  // input_shape is given as width, then height. The last two cases break more than one rule at
  // once to pin the order: common settings, then topk, then the image size.
  const Case cases[] = {
      {"defaults pass", {}, std::nullopt},
      {"topk 0", with([](auto& c) { c.topk = 0; }), "invalid configuration: topk must be greater than 0, got 0"},
      {"topk 1 passes", with([](auto& c) { c.topk = 1; }), std::nullopt},
      {"zero width", with([](auto& c) {
         c.input_shape = std::array<std::uint32_t, 2>{0, 48};
       }),
       "invalid configuration: Image dimensions must be positive"},
      {"zero height", with([](auto& c) {
         c.input_shape = std::array<std::uint32_t, 2>{192, 0};
       }),
       "invalid configuration: Image dimensions must be positive"},
      {"common settings first", with([](auto& c) {
         c.common.batch_size = 0;
         c.topk = 0;
       }),
       "batch size must be greater than 0"},
      {"topk before the size", with([](auto& c) {
         c.topk = 0;
         c.input_shape = std::array<std::uint32_t, 2>{0, 0};
       }),
       "invalid configuration: topk must be greater than 0, got 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = validate_classifier_config(c.config);
    if (c.want) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), *c.want);
    } else {
      EXPECT_TRUE(result.has_value());
    }
    // The document classifier's record has the same rules.
    vorn_ocr::core::DocOrientationClassifierConfig doc{c.config.common, c.config.topk, c.config.input_shape};
    // Just the verdict is compared for this record, not the wording of its message.
    EXPECT_EQ(validate_classifier_config(doc).has_value(), !c.want.has_value());
  }
}

// Builds the batch record for n in-memory images: names numbered from 0 and the indices 0 to n -
// 1. With n = 0 both lists are empty.
BatchData batch_of(std::size_t n) {
  return BatchData{vorn_ocr::core::traits::in_memory_image_names(0, n), [n] {
                     std::vector<std::size_t> indices(n);
                     for (std::size_t i = 0; i < n; ++i) indices[i] = i;
                     return indices;
                   }()};
}

// Dereferences the shared strings so that comparisons look at the text and not at the handles.
std::vector<std::string> texts(const std::vector<vorn_ocr::SharedString>& shared) {
  std::vector<std::string> out;
  for (const auto& s : shared) out.push_back(*s);
  return out;
}

TEST(ClassificationPostprocess, RowsToLabels) {
  constexpr std::string_view kLabels[] = {"0", "90", "180", "270"};
  const auto labels = make_label_map(kLabels);
  // Two rows of five scores against four labels. In row 0 classes 1 and 2 tie at 0.9 and the lower
  // id comes first. In row 1 class 4 wins with 0.6 and the second place, a four-way tie at 0.1,
  // goes to class 0. Class 4 has no label, so its name becomes "Unknown(4)" instead of an error.
  const auto output = Array2::from_vec({2, 5}, {0.2f, 0.9f, 0.9f, 0.1f, 0.0f, 0.1f, 0.1f, 0.1f, 0.1f, 0.6f});
  ASSERT_TRUE(output.has_value());
  std::vector<base::RgbImage> images{base::RgbImage(3, 2), base::RgbImage(5, 1)};
  const auto result = classification_postprocess(labels, 2, *output, batch_of(2), images);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(texts(result->input_names), (std::vector<std::string>{"in_memory_0", "in_memory_1"}));
  EXPECT_EQ(result->indices, (std::vector<std::size_t>{0, 1}));
  ASSERT_EQ(result->input_images.size(), 2u);
  EXPECT_EQ(*result->input_images[0], images[0]);
  EXPECT_EQ(*result->input_images[1], images[1]);
  EXPECT_EQ(result->class_ids, (std::vector<std::vector<std::size_t>>{{1, 2}, {4, 0}}));
  EXPECT_EQ(result->scores, (std::vector<std::vector<float>>{{0.9f, 0.9f}, {0.6f, 0.1f}}));
  ASSERT_EQ(result->label_names.size(), 2u);
  EXPECT_EQ(texts(result->label_names[0]), (std::vector<std::string>{"90", "180"}));
  EXPECT_EQ(texts(result->label_names[1]), (std::vector<std::string>{"Unknown(4)", "0"}));
}

TEST(ClassificationPostprocess, Errors) {
  constexpr std::string_view kLabels[] = {"0", "180"};
  const auto labels = make_label_map(kLabels);
  // One row without any columns: an image is present but has no scores, which is an error, unlike
  // the array without rows further down.
  const auto empty_rows = Array2::from_vec({1, 0}, {});
  ASSERT_TRUE(empty_rows.has_value());
  const auto result = classification_postprocess(labels, 2, *empty_rows, batch_of(1), {base::RgbImage(1, 1)});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "configuration: Empty prediction vector");

  // The scores are valid here, so the error can come only from k = 0.
  const auto one_row = Array2::from_vec({1, 2}, {0.5f, 0.5f});
  ASSERT_TRUE(one_row.has_value());
  EXPECT_EQ(classification_postprocess(labels, 0, *one_row, batch_of(1), {base::RgbImage(1, 1)}).error().message(),
            "configuration: k must be greater than 0");

  // No rows together with no images is an ordinary empty result, even though the row width is 2.
  const auto no_rows = Array2::from_vec({0, 2}, {});
  ASSERT_TRUE(no_rows.has_value());
  const auto none = classification_postprocess(labels, 2, *no_rows, batch_of(0), {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->class_ids.empty());
  EXPECT_TRUE(none->label_names.empty());
}

}  // namespace
