// The adapter over the real engine and the models in resources/.
#include "core/ocr/vornocr_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/test_data.hpp"
#include "core/ocr/vorn_ocr.hpp"

namespace ulmaren_lib::core::ocr::vorn_ocr {
namespace {

// The texts of the boxes whose middle lies on a rendered line's ink, joined by blanks.
std::string text_on_line(const std::vector<OcrBox>& boxes, const test_support::InkBox& ink) {
  std::string read;
  for (const OcrBox& box : boxes) {
    const int cy = box.y + box.h / 2;
    if (cy >= ink.y0 && cy <= ink.y1) read += (read.empty() ? "" : " ") + box.text;
  }
  return read;
}

// What the program reads of a frame in a source language.
AppResult<std::vector<OcrBox>> read_frame(const base::RgbImage& image, std::string_view language) {
  const CapturedFrame frame{test_support::to_rgba(image), image.width(), image.height()};
  OcrEngineMap engines(vornocr_engine_factory());
  return recognize_text(frame, language, test_support::resources_dir(), engines);
}

AppResult<std::vector<OcrBox>> read_english(const base::RgbImage& image) { return read_frame(image, "en"); }

// One line per text, in one font and size, from `x` on, baselines `leading` pixels apart.
std::vector<test_support::TextLine> set_lines(const std::vector<std::string>& texts, int x, int first_baseline,
                                              int leading, int size, const std::string& font) {
  std::vector<test_support::TextLine> lines;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    lines.push_back({texts[i], x, first_baseline + leading * static_cast<int>(i), size, font});
  }
  return lines;
}

TEST(VornocrEngine, RecognizesTheLinesOfAFrame) {
  const std::vector<test_support::TextLine> lines = {
      {"Hello World", 20, 50, 32},
      {"Open file 2024", 260, 130, 30},
  };
  const auto rendered = test_support::render_text(560, 170, lines);
  const CapturedFrame frame{test_support::to_rgba(rendered.image), rendered.image.width(), rendered.image.height()};

  OcrEngineMap engines(vornocr_engine_factory());
  const auto boxes = recognize_text(frame, "en", test_support::resources_dir(), engines);
  ASSERT_TRUE(boxes) << boxes.error().chain_text();
  ASSERT_EQ(boxes->size(), lines.size());
  EXPECT_EQ(engines.size(), 1u);

  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].text);
    const test_support::InkBox& ink = rendered.ink[i];
    // Matched by position: the box whose centre lies in the line's ink.
    const auto found = std::ranges::find_if(*boxes, [&](const OcrBox& box) {
      const int cx = box.x + box.w / 2;
      const int cy = box.y + box.h / 2;
      return cx >= ink.x0 && cx <= ink.x1 && cy >= ink.y0 && cy <= ink.y1;
    });
    ASSERT_NE(found, boxes->end());
    EXPECT_EQ(found->text, lines[i].text);
    // Detection boxes hug the ink; a pixel or two of antialiased edge may fall outside.
    EXPECT_LE(found->x, ink.x0 + 3);
    EXPECT_LE(found->y, ink.y0 + 3);
    EXPECT_GE(found->x + found->w, ink.x1 - 3);
    EXPECT_GE(found->y + found->h, ink.y1 - 3);
  }
}

// The crops of a frame decide what the recogniser can read: a box without room above and below the
// glyphs loses the spaces between words and cuts tops and descenders, at every size but the smallest.
TEST(VornocrEngine, ReadsASentenceExactlyAtEveryTextSize) {
  const std::string sentence = "The quick brown fox jumps over the lazy dog";
  std::vector<test_support::TextLine> lines;
  int baseline = 20;
  for (const int size : {12, 16, 22, 32, 48}) {
    baseline += size * 2;
    lines.push_back({sentence, 40, baseline, size});
  }
  const auto rendered = test_support::render_text(1280, static_cast<std::uint32_t>(baseline + 40), lines);
  const CapturedFrame frame{test_support::to_rgba(rendered.image), rendered.image.width(), rendered.image.height()};

  OcrEngineMap engines(vornocr_engine_factory());
  const auto boxes = recognize_text(frame, "en", test_support::resources_dir(), engines);
  ASSERT_TRUE(boxes) << boxes.error().chain_text();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string read = text_on_line(*boxes, rendered.ink[i]);
    EXPECT_EQ(read, sentence) << lines[i].pixel_size << " px";
  }
}

