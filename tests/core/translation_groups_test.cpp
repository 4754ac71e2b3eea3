#include "core/translation_groups.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using ulmaren_lib::core::ocr::vorn_ocr::OcrBox;
using namespace ulmaren_lib::core::translation_groups;

std::vector<IndexList> members(const std::vector<TranslationGroup>& groups) {
  std::vector<IndexList> lists;
  for (const TranslationGroup& group : groups) lists.push_back(group.word_indices);
  return lists;
}

std::vector<std::string> texts(const std::vector<TranslationGroup>& groups) {
  std::vector<std::string> out;
  for (const TranslationGroup& group : groups) out.push_back(group.text);
  return out;
}

TranslationGroup group(std::uint64_t id, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                       std::string text, IndexList indices) {
  TranslationGroup g;
  g.id = id;
  g.x = x;
  g.y = y;
  g.w = w;
  g.h = h;
  g.text = std::move(text);
  g.word_indices = std::move(indices);
  return g;
}

TEST(TranslationGroups, WorkedExample) {
  const std::vector<OcrBox> together = {{"Hello", 10, 20, 30, 10}, {"world", 50, 18, 20, 14}};
  EXPECT_EQ(build_translation_groups(together, false),
            (std::vector{group(0, 10, 18, 60, 14, "Hello world", {0, 1})}));

  const std::vector<OcrBox> apart = {{"Hello", 10, 20, 30, 10}, {"world", 200, 18, 20, 14}};
  EXPECT_EQ(build_translation_groups(apart, false),
            (std::vector{group(0, 10, 20, 30, 10, "Hello", {0}), group(1, 200, 18, 20, 14, "world", {1})}));
  EXPECT_EQ(build_translation_groups(apart, true), (std::vector{group(0, 10, 18, 210, 14, "Hello world", {0, 1})}));
}

TEST(TranslationGroups, EmptyAndSingleBox) {
  for (const bool subtitle : {false, true}) {
    EXPECT_TRUE(build_translation_groups({}, subtitle).empty());
    const std::vector<OcrBox> one = {{"only", -3, 7, 12, 9}};
    EXPECT_EQ(build_translation_groups(one, subtitle), (std::vector{group(0, -3, 7, 12, 9, "only", {0})}));
  }
}

// Every case lists its boxes in adapter order and the expected member lists in output order.
struct Case {
  const char* name;
  std::vector<OcrBox> boxes;
  std::vector<IndexList> groups;
};

void check(const Case& c) {
  const auto built = build_translation_groups(c.boxes, false);
  EXPECT_EQ(members(built), c.groups) << c.name;
  for (std::size_t i = 0; i < built.size(); ++i) EXPECT_EQ(built[i].id, i) << c.name;
}

TEST(TranslationGroups, LineBoundaries) {
  const Case cases[] = {
      // Centres 5 and 11: exactly 0.6 x 10 apart share a line (and, touching, a group).
      {"centres 0.6 h apart", {{"a", 0, 0, 10, 10}, {"b", 10, 6, 10, 10}}, {{0, 1}}},
      {"one pixel more", {{"a", 0, 0, 10, 10}, {"b", 10, 7, 10, 10}}, {{0}, {1}}},
      // The larger of the two heights counts: 0.6 x 20 = 12.
      {"larger height", {{"a", 0, 0, 10, 10}, {"b", 10, 7, 10, 20}}, {{0, 1}}},
      {"larger height, one more", {{"a", 0, 0, 10, 10}, {"b", 10, 8, 10, 20}}, {{0}, {1}}},
      // Lines come out top to bottom whatever the adapter's order.
      {"centre order", {{"low", 0, 50, 10, 10}, {"high", 0, 0, 10, 10}}, {{1}, {0}}},
      // The third centre (13) is 5.5 from the mean of the first two (7.5) but 8 from the first.
      {"running mean", {{"a", 0, 0, 10, 10}, {"b", 20, 5, 10, 10}, {"c", 40, 8, 10, 10}}, {{0, 1, 2}}},
      // A new line starts with its own height: 12 apart is too far for height 10, although the tall
      // first line (height 40) would have taken it.
      {"new line does not inherit height",
       {{"tall", 0, 0, 10, 40}, {"b", 0, 100, 10, 10}, {"c", 0, 112, 10, 10}},
       {{0}, {1}, {2}}},
      // The last box would fit the tall first line, but only the line being built is considered.
      {"earlier lines are closed",
       {{"tall", 0, -10, 10, 30}, {"b", 0, 22, 10, 3}, {"c", 0, 4, 10, 40}},
       {{0}, {1, 2}}},
  };
  for (const Case& c : cases) check(c);
}

