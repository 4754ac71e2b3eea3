/*
 * Checks the ranking of class scores: stable_descending_order yields indexes from best to worst,
 * and topk returns the best k per row with their scores and, given a map, their names. Fixed
 * tables pin ties, missing labels and error texts. Seeded random rows then test the ordering
 * alone, with NaN as a permutation and without NaN against the standard stable sort.
 */
#include "ocr_engine/utils/topk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace {

using vorn_ocr::utils::LabelMap;
using vorn_ocr::utils::stable_descending_order;
using vorn_ocr::utils::topk;

// Class 4 has no entry, which lets the five-score row below reach the Unknown(4) name.
const LabelMap kDocLabels{{0, "0"}, {1, "90"}, {2, "180"}, {3, "270"}};

TEST(Topk, KeepsBestClassesInOrder) {
  struct Case {
    const char* name;
    std::vector<float> row;
    std::size_t k;
    std::vector<std::size_t> want_indexes;
    std::vector<float> want_scores;
    std::vector<std::string> want_names;
  };
  const Case cases[] = {
      {"ties keep ascending index", {0.2f, 0.9f, 0.9f, 0.1f}, 2, {1, 2}, {0.9f, 0.9f}, {"90", "180"}},
      {"k above class count keeps all", {0.1f, 0.4f, 0.3f}, 10, {1, 2, 0}, {0.4f, 0.3f, 0.1f}, {"90", "180", "0"}},
      {"label missing from the map", {0.0f, 0.1f, 0.2f, 0.3f, 0.9f}, 2, {4, 3}, {0.9f, 0.3f}, {"Unknown(4)", "270"}},
      {"scores used as given", {-3.0f, 7.5f}, 1, {1}, {7.5f}, {"90"}},
      {"all equal", {0.5f, 0.5f, 0.5f}, 3, {0, 1, 2}, {0.5f, 0.5f, 0.5f}, {"0", "90", "180"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is wrapped as a batch of one, so its results are read at position 0.
    const auto result = topk({c.row}, c.k, &kDocLabels);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->indexes.size(), 1u);
    EXPECT_EQ(result->indexes[0], c.want_indexes);
    EXPECT_EQ(result->scores[0], c.want_scores);
    ASSERT_TRUE(result->class_names.has_value());
    EXPECT_EQ((*result->class_names)[0], c.want_names);
  }
}

TEST(Topk, RowsAndLabelPresence) {
  const auto two = topk({{0.1f, 0.9f}, {0.8f, 0.2f}}, 1, nullptr);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->indexes, (std::vector<std::vector<std::size_t>>{{1}, {0}}));
  EXPECT_EQ(two->scores, (std::vector<std::vector<float>>{{0.9f}, {0.8f}}));
  EXPECT_FALSE(two->class_names.has_value());

  // With no rows the names stay absent although a map is passed, so callers must test for them.
  const auto none = topk({}, 3, &kDocLabels);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->indexes.empty());
  EXPECT_TRUE(none->scores.empty());
  EXPECT_FALSE(none->class_names.has_value());
}

TEST(Topk, Errors) {
  // k is checked before the rows.
  EXPECT_EQ(topk({}, 0, nullptr).error(), "k must be greater than 0");
  EXPECT_EQ(topk({{}}, 0, nullptr).error(), "k must be greater than 0");
  // An empty row fails the whole call, also after good rows.
  EXPECT_EQ(topk({{0.5f}, {}}, 1, &kDocLabels).error(), "Empty prediction vector");
}

TEST(Topk, NanScoresGiveAPermutation) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Merges only let a strictly greater score overtake, so a NaN holds its place against its run.
  EXPECT_EQ(stable_descending_order({nan, 0.5f, 0.9f}), (std::vector<std::size_t>{0, 2, 1}));

  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, 5);
  for (int round = 0; round < 200; ++round) {
    std::vector<float> scores(1 + round % 37);
    for (float& s : scores) {
      const int v = pick(rng);
      // Draws 0 to 4 become quarters from 0 to 1 and 5 becomes NaN, so ties and NaN mix.
      s = v == 5 ? nan : static_cast<float>(v) / 4.0f;
    }
    std::vector<std::size_t> order = stable_descending_order(scores);
    // Sorting the indexes discards their ranking: equality with 0..n-1 shows only that none is
    // lost or repeated.
    std::ranges::sort(order);
    std::vector<std::size_t> all(scores.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    EXPECT_EQ(order, all);
  }
}

TEST(Topk, MatchesStableSortWithoutNan) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(0, 6);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 40, so empty input is covered; with seven possible scores, rows longer
    // than seven must hold ties.
    std::vector<float> scores(round % 41);
    for (float& s : scores) s = static_cast<float>(pick(rng));
    std::vector<std::size_t> want(scores.size());
    std::iota(want.begin(), want.end(), std::size_t{0});
    // Strict > is a valid ordering here because no NaN is drawn; equal scores keep ascending
    // indexes.
    std::ranges::stable_sort(want, [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    EXPECT_EQ(stable_descending_order(scores), want);
  }
}

}  // namespace