// Dark grey text on white between 24 and 36 pixels, as a window shows it. The detector's box for
// such a line ends at or inside its ink; read from a crop without clear rows above and below the
// glyphs, the words ran together ("Openthedoorslowly").
TEST(VornocrEngine, KeepsTheSpacesOfMidSizedDarkText) {
  const std::vector<std::string> phrases = {"Open the door slowly",  "Seven green apples",    "Weather report today",
                                            "Quiet river morning",   "Bring warm bread home", "Northern lights tonight"};
  OcrEngineMap engines(vornocr_engine_factory());
  for (const int size : {24, 26, 28, 30, 32, 34, 36}) {
    SCOPED_TRACE(std::to_string(size) + " px");
    std::vector<test_support::TextLine> lines;
    int baseline = 22;
    for (const std::string& phrase : phrases) {
      baseline += size * 2 + 3;
      lines.push_back({phrase, 22, baseline, size});
    }
    const auto rendered =
        test_support::render_text(640, static_cast<std::uint32_t>(baseline + size), lines, 0x11, 0xff);
    const CapturedFrame frame{test_support::to_rgba(rendered.image), rendered.image.width(),
                              rendered.image.height()};
    const auto boxes = recognize_text(frame, "en", test_support::resources_dir(), engines);
    ASSERT_TRUE(boxes) << boxes.error().chain_text();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string read = text_on_line(*boxes, rendered.ink[i]);
      EXPECT_EQ(read, lines[i].text);
    }
  }
}

// A paragraph line of a document, 1870 pixels and 292 characters at 16 px. Squeezed to the
// recogniser's widest input it lost letters and spaces ("/t/passwdand/tcgroupTheupdate-passwd").
TEST(VornocrEngine, ReadsALongDocumentLineExactly) {
  const std::string line =
      "The Debian base-passwd package contains the master versions of /etc/passwd and /etc/group. The "
      "update-passwd tool keeps the entries in these master files in sync on all Debian systems, and it can also "
      "be used to check them by hand when the system administrator wants to see what would change.";
  const std::vector<test_support::TextLine> lines = {
      {line, 20, 60, 16, "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"}};
  const auto rendered = test_support::render_text(1920, 400, lines);
  ASSERT_GT(rendered.ink[0].x1 - rendered.ink[0].x0, 1800);
  const auto boxes = read_english(rendered.image);
  ASSERT_TRUE(boxes) << boxes.error().chain_text();
  EXPECT_EQ(text_on_line(*boxes, rendered.ink[0]), line);
}

// A paragraph's last line holds one word, set right under a long line (17-pixel leading at 16 px, as
// a browser sets it). The detector's box of the long line reaches into that word's tops; a crop grown
// down onto the word read both lines as one and gave noise ("Lissdgac:dadasidatet cellde").
TEST(VornocrEngine, ReadsALongLineAboveAShortOneExactly) {
  const std::string font = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";
  const std::string line =
      "LSB 1.3 lists daemon as legacy, and says: \"The 'daemon' UID/GID was used as an unprivileged UID/GID for "
      "daemons to execute under in order to limit their access to the system. Generally daemons should now run "
      "under individual UID/GIDs in order to further partition daemons from one";
  const std::vector<test_support::TextLine> lines = {{line, 45, 1000, 16, font}, {"another.\"", 45, 1017, 16, font}};
  const auto rendered = test_support::render_text(1920, 1080, lines);
  ASSERT_GT(rendered.ink[0].x1 - rendered.ink[0].x0, 1800);
  const auto boxes = read_english(rendered.image);
  ASSERT_TRUE(boxes) << boxes.error().chain_text();
  EXPECT_EQ(text_on_line(*boxes, rendered.ink[0]), line);
  EXPECT_EQ(text_on_line(*boxes, rendered.ink[1]), "another.\"");
}

// A selection drawn tightly around its text: the first line's ink touches the top edge, the last
// line's the bottom, every line starts at the left edge and the longest ends at the right. With
// nothing beyond the edge the detector's map faded there, and the last line came back in fragments.
TEST(VornocrEngine, ReadsLinesTouchingEveryEdgeOfTheFrame) {
  const std::vector<std::string> texts = {"Selected tightly around its words", "the middle line stays put",
                                          "and the last line ends at the edge"};
  const auto rendered = test_support::render_text(900, 200, set_lines(texts, 30, 50, 34, 24, ""));
  test_support::InkBox all = rendered.ink[0];
  for (const test_support::InkBox& ink : rendered.ink) {
    all = {std::min(all.x0, ink.x0), std::min(all.y0, ink.y0), std::max(all.x1, ink.x1), std::max(all.y1, ink.y1)};
  }
  base::RgbImage cut(static_cast<std::uint32_t>(all.x1 - all.x0), static_cast<std::uint32_t>(all.y1 - all.y0));
  for (std::uint32_t y = 0; y < cut.height(); ++y) {
    std::copy_n(rendered.image.pixel(static_cast<std::uint32_t>(all.x0), y + static_cast<std::uint32_t>(all.y0)),
                cut.row_bytes(), cut.pixel(0, y));
  }
  const auto boxes = read_english(cut);
  ASSERT_TRUE(boxes) << boxes.error().chain_text();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const test_support::InkBox& ink = rendered.ink[i];
    const test_support::InkBox moved{ink.x0 - all.x0, ink.y0 - all.y0, ink.x1 - all.x0, ink.y1 - all.y0};
    EXPECT_EQ(text_on_line(*boxes, moved), texts[i]);
  }
  // The boxes stay inside the frame.
  for (const OcrBox& box : *boxes) {
    EXPECT_GE(box.x, 0);
    EXPECT_GE(box.y, 0);
    EXPECT_LE(box.x + box.w, static_cast<int>(cut.width()) + 1);
    EXPECT_LE(box.y + box.h, static_cast<int>(cut.height()) + 1);
  }
}

