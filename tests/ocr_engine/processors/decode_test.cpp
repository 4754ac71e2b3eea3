#include "ocr_engine/processors/decode.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace vorn_ocr::processors {
namespace {

// One-hot style steps: the given class gets `value`, every other class -5.
std::vector<float> steps_of(std::size_t classes, const std::vector<std::pair<std::size_t, float>>& steps) {
  std::vector<float> out(steps.size() * classes, -5.0f);
  for (std::size_t t = 0; t < steps.size(); ++t) out[t * classes + steps[t].first] = steps[t].second;
  return out;
}

TEST(CharacterTable, DictionaryLines) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> lines;
    std::u32string expected;
  };
  const Case cases[] = {
      {"first char of each non-empty line", std::vector<std::string>{"a", "", "bc", " "}, U"ab  "},
      {"default table", std::nullopt, U"0123456789abcdefghijklmnopqrstuvwxyz "},
      {"empty dictionary", std::vector<std::string>{}, U" "},
      {"multibyte", std::vector<std::string>{"\xE4\xB8\xAD", "\xC3\xA9x", "\xF0\x9F\x98\x80"},
       U"\u4E2D\u00E9\U0001F600 "},
      {"byte-order mark is not a character", std::vector<std::string>{"\xEF\xBB\xBF" "a", "b"}, U"ab "},
      {"byte-order mark alone is an empty line", std::vector<std::string>{"\xEF\xBB\xBF", "b"}, U"b "},
      {"byte-order mark only counts on the first line",
       std::vector<std::string>{"a", "\xEF\xBB\xBF"}, U"a\uFEFF "},
      {"malformed byte", std::vector<std::string>{"\xFF" "a"}, U"\uFFFD "},
  };
  for (const Case& c : cases) {
    const std::vector<char32_t> table = build_character_table(c.lines);
    EXPECT_EQ(std::u32string(table.begin(), table.end()), c.expected) << c.name;
  }
}

TEST(CTCDecoder, TableHasBlankFirst) {
  const CTCDecoder with_dict(std::vector<std::string>{"a", "", "bc", " "});
  EXPECT_EQ(std::u32string(with_dict.characters().begin(), with_dict.characters().end()), U" ab  ");
  const CTCDecoder defaults(std::nullopt);
  ASSERT_EQ(defaults.characters().size(), 38u);
  EXPECT_EQ(defaults.characters()[1], U'0');
  EXPECT_EQ(defaults.characters()[36], U'z');
  EXPECT_EQ(defaults.characters()[37], U' ');
}

TEST(CTCDecoder, Argmax) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> values;
    std::size_t index;
  };
  const Case cases[] = {
      {{0.1f, 0.7f, 0.2f}, 1},
      {{0.5f, 0.1f, 0.5f}, 2},      // tie between blank and class 2: the later one
      {{0.3f, 0.3f, 0.3f}, 2},      // all equal: the last class
      {{0.9f, nan, 0.1f}, 2},       // NaN takes the lead, then loses it to any later class
      {{-2.0f, -1.0f, -3.0f}, 1},   // raw values, no softmax
  };
  for (const Case& c : cases) {
    EXPECT_EQ(argmax_with_score(c.values).index, c.index);
  }
  EXPECT_FLOAT_EQ(argmax_with_score(std::vector<float>{0.1f, 0.7f}).value, 0.7f);
}

