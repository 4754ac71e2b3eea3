/*
 * Checks how indexed crops are sorted into named groups for recognition, either by exact size or
 * by aspect-ratio buckets that scale and pad crops to one shared size. Each crop carries its
 * region index through grouping, and the tests compare those indices instead of pixels wherever
 * scaling is not the point. Bucketing falls back to exact groups when a crop fits no bucket, and
 * regions lost to a name clash are listed instead of vanishing.
 */
#include "ocr_engine/pipeline/stages/recognition_grouping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/log.hpp"
#include "ocr_engine/utils/image_ops.hpp"

namespace vorn_ocr::pipeline::stages {
namespace {

// White crops stand out against the black padding that the bucket config asks for.
base::RgbImage white(std::uint32_t width, std::uint32_t height) {
  return utils::solid_canvas(width, height, {255, 255, 255});
}

std::vector<IndexedCrop> crops_of(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> sizes) {
  std::vector<IndexedCrop> out;
  std::size_t index = 0;
  // Region indices follow the order of the size list, starting at 0.
  for (const auto& [w, h] : sizes) out.emplace_back(index++, white(w, h));
  return out;
}

// Group name -> region indices in group order.
std::map<std::string, std::vector<std::size_t>> layout(const CropGroups& groups) {
  // The map sorts the names, but each index list keeps the order inside its group, so a reordered
  // group fails the comparison.
  std::map<std::string, std::vector<std::size_t>> out;
  for (const auto& [name, members] : groups) {
    for (const auto& member : members) out[name].push_back(member.first);
  }
  return out;
}

AspectRatioBucketingConfig wide_bucket(bool fallback, std::size_t max_images = 0) {
  AspectRatioBucketingConfig config;
  // Takes ratios from 2 up to 100. The target size is written height first: 48 high and 320 wide.
  config.buckets.push_back(AspectRatioBucket{2.0f, 100.0f, {48, 320}, "wide"});
  config.padding_color = {0, 0, 0};
  config.fallback_to_exact = fallback;
  // The default of 0 does not mean a full bucket: crops still enter it.
  config.max_images_per_bucket = max_images;
  return config;
}

// Group names put height before width, so a crop 120 wide and 30 high goes to exact_30x120.
TEST(ExactDimensionGrouping, HeightFirstAndOrderKept) {
  base::log::ScopedCapture capture("debug");
  const GroupedCrops grouped = ExactDimensionGrouping{}.group(crops_of({{120, 30}, {50, 30}, {120, 30}, {120, 30}}));
  const std::map<std::string, std::vector<std::size_t>> expected{{"exact_30x120", {0, 2, 3}}, {"exact_30x50", {1}}};
  EXPECT_EQ(layout(grouped.groups), expected);
  EXPECT_TRUE(grouped.dropped_regions.empty());
  EXPECT_EQ(capture.with_message("Using exact dimension grouping with 2 groups").size(), 1u);
}

TEST(AspectRatioBucketing, ScalesAndCentresIntoTheBucket) {
  const AspectRatioBucketing strategy(wide_bucket(true));
  const auto& settings = strategy.resize_cache().at("wide");
  EXPECT_EQ(settings.target_width, 320u);
  EXPECT_EQ(settings.target_height, 48u);

  // The scale is the smaller of 320 / 200 = 1.6 and 48 / 50 = 0.96. That gives a width of 192, and
  // (320 - 192) / 2 = 64 columns of padding on each side.
  const GroupedCrops grouped = strategy.group(crops_of({{200, 50}}));
  const base::RgbImage& scaled = grouped.groups.at("wide").at(0).second;
  ASSERT_EQ(scaled.width(), 320u);
  ASSERT_EQ(scaled.height(), 48u);
  // 200 x 50 scales to 192 x 48, placed at x = 64.
  for (std::uint32_t x : {0u, 63u, 256u, 319u}) EXPECT_EQ(scaled.pixel(x, 24)[0], 0) << x;
  for (std::uint32_t x : {64u, 160u, 255u}) EXPECT_EQ(scaled.pixel(x, 24)[0], 255) << x;
}

// The ratio range includes its lower end and excludes its upper: 100 / 50 = 2 fits, 100 / 1 = 100
// does not. Without fallback, one crop of ratio 1.2 sends the whole batch to exact groups, even
// the 200 x 50 crop that fits. A limit of 2 moves the third crop to an exact group when fallback
// is on, and gives way when it is off.
TEST(AspectRatioBucketing, BucketChoiceAndFallbacks) {
  struct Case {
    const char* name;
    AspectRatioBucketingConfig config;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::map<std::string, std::vector<std::size_t>> expected;
  };
  std::vector<Case> cases = {
      {"ratio equal to min fits, equal to max does not", wide_bucket(true), {{100, 50}, {100, 1}},
       {{"wide", {0}}, {"exact_1x100", {1}}}},
      {"no bucket, no fallback: all crops grouped by exact size", wide_bucket(false), {{200, 50}, {60, 50}},
       {{"exact_50x200", {0}}, {"exact_50x60", {1}}}},
      {"full bucket overflows to exact groups", wide_bucket(true, 2), {{200, 50}, {200, 50}, {200, 50}},
       {{"wide", {0, 1}}, {"exact_50x200", {2}}}},
      {"full bucket without fallback takes all", wide_bucket(false, 2), {{200, 50}, {200, 50}, {200, 50}},
       {{"wide", {0, 1, 2}}}},
  };
  for (const Case& c : cases) {
    std::vector<IndexedCrop> crops;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) crops.emplace_back(i, white(c.sizes[i].first, c.sizes[i].second));
    const GroupedCrops grouped = AspectRatioBucketing(c.config).group(std::move(crops));
    EXPECT_EQ(layout(grouped.groups), c.expected) << c.name;
  }
}

// The group_images call returns the error to its caller, while group logs it and groups by exact
// size. Both run under one capture, so the count of one shows that the warning comes from just one
// of them.
TEST(AspectRatioBucketing, FailureIsLoggedAndFallsBack) {
  base::log::ScopedCapture capture("warn");
  const AspectRatioBucketing strategy(wide_bucket(false));
  const auto failed = strategy.group_images(crops_of({{60, 50}}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "configuration: No bucket found for aspect ratio 1.20 and fallback disabled");
  (void)strategy.group(crops_of({{60, 50}}));
  EXPECT_EQ(capture
                .with_message("Aspect ratio bucketing failed, falling back to exact grouping: configuration: No bucket "
                              "found for aspect ratio 1.20 and fallback disabled")
                .size(),
            1u);
}

TEST(AspectRatioBucketing, ExactGroupReplacingABucketReportsItsRegions) {
  // A bucket named like an exact group: the exact group wins the name, the bucket's crops are reported.
  AspectRatioBucketingConfig config = wide_bucket(true);
  config.buckets[0].name = "exact_10x10";
  // Ratios 4 and 6 put crops 0 and 2 in the bucket, while the square crop 1 fits none and gets the
  // exact name exact_10x10, which the bucket already holds.
  const GroupedCrops grouped = AspectRatioBucketing(config).group(crops_of({{200, 50}, {10, 10}, {300, 50}}));
  EXPECT_EQ(layout(grouped.groups), (std::map<std::string, std::vector<std::size_t>>{{"exact_10x10", {1}}}));
  // The replaced regions have to be reported, or a caller could not tell that they will get no
  // text.
  EXPECT_EQ(grouped.dropped_regions, (std::vector<std::size_t>{0, 2}));
}

TEST(RecognitionGrouping, StrategyChoiceAndCollection) {
  // The cast gives null for any other strategy type. No bucketing config selects exact grouping.
  EXPECT_NE(dynamic_cast<ExactDimensionGrouping*>(recognition_grouping_strategy(std::nullopt).get()), nullptr);
  EXPECT_NE(dynamic_cast<AspectRatioBucketing*>(recognition_grouping_strategy(wide_bucket(true)).get()), nullptr);
  // An empty slot is skipped without renumbering: the second collected crop keeps index 2, which
  // is needed to put its text back in the right place.
  std::vector<std::optional<base::RgbImage>> slots{white(2, 2), std::nullopt, white(3, 1)};
  const auto collected = collect_indexed_crops(slots);
  ASSERT_EQ(collected.size(), 2u);
  EXPECT_EQ(collected[0].first, 0u);
  EXPECT_EQ(collected[1].first, 2u);
  EXPECT_EQ(collected[1].second, *slots[2]);
}

}  // namespace
}  // namespace vorn_ocr::pipeline::stages