TEST(TranslationGroups, SegmentBoundaries) {
  const Case cases[] = {
      {"gap exactly 2.5 h", {{"a", 0, 0, 10, 10}, {"b", 35, 0, 10, 10}}, {{0, 1}}},
      {"one pixel more", {{"a", 0, 0, 10, 10}, {"b", 36, 0, 10, 10}}, {{0}, {1}}},
      // The larger height counts: 2.5 x 12 = 30.
      {"larger height", {{"a", 0, 0, 10, 10}, {"b", 40, 0, 10, 12}}, {{0, 1}}},
      {"larger height, one more", {{"a", 0, 0, 10, 10}, {"b", 41, 0, 10, 12}}, {{0}, {1}}},
      {"overlapping", {{"a", 0, 0, 50, 10}, {"b", 20, 0, 10, 10}}, {{0, 1}}},
      // Left to right within a line; the gap is measured from the previous box in x order.
      {"x order", {{"c", 60, 0, 10, 10}, {"a", 0, 0, 10, 10}, {"b", 30, 0, 10, 10}}, {{1, 2, 0}}},
      {"split in the middle",
       {{"a", 0, 0, 10, 10}, {"b", 20, 0, 10, 10}, {"c", 100, 0, 10, 10}, {"d", 115, 0, 10, 10}},
       {{0, 1}, {2, 3}}},
      // Equal centres keep the adapter's order; equal x keep the centre order.
      {"equal centre and x", {{"a", 5, 0, 4, 10}, {"b", 5, 0, 4, 10}}, {{0, 1}}},
      {"equal x, centre order", {{"low", 5, 2, 4, 10}, {"high", 5, 0, 4, 10}}, {{1, 0}}},
  };
  for (const Case& c : cases) check(c);
}

TEST(TranslationGroups, TextsJoinedWithOneSpaceAsTheyAre) {
  const std::vector<OcrBox> boxes = {{"", 0, 0, 10, 10}, {" x ", 10, 0, 10, 10}, {"", 20, 0, 10, 10}};
  EXPECT_EQ(texts(build_translation_groups(boxes, false)), (std::vector<std::string>{"  x  "}));
}

TEST(TranslationGroups, SubtitleModeJoinsAllLinesInOutputOrder) {
  const std::vector<OcrBox> boxes = {{"a", 100, 0, 10, 10}, {"c", 50, 40, 10, 10}, {"b", 0, 0, 10, 10}};
  EXPECT_EQ(texts(build_translation_groups(boxes, false)), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(build_translation_groups(boxes, true), (std::vector{group(0, 0, 0, 110, 50, "b a c", {2, 0, 1})}));
}

TEST(TranslationGroups, SaturatedBoxesDoNotOverflow) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const std::vector<OcrBox> boxes = {{"far", kMax, 0, kMax, 10}, {"near", kMin, 0, kMax, 10}};
  const auto built = build_translation_groups(boxes, true);
  ASSERT_EQ(built.size(), 1U);
  EXPECT_EQ(built[0].x, kMin);
  EXPECT_EQ(built[0].w, kMax);  // the true width does not fit in 32 bits
}