// Long rows take the lane-wise path: it must give the sequential rule's index and value bits for
// ties across lanes, signed zeros, infinities, NaN anywhere and lengths that leave a scalar tail.
TEST(CTCDecoder, ArgmaxOfLongRowsMatchesSequentialRule) {
  const auto sequential = [](const std::vector<float>& v) {
    ArgmaxScore best{0, v[0]};
    for (std::size_t i = 1; i < v.size(); ++i) {
      if (!(best.value > v[i])) best = {i, v[i]};
    }
    return best;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> level(-3, 3);
  for (const std::size_t n : {16u, 17u, 23u, 64u, 101u, 6625u}) {
    for (int trial = 0; trial < 40; ++trial) {
      // Few distinct levels, so the maximum is usually tied across several lanes.
      std::vector<float> v(n);
      for (float& x : v) x = static_cast<float>(level(rng)) * 0.25f;
      std::uniform_int_distribution<std::size_t> at(0, n - 1);
      if (trial % 5 == 1) v[at(rng)] = nan;
      if (trial % 5 == 2) v[n - 1] = nan;
      if (trial % 5 == 3) v[at(rng)] = inf;
      if (trial % 5 == 4) {
        for (float& x : v) x = x > 0.0f ? -0.0f : x;
        v[at(rng)] = 0.0f;
      }
      const ArgmaxScore expected = sequential(v);
      const ArgmaxScore got = argmax_with_score(v);
      EXPECT_EQ(got.index, expected.index) << "n=" << n << " trial=" << trial;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got.value), std::bit_cast<std::uint32_t>(expected.value));
    }
  }
}

TEST(CTCDecoder, MergesRepeatsAgainstRawPreviousStep) {
  const CTCDecoder decoder(std::vector<std::string>{"a", "b", "c", "d", "e"});  // ' ', a..e, ' '
  const std::size_t classes = 7;
  const auto output = steps_of(classes, {{3, 0.9f}, {3, 0.8f}, {0, 0.5f}, {3, 0.6f}, {5, 0.7f}, {5, 0.4f}});
  const DecodedTexts result = decoder.decode(output, 1, 6, classes);
  ASSERT_EQ(result.texts.size(), 1u);
  EXPECT_EQ(result.texts[0], "cce");
  EXPECT_EQ(result.scores[0], ((-0.0f + 0.9f) + 0.6f + 0.7f) / 3.0f);
}

TEST(CTCDecoder, RowsAndEdgeCases) {
  // Table ' ', '0'..'9', 'a'..'z', ' ': class 11 is 'a'.
  const CTCDecoder decoder(std::nullopt);
  const std::size_t classes = 40;  // two classes beyond the table
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, float>> steps;
    std::string text;
    float score;
  };
  const Case cases[] = {
      {"blank only", {{0, 0.9f}, {0, 0.9f}}, "", 0.0f},
      {"class beyond table counts in score", {{11, 0.5f}, {39, 0.25f}}, "a", 0.375f},
      {"space class", {{37, 1.0f}}, " ", 1.0f},
      {"raw values averaged as they are", {{11, 3.0f}, {12, -1.0f}}, "ab", 1.0f},
      {"a a blank a", {{11, 0.5f}, {11, 0.5f}, {0, 0.5f}, {11, 0.5f}}, "aa", 0.5f},
  };
  for (const Case& c : cases) {
    const DecodedTexts result = decoder.decode(steps_of(classes, c.steps), 1, c.steps.size(), classes);
    ASSERT_EQ(result.texts.size(), 1u) << c.name;
    EXPECT_EQ(result.texts[0], c.text) << c.name;
    EXPECT_FLOAT_EQ(result.scores[0], c.score) << c.name;
  }
}

TEST(CTCDecoder, DifferentClassesWithSameCharacterAreNotMerged) {
  const CTCDecoder decoder(std::vector<std::string>{"a", "b", "c", "x", "d", "e", "x"});  // classes 4 and 7
  const std::size_t classes = 9;
  const DecodedTexts result = decoder.decode(steps_of(classes, {{4, 1.0f}, {7, 1.0f}}), 1, 2, classes);
  EXPECT_EQ(result.texts.at(0), "xx");
}

