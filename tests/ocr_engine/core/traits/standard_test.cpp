/*
 * Drives StandardPredictor::predict() with a fake predictor, so the shared flow is tested without
 * a model. Images go through preprocess, one infer call and postprocess, which also receives the
 * batch's names and indices. The fake records run shapes and option tags, and the tests read these
 * records to see which steps ran and with what. An empty batch or a preprocessing error must stop
 * the flow before infer.
 */
#include "ocr_engine/core/traits/standard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ocr_engine/core/ndarray.hpp"

namespace vorn_ocr::core::traits {
namespace {

struct Options {
  int tag = 0;
};

struct FakeResult {
  std::vector<SharedString> input_names;
  std::vector<std::size_t> indices;
  std::vector<base::SharedRgbImage> input_images;
  std::vector<float> widths;
};

// Preprocess shrinks every image to 1x1 and records its width as the model input; the "model" passes
// the input through.
class FakePredictor : public StandardPredictor<FakePredictor> {
 public:
  using Options = traits::Options;
  using Preprocessed = Array4;
  using RawOutput = Array4;
  using Result = FakeResult;

  // The hooks are const, so the records they keep have to be mutable.
  mutable std::vector<Shape<4>> runs;
  mutable std::vector<int> preprocess_tags, postprocess_tags;
  bool fail_preprocess = false;

  OcrResult<Array4> preprocess(std::vector<base::RgbImage> images, const Options& options) const {
    preprocess_tags.push_back(options.tag);
    if (fail_preprocess) return std::unexpected(VORNOCRError::config_error("preprocess failed"));
    std::vector<float> widths;
    for (base::RgbImage& image : images) {
      widths.push_back(static_cast<float>(image.width()));
      // Destroying the pixels on purpose: if predict() handed these images on to postprocess in
      // place of the originals, the comparison of the results would fail.
      image = base::RgbImage(1, 1);
    }
    // There is one width per image, so the buffer fits the shape and value() cannot throw.
    return Array4::from_vec({images.size(), 1, 1, 1}, std::move(widths)).value();
  }
  OcrResult<Array4> infer(const Array4& input) const {
    runs.push_back(input.shape());
    return input;
  }
  OcrResult<FakeResult> postprocess(Array4 raw, const Array4&, const BatchData& batch,
                                    std::vector<base::RgbImage> images, const Options& options) const {
    postprocess_tags.push_back(options.tag);
    FakeResult result{batch.input_names, batch.indices, images_to_shared(std::move(images)), {}};
    result.widths.assign(raw.data().begin(), raw.data().end());
    return result;
  }
  FakeResult empty_result() const { return {}; }
};

std::vector<std::string> texts(const std::vector<SharedString>& shared) {
  std::vector<std::string> out;
  for (const auto& s : shared) out.push_back(*s);
  return out;
}

TEST(StandardPredictor, EmptyBatchDoesNotRunTheModel) {
  FakePredictor predictor;
  // Armed so that a call to preprocess would turn the result into an error. Success therefore
  // shows that an empty batch takes the empty_result() path.
  predictor.fail_preprocess = true;
  const auto result = predictor.predict({});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->input_names.empty() && result->indices.empty() && result->input_images.empty());
  EXPECT_TRUE(predictor.runs.empty());
  EXPECT_TRUE(predictor.preprocess_tags.empty());
}

TEST(StandardPredictor, OneRunForTheWholeBatchWithTheOriginalImages) {
  FakePredictor predictor;
  std::vector<base::RgbImage> images{base::RgbImage(10, 4), base::RgbImage(20, 5), base::RgbImage(30, 6)};
  // The images are passed as a copy, which keeps the originals here for the comparison below.
  const auto result = predictor.predict(images, Options{7});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(texts(result->input_names), (std::vector<std::string>{"in_memory_0", "in_memory_1", "in_memory_2"}));
  EXPECT_EQ(result->indices, (std::vector<std::size_t>{0, 1, 2}));
  ASSERT_EQ(predictor.runs.size(), 1u);
  // The first dimension is the batch size, so a single run carried all three images.
  EXPECT_EQ(predictor.runs[0][0], 3u);
  ASSERT_EQ(result->input_images.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(*result->input_images[i], images[i]);
  // The widths 10, 20 and 30 travelled through the model as data, which shows that the raw output
  // reached postprocess in input order.
  EXPECT_EQ(result->widths, (std::vector<float>{10, 20, 30}));
  EXPECT_EQ(predictor.preprocess_tags, std::vector<int>{7});
  EXPECT_EQ(predictor.postprocess_tags, std::vector<int>{7});
}

TEST(StandardPredictor, PreprocessErrorIsReturnedUnchangedWithoutARun) {
  FakePredictor predictor;
  predictor.fail_preprocess = true;
  const auto result = predictor.predict({base::RgbImage(2, 2)});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "configuration: preprocess failed");
  EXPECT_TRUE(predictor.runs.empty());
  EXPECT_TRUE(predictor.postprocess_tags.empty());
}

TEST(StandardPredictor, ListConversions) {
  // The arguments are a half-open range, so 2 and 4 give the names 2 and 3. A start at or past the
  // end gives an empty list; 5 and 4 must not wrap around to a huge count.
  EXPECT_EQ(texts(in_memory_image_names(2, 4)), (std::vector<std::string>{"in_memory_2", "in_memory_3"}));
  EXPECT_TRUE(in_memory_image_names(4, 4).empty());
  EXPECT_TRUE(in_memory_image_names(5, 4).empty());
  EXPECT_EQ(texts(strings_to_shared({"a", "b"})), (std::vector<std::string>{"a", "b"}));

  base::RgbImage image(3, 2);
  // The address is taken before the moves. It can match at the end only if each step hands over
  // the same pixel buffer.
  const std::uint8_t* pixels = image.bytes().data();
  std::vector<base::RgbImage> images;
  images.push_back(std::move(image));
  const auto shared = images_to_shared(std::move(images));
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0]->bytes().data(), pixels);  // moved, not copied
}

}  // namespace
}  // namespace vorn_ocr::core::traits