TEST(TranslationGroups, Helpers) {
  const std::vector<OcrBox> boxes = {{"a", 0, 0, 1, 1}, {"b", 5, 5, 1, 1}, {"c", 2, 9, 1, 1}};
  const std::vector<IndexList> lists = {{2, 0}, {1}, {}};
  EXPECT_EQ(flatten_index_lists(lists), (IndexList{2, 0, 1}));
  EXPECT_TRUE(flatten_index_lists({}).empty());

  const auto groups = assemble_translation_groups(lists, boxes);
  ASSERT_EQ(groups.size(), 3U);
  EXPECT_EQ(groups[0], group(0, 0, 0, 3, 10, "c a", {2, 0}));
  EXPECT_EQ(groups[1], group(1, 5, 5, 1, 1, "b", {1}));
  EXPECT_EQ(groups[2], group(2, 0, 0, 0, 0, "", {}));
  // An index outside the boxes is ignored rather than read.
  const std::vector<IndexList> stray = {{1, 7}};
  EXPECT_EQ(assemble_translation_groups(stray, boxes)[0], group(0, 5, 5, 1, 1, "b", {1}));

  const std::vector<std::size_t> positions = {2, 0, 2, 9};
  EXPECT_EQ(collect_group_texts(groups, positions), (std::vector<std::string>{"", "c a", ""}));

  auto copy = clone_translation_groups(groups);
  EXPECT_EQ(copy, groups);
  copy[0].text = "changed";
  copy[0].word_indices.push_back(5);
  copy[0].translated_text = "t";
  EXPECT_EQ(groups[0].text, "c a");
  EXPECT_EQ(groups[0].word_indices, (IndexList{2, 0}));
  EXPECT_FALSE(groups[0].translated_text);
}

TEST(TranslationGroupJson, ExactForm) {
  TranslationGroup translated = group(3, -5, 0, 7, 2147483647, "Hallo", {});
  translated.translated_text = "Hello";
  struct JsonCase {
    TranslationGroup group;
    std::string json;
  };
  const JsonCase cases[] = {
      {group(0, 10, 18, 60, 14, "Hello world", {0, 1}),
       R"({"id":0,"x":10,"y":18,"w":60,"h":14,"text":"Hello world","translated_text":null,"word_indices":[0,1]})"},
      {translated,
       R"({"id":3,"x":-5,"y":0,"w":7,"h":2147483647,"text":"Hallo","translated_text":"Hello","word_indices":[]})"},
      {group(18446744073709551615ULL, -2147483648, 0, 0, 0, "", {18446744073709551615ULL}),
       R"({"id":18446744073709551615,"x":-2147483648,"y":0,"w":0,"h":0,"text":"","translated_text":null,"word_indices":[18446744073709551615]})"},
      {group(0, 0, 0, 0, 0, "say \"hi\" \\ \n \xC3\xA9 \xE4\xB8\xAD \x01 \t \b \f \r \x1F \x7F /", {}),
       "{\"id\":0,\"x\":0,\"y\":0,\"w\":0,\"h\":0,"
       "\"text\":\"say \\\"hi\\\" \\\\ \\n \xC3\xA9 \xE4\xB8\xAD \\u0001 \\t \\b \\f \\r \\u001f \x7F /\","
       "\"translated_text\":null,\"word_indices\":[]}"},
      // Bytes that are not UTF-8 are written as U+FFFD instead of failing.
      {group(0, 0, 0, 0, 0, "a\xFF" "b", {}),
       "{\"id\":0,\"x\":0,\"y\":0,\"w\":0,\"h\":0,\"text\":\"a\xEF\xBF\xBD" "b\",\"translated_text\":null,"
       "\"word_indices\":[]}"},
  };
  for (const JsonCase& c : cases) EXPECT_EQ(c.group.serialize(), c.json);
}

TEST(TranslationGroupJson, ListIsACompactArray) {
  EXPECT_EQ(serialize_translation_groups({}), "[]");
  const std::vector<TranslationGroup> groups = {group(0, 1, 2, 3, 4, "a", {0}), group(1, 5, 6, 7, 8, "b", {1})};
  EXPECT_EQ(serialize_translation_groups(groups), "[" + groups[0].serialize() + "," + groups[1].serialize() + "]");
}

}  // namespace
