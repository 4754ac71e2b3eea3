#include "ocr_engine/processors/spacing.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ocr_engine/processors/decode.hpp"

namespace vorn_ocr::processors {
namespace {

constexpr char32_t kGap = U'\u2423';  // marks a gap in a case's reading

// The line as read: each marked gap becomes a space where `space_fits` takes one on this evidence.
std::u32string read_gaps(std::u32string_view reading, SpaceEvidence evidence) {
  std::u32string out;
  for (std::size_t i = 0; i < reading.size(); ++i) {
    if (reading[i] != kGap) {
      out += reading[i];
    } else if (i + 1 < reading.size() && space_fits(out, reading[i + 1], evidence)) {
      out += U' ';
    }
  }
  return out;
}

std::string utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

struct Case {
  std::u32string_view reading;
  std::u32string_view expected;
};

// A space the model saw only faintly: the texts the rule must keep joined come from screens it was not
// fitted to (numbers, addresses, abbreviations, manual page names, package names, prompts, options).
TEST(Spacing, FaintSpacesHoldOnNumbersAddressesPathsAndPrompts) {
  const Case cases[] = {
      {U"a␣b", U"a b"},
      {U"1,␣234", U"1,234"},
      {U"3.␣14", U"3.14"},
      {U"10:␣30", U"10:30"},
      {U"http:␣/␣/example.org", U"http://example.org"},
      {U"U.␣S.␣A", U"U.S.A"},
      {U"its end.␣The next", U"its end. The next"},
      {U"LS␣(1)", U"LS(1)"},
      {U"f␣(x)", U"f(x)"},
      {U"(␣see␣)", U"(see)"},
      {U"libtiff␣-dev", U"libtiff-dev"},
      {U"libtiff-␣dev", U"libtiff-dev"},
      {U"/usr␣/share␣/doc", U"/usr/share/doc"},
      {U"root@debian:␣~#", U"root@debian:~#"},
      {U"root@debian:~␣#", U"root@debian:~#"},
      {U"user@host:~␣$", U"user@host:~$"},
      {U"std::␣vector", U"std::vector"},
      {U"Note:␣see", U"Note: see"},
      {U"a,␣b", U"a, b"},
      {U"-␣Drop it", U"- Drop it"},
      {U"--␣Oh no", U"-- Oh no"},
      {U"-␣a,␣--all", U"-a, --all"},
      {U"•␣Item", U"• Item"},
      {U"1.␣Item", U"1. Item"},
      {U"中␣文", U"中文"},
      {U"检测到␣2␣台", U"检测到2台"},
      {U"a␣中", U"a中"},
      {U"한국어␣문장", U"한국어 문장"},
      {U"สวัสดี␣ครับ", U"สวัสดีครับ"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8(read_gaps(c.reading, SpaceEvidence::Faint)), utf8(c.expected)) << utf8(c.reading);
  }
}

// A space the model saw distinctly though the blank won: real spaces of terminal text before a full
// stop, a dash, "(" or "/" and after a full stop, while the joined texts above stay joined where the
// evidence does not tell them apart from a real space.
TEST(Spacing, DistinctSpacesComeThroughBesidePunctuation) {
  const Case cases[] = {
      {U"starting with␣.", U"starting with ."},
      {U"implied␣.␣and␣..", U"implied . and .."},
      {U"none of␣-cftuvSUX", U"none of -cftuvSUX"},
      {U"mation); with␣-l: show", U"mation); with -l: show"},
      {U"ls␣-l", U"ls -l"},
      {U"ls(1) line 1␣(press h", U"ls(1) line 1 (press h"},
      {U"[OPTION]...␣[FILE]...", U"[OPTION]... [FILE]..."},
      {U"key strokes).␣tmux may", U"key strokes). tmux may"},
      {U"socket in␣/tmp", U"socket in /tmp"},
      {U"a␣b", U"a b"},
      {U"1,␣234", U"1,234"},
      {U"3.␣14", U"3.14"},
      {U"http:␣/␣/example.org", U"http://example.org"},
      {U"U.␣S.␣A", U"U.S.A"},
      {U"LS␣(1)", U"LS(1)"},
      {U"TMUX␣(1)", U"TMUX(1)"},
      {U"f␣(x)", U"f(x)"},
      {U"libtiff-␣dev", U"libtiff-dev"},
      {U"ls -␣l", U"ls -l"},
      {U"/usr␣/share␣/doc", U"/usr/share/doc"},
      {U"<base-passwd@packages.␣debian.␣org>", U"<base-passwd@packages.debian.org>"},
      {U"www.example␣.org", U"www.example.org"},
      {U"root@debian:␣~#", U"root@debian:~#"},
      {U"root@debian:~␣#", U"root@debian:~#"},
      {U"-␣a,␣--all", U"-a, --all"},
      {U"-␣Drop it", U"- Drop it"},
      {U"a␣,␣b", U"a, b"},
      {U"(␣see␣)", U"(see)"},
      {U"a␣中", U"a中"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8(read_gaps(c.reading, SpaceEvidence::Distinct)), utf8(c.expected)) << utf8(c.reading);
  }
}

// A gap as wide as a word space where a wide line was cut: a space, except within a script that sets
// none or beside its punctuation.
TEST(Spacing, ClearGapsAreSpacesExceptWhereTheScriptSetsNone) {
  const Case cases[] = {
      {U"word␣next", U"word next"},
      {U"and␣/etc/group", U"and /etc/group"},
      {U"中␣文", U"中文"},
      {U"烧旺了，␣蒸汽", U"烧旺了，蒸汽"},
      {U"（␣推荐", U"（推荐"},
      {U"使用␣Linux␣系统", U"使用 Linux 系统"},
      {U"한국어␣문장", U"한국어 문장"},
      {U"ภาษา␣ไทย", U"ภาษาไทย"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8(read_gaps(c.reading, SpaceEvidence::Clear)), utf8(c.expected)) << utf8(c.reading);
  }
}

// A monospaced comma or full stop fills a letter-wide cell and is read as its fullwidth or ideographic
// form; in a line without a script that sets no spaces it stands for the Latin mark.
TEST(Spacing, FullwidthPunctuationInLatinLines) {
  const Case cases[] = {
      {U"a，b", U"a, b"},
      {U"a、b", U"a, b"},
      {U"with -l，print", U"with -l, print"},
      {U"a， b", U"a, b"},
      {U"1，234", U"1,234"},
      {U"http：//example.org", U"http://example.org"},
      {U"default)。", U"default)."},
      {U"안녕，세상", U"안녕, 세상"},
      {U"还剩15G。", U"还剩15G。"},
      {U"中，b", U"中，b"},
      {U"plain text", U"plain text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8(latin_punctuation(c.reading)), utf8(c.expected)) << utf8(c.reading);
    EXPECT_EQ(latin_punctuation(utf8(c.reading)), utf8(c.expected)) << utf8(c.reading);
  }
}

}  // namespace
}  // namespace vorn_ocr::processors