// Monospaced text leaves a glyph-wide gap at a space, and the blank outranks the space there: a
// space the model still saw in the gap is read where the spacing rule takes it (its own table of
// cases is in spacing_test); the fullwidth forms stay as read, for the line to decide.
TEST(CTCDecoder, SpaceSeenInAGap) {
  // ' ', a, b, B, '.', '-', ',' (fullwidth), a CJK character, the ideographic full stop, ' '
  const CTCDecoder decoder(
      std::vector<std::string>{"a", "b", "B", ".", "-", "\xEF\xBC\x8C", "\xE4\xB8\xAD", "\xE3\x80\x82"});
  const std::size_t classes = 10, space = 9;
  const auto gap = [](float space_probability) { return std::pair<int, float>{0, space_probability}; };
  const auto glyph = [](int index) { return std::pair<int, float>{index, 0.0f}; };
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> steps;  // (class, the space's probability on a blank step)
    std::string text;
  };
  const Case cases[] = {
      {"a space seen in the gap", {glyph(1), gap(0.01f), gap(0.2f), glyph(2)}, "a b"},
      {"too faint a space", {glyph(1), gap(0.01f), glyph(2)}, "ab"},
      {"no gap before the first glyph", {gap(0.4f), glyph(1), glyph(2)}, "ab"},
      {"the space read as such is not doubled", {glyph(1), gap(0.3f), glyph(9), gap(0.3f), glyph(2)}, "a b"},
      {"repeat across the gap", {glyph(1), gap(0.3f), glyph(1)}, "a a"},
      {"a faint gap before a full stop", {glyph(1), gap(0.07f), glyph(4)}, "a."},
      {"a faint gap after a full stop in a name", {glyph(4), gap(0.07f), glyph(2)}, ".b"},
      {"a full stop ends a sentence before a capital", {glyph(4), gap(0.4f), glyph(3)}, ". B"},
      {"after a hyphen", {glyph(5), gap(0.4f), glyph(1)}, "-a"},
      {"a faint gap before a hyphen", {glyph(1), gap(0.07f), glyph(5)}, "a-"},
      // A real space of monospaced text beside punctuation gets a distinct share of its gap.
      {"a distinct gap before a full stop", {glyph(1), gap(0.01f), gap(0.15f), glyph(4)}, "a ."},
      {"a distinct gap after a full stop", {glyph(4), gap(0.4f), glyph(2)}, ". b"},
      {"a distinct gap before a hyphen", {glyph(1), gap(0.4f), glyph(5)}, "a -"},
      {"a distinct gap inside an option", {glyph(5), gap(0.4f), glyph(5), glyph(1)}, "--a"},
      {"beside a wide script", {glyph(7), gap(0.4f), glyph(7), gap(0.4f), glyph(1)}, "\xE4\xB8\xAD\xE4\xB8\xAD" "a"},
      {"beside a fullwidth comma", {glyph(1), gap(0.4f), glyph(6), gap(0.4f), glyph(2)}, "a\xEF\xBC\x8C" "b"},
  };
  for (const Case& c : cases) {
    std::vector<float> output(c.steps.size() * classes, 0.0f);
    for (std::size_t t = 0; t < c.steps.size(); ++t) {
      const auto [index, space_probability] = c.steps[t];
      output[t * classes + static_cast<std::size_t>(index)] = 0.6f;
      if (index == 0) output[t * classes + space] = space_probability;
    }
    const DecodedTexts result = decoder.decode(output, 1, c.steps.size(), classes);
    ASSERT_EQ(result.texts.size(), 1u) << c.name;
    EXPECT_EQ(result.texts[0], c.text) << c.name;
  }
}

TEST(CTCDecoder, BatchRowsAndEmptyOutputs) {
  const CTCDecoder decoder(std::vector<std::string>{"\xE4\xB8\xAD", "b"});
  const std::size_t classes = 4;
  std::vector<float> output = steps_of(classes, {{1, 0.8f}, {2, 0.6f}});
  const std::vector<float> second = steps_of(classes, {{0, 1.0f}, {0, 1.0f}});
  output.insert(output.end(), second.begin(), second.end());
  const DecodedTexts result = decoder.decode(output, 2, 2, classes);
  ASSERT_EQ(result.texts.size(), 2u);
  EXPECT_EQ(result.texts[0], "\xE4\xB8\xAD" "b");
  EXPECT_EQ(result.texts[1], "");
  EXPECT_EQ(result.scores[1], 0.0f);

  EXPECT_TRUE(decoder.decode({}, 3, 0, classes).texts.empty());
  EXPECT_TRUE(decoder.decode({}, 3, 5, 0).scores.empty());
  // A shape that does not match the buffer is not read.
  EXPECT_TRUE(decoder.decode(output, 3, 2, classes).texts.empty());
}

}  // namespace
}  // namespace vorn_ocr::processors