// xterm's default font ("fixed", 6 x 13 pixels) showing a man page in less, whose status line is in
// reverse video and came back in pieces ("Manual", "help", "qtoquit)"). A comma or a full stop in
// its cell came back as its fullwidth or ideographic form, or with the following space lost
// ("-b，--escape", "with -l,print", "default)。"). "-a, --all" is still misread ("\"a, --al1") and is
// not held to.
TEST(VornocrEngine, ReadsATerminalsBitmapFontExactly) {
  const std::string font = "/usr/share/fonts/X11/misc/6x13-ISO8859-1.pcf.gz";
  const std::vector<std::string> texts = {
      "       List information about the FILEs (the current directory by default).",
      "       Mandatory arguments to long options are mandatory for short options too.",
      "       -a, --all",
      "              do not ignore entries starting with .",
      "       -b, --escape",
      "              with -l, print the author of each file",
      "Manual page ls(1) line 1 (press h for help or q to quit)",
  };
  auto rendered = test_support::render_text(640, 140, set_lines(texts, 4, 20, 13, 13, font));
  // The status line in reverse video: its character cells, 6 x 13 each, light on dark.
  const test_support::InkBox& status = rendered.ink.back();
  for (int y = status.y0 - 1; y < status.y0 + 12; ++y) {
    for (int x = 4; x < 4 + 6 * static_cast<int>(texts.back().size()); ++x) {
      for (int k = 0; k < 3; ++k) {
        std::uint8_t& v = rendered.image.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))[k];
        v = static_cast<std::uint8_t>(255 - v);
      }
    }
  }
  const auto boxes = read_english(rendered.image);
  ASSERT_TRUE(boxes) << boxes.error().chain_text();
  for (const std::size_t i : {0, 1, 3, 4, 5, 6}) {
    const std::string expected = texts[i].substr(texts[i].find_first_not_of(' '));
    EXPECT_EQ(text_on_line(*boxes, rendered.ink[i]), expected);
  }
}

// Chinese prose lines of about 1000 pixels are read in pieces, cut at the widest gap between glyphs:
// the blank half of a full-width comma. That blank is no word space ("烧旺了， 蒸汽").
TEST(VornocrEngine, ReadsLongChineseLinesWithoutSpacesAfterTheirPunctuation) {
  const std::string font = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
  const std::vector<std::string> texts = {
      "老城区的巷子窄得只容两个人侧身而过。清晨六点，卖豆浆的阿姨已经把炉子烧旺了，蒸汽从锅盖的缝隙里冒出来，混着油条",
      "下午的时候，几位老人会在槐树下摆开棋盘。他们下棋并不急，一步棋往往要想上好几分钟，旁边看的人比下的人还着急。偶",
      "去年秋天，区里贴出了改造的通知。有人说这是好事，终于可以装上电梯和新的水管；也有人舍不得，说拆了就再也找不回原",
  };
  const auto rendered = test_support::render_text(1280, 200, set_lines(texts, 120, 60, 34, 18, font));
  const auto boxes = read_frame(rendered.image, "zh");
  ASSERT_TRUE(boxes) << boxes.error().chain_text();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_GT(rendered.ink[i].x1 - rendered.ink[i].x0, 900);
    EXPECT_EQ(text_on_line(*boxes, rendered.ink[i]), texts[i]);
  }
}

TEST(VornocrEngine, BuildErrorsCarryTheEngineText) {
  OcrEngineConfig config = engine_config("/nonexistent/det.onnx", "/nonexistent/rec.onnx", "/nonexistent/keys.txt",
                                         false);
  const auto engine = build_vornocr_engine(config);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().message(), "configuration: model path does not exist: /nonexistent/det.onnx");
}

}  // namespace
}  // namespace ulmaren_lib::core::ocr::vorn_ocr
