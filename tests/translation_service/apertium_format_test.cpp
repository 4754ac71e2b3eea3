#include <gtest/gtest.h>

#include "translation_service/apertium_format.hpp"
#include "translation_service/apertium_modes.hpp"

namespace {

using namespace ulmaren_lib::translation_service::apertium;

TEST(ApertiumFormat, DeformatEscapesTheStreamsCharactersAndKeepsLineBreaksApart) {
  struct Case {
    std::string text;
    std::string stream;
  } const cases[] = {
      {"Open the door", "Open the door[]"},
      {"a/b [x] ^y$ {z} <w>", "a\\/b \\[x\\] \\^y\\$ \\{z\\} \\<w\\>[]"},
      {"5*3 #tag @me \\", "5\\*3 \\#tag \\@me \\\\[]"},
      {"two\nlines\ttab", "two[\n]lines[\t]tab[]"},
      {std::string("no\0flush", 8), "noflush[]"},
      {"", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(deformat(c.text), c.stream) << c.text;
}

TEST(ApertiumFormat, ReformatUndoesTheEscapesAndDropsUnknownWordMarks) {
  struct Case {
    std::string stream;
    std::string text;
  } const cases[] = {
      // What the engine answers for a text of deformat: the same characters come back.
      {"a\\/b \\[x\\] \\^y\\$ 5\\*3 \\#tag \\@me \\\\[]", "a/b [x] ^y$ 5*3 #tag @me \\"},
      {"Siete manzanas[\n]verdes[]", "Siete manzanas\nverdes"},
      // Marks of words the engine could not translate, analyse or generate.
      {"El *zorblax es #bueno y @Open[]", "El zorblax es bueno y Open"},
      {"(*zorblax) \"#x\"", "(zorblax) \"x\""},
      // A lone star or one inside a word is text, not a mark.
      {"a * b x*y", "a * b x*y"},
      {"*über", "über"},
  };
  for (const auto& c : cases) EXPECT_EQ(reformat(c.stream), c.text) << c.stream;
}

TEST(ApertiumFormat, CoverageCountsTheWordsTheAnalyserKnows) {
  struct Case {
    std::string analysis;
    std::size_t words, known;
  } const cases[] = {
      {"^Open/Open<adj>/Open<vblex><inf>$ ^the/the<det><def><sp>$ ^zorblax/*zorblax$", 3, 2},
      // Punctuation and numbers say nothing about the language.
      {"^./.<sent>$ ^5/5<num>$ ^perro/*perro$[]", 1, 0},
      // Escaped slashes and brackets in surface forms and superblanks.
      {"^a\\/b/*a\\/b$ [\\]x] ^día/día<n>$", 2, 1},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    const Coverage coverage = analysis_coverage(c.analysis);
    EXPECT_EQ(coverage.words, c.words) << c.analysis;
    EXPECT_EQ(coverage.known, c.known) << c.analysis;
  }
}

TEST(ApertiumFormat, TranslationCoverageCountsTheWordsWithoutTheUnknownMark) {
  struct Case {
    std::string stream;
    std::size_t words, known;
  } const cases[] = {
      {"Abierto la puerta *zorblax", 4, 3},
      // A star of the text itself is escaped: no mark. Generation marks ("#") are known source words.
      {"\\*nota #ir 5 .[]", 2, 2},
      {"*perro[\n]*gato casa", 3, 1},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    const Coverage coverage = translation_coverage(c.stream);
    EXPECT_EQ(coverage.words, c.words) << c.stream;
    EXPECT_EQ(coverage.known, c.known) << c.stream;
  }
}

TEST(ApertiumModes, ModeFilesBecomeFlushingArgumentLists) {
  const auto commands = parse_mode(
      "lt-proc -w '/p/eng-cat.automorf.bin' | cg-proc '/p/x.rlx.bin' | vislcg3 -g '/p/a b.rlx' |"
      " apertium-tagger -g $2 '/p/eng.prob' | lt-proc $1 '/p/gen.bin'\n");
  ASSERT_TRUE(commands) << commands.error();
  const std::vector<Command> expected = {
      {"lt-proc", "-z", "-w", "/p/eng-cat.automorf.bin"},
      {"cg-proc", "-z", "/p/x.rlx.bin"},
      {"vislcg3", "-g", "/p/a b.rlx"},
      {"apertium-tagger", "-z", "-g", "/p/eng.prob"},
      {"lt-proc", "-z", "-n", "/p/gen.bin"},
  };
  EXPECT_EQ(*commands, expected);
}

TEST(ApertiumModes, AnythingButAPlainPipelineIsRefused) {
  for (const char* text : {"lt-proc 'open", "lt-proc x; rm -rf y", "a | | b", "", "a $(b)", "a > /tmp/x", "a && b"})
    EXPECT_FALSE(parse_mode(text)) << text;
}

}  // namespace
