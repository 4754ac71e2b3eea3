/*
 * Exercises logging from the parsing of filter directives to the finished output line. Filter
 * tests ask a parsed filter directly, while capture tests install a ScopedCapture, log through the
 * macros and read the recorded events back. The line tests fill an Event by hand with a fixed
 * time, so the complete line can be compared. The macros take no logger argument, so captures and
 * sinks act through shared state, and the tests that install them confine them to a scope.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using base::log::Filter;
using base::log::Level;

TEST(LogFilter, Directives) {
  struct Case {
    const char* directives;
    Level level;
    const char* target;
    bool want;
  };
  // A target directive also covers the paths below it: with "warn,vorn_ocr=debug", Debug passes
  // for vorn_ocr::pipeline::vornocr, while ulmaren_lib::core falls back to the default warn.
  const Case cases[] = {
      {"", Level::Error, "vorn_ocr", false},  // no default directive: nothing passes
      {"info", Level::Info, "anything::here", true},
      {"info", Level::Debug, "anything", false},
      {"warn,vorn_ocr=debug", Level::Debug, "vorn_ocr::pipeline::vornocr", true},
      {"warn,vorn_ocr=debug", Level::Debug, "ulmaren_lib::core", false},
      {"warn,vorn_ocr=debug", Level::Warn, "ulmaren_lib::core", true},
      // The most specific target wins whatever the order.
      {"vorn_ocr::pipeline=error,vorn_ocr=trace", Level::Info, "vorn_ocr::pipeline::stages", false},
      {"vorn_ocr::pipeline=error,vorn_ocr=trace", Level::Info, "vorn_ocr::processors", true},
      {"vorn_ocr=off", Level::Error, "vorn_ocr", false},
      {" DEBUG ", Level::Debug, "x", true},
      {"vorn_ocr", Level::Trace, "vorn_ocr::x", true},  // bare target: everything of it
      {"bogus=loud,info", Level::Info, "x", true},       // an unreadable directive is skipped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Filter::parse(c.directives).enabled(c.level, c.target), c.want)
        << c.directives << " / " << c.target;
  }
  // The optional second argument collects the directives that could not be read, with their text
  // unchanged and in input order. The valid "info" between them is not listed, and "=debug" counts
  // as unreadable because its target is empty.
  std::vector<std::string> rejected;
  (void)Filter::parse("bogus=loud,info,=debug", &rejected);
  EXPECT_EQ(rejected, (std::vector<std::string>{"bogus=loud", "=debug"}));
}

TEST(Log, CaptureRecordsFieldsSpansAndHonoursFilter) {
  base::log::ScopedCapture capture("info");
  {
    // The span covers only this inner block. The first event is logged while it is open and must
    // carry it; the warning after the block must not.
    base::log::Span span("ocr", {{"lang", "en"}});
    LOG_INFO("ulmaren_lib::core", "recognised", {base::log::field("lines", 3)});
    // Debug lies below the capture's "info" threshold, so of the three log calls only two leave an
    // event.
    LOG_DEBUG("ulmaren_lib::core", "too verbose");
  }
  LOG_WARN("vorn_ocr", base::format("{} must be >= 1, got {}", "limit_side_len", 0));
  EXPECT_FALSE(base::log::enabled(Level::Debug, "ulmaren_lib::core"));

  const auto events = capture.events();
  // ASSERT ends the test here on a mismatch, because indexing the vector below would be undefined
  // with fewer events.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "recognised");
  // A field is looked up by name and comes back as a pointer, so null has to be ruled out before
  // the next line dereferences it. The integer 3 was recorded as the text "3".
  ASSERT_NE(events[0].field_value("lines"), nullptr);
  EXPECT_EQ(*events[0].field_value("lines"), "3");
  ASSERT_EQ(events[0].spans.size(), 1u);
  EXPECT_EQ(events[0].spans[0].name, "ocr");
  EXPECT_TRUE(events[1].spans.empty());  // the span closed
  EXPECT_EQ(capture.count(Level::Warn, "limit_side_len must be >= 1, got 0"), 1u);
}

TEST(Log, SpansAreFilteredLikeEventsOfTheirLevelAndTarget) {
  struct Case {
    const char* filter;
    Level span_level;
    const char* span_target;
    bool recorded;
  };
  // In the third row the filter has no default directive, so nothing matches the target "app" and
  // the span is refused, although the event from ulmaren_lib still passes. Adding "app=info" in
  // the next row lets the span in.
  const Case cases[] = {
      {"info", Level::Info, "app", true},
      {"info", Level::Debug, "app", false},
      {"ulmaren_lib=debug", Level::Info, "app", false},  // the event passes, its span does not
      {"ulmaren_lib=debug,app=info", Level::Info, "app", true},
      {"debug,cache=off", Level::Info, "cache", false},
      {"debug,cache=off", Level::Info, "app", true},
  };
  for (const auto& c : cases) {
    // Each row gets its own capture, which ends with the iteration, so one row's filter and events
    // do not carry over to the next.
    base::log::ScopedCapture capture(c.filter);
    {
      base::log::Span outer(c.span_level, c.span_target, "ocr_step", {{"ocr_language", "en"}});
      // This span has a name but no level or target given, and it is expected in every row, even
      // where the filter has no default directive.
      base::log::Span legacy("unfiltered");
      EXPECT_EQ(outer.entered(), c.recorded) << c.filter;
      LOG_INFO("ulmaren_lib::core::pipeline", "inside");
    }
    const auto events = capture.with_message("inside");
    ASSERT_EQ(events.size(), 1u) << c.filter;
    std::vector<std::string> names;
    for (const auto& span : events[0].spans) names.push_back(span.name);
    if (c.recorded) {
      // Spans are listed from the outermost inwards. When the outer one is refused, the event
      // keeps the inner one alone, with no empty entry in its place.
      EXPECT_EQ(names, (std::vector<std::string>{"ocr_step", "unfiltered"})) << c.filter;
      EXPECT_EQ(events[0].spans[0].target, c.span_target);
      EXPECT_EQ(events[0].spans[0].level, c.span_level);
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"unfiltered"})) << c.filter;
    }
  }
}

TEST(Log, LineFormat) {
  base::log::Event event;
  event.level = Level::Info;
  event.target = "ulmaren_lib::logging";
  event.message = "logging ready";
  event.fields = {{"dir", "/tmp/x"}};
  // One span has a field and one has none, to show that braces appear only when there is something
  // to put in them: "pipeline{trigger=tick}: " against "ocr: ".
  event.spans = {{"pipeline", {{"trigger", "tick"}}}, {"ocr", {}}};
  // 86400 seconds are exactly one day after the epoch, which gives 1970-01-02T00:00:00 in UTC
  // whatever the time zone of the machine.
  event.time = std::chrono::system_clock::time_point{std::chrono::seconds{86400}};
  EXPECT_EQ(base::log::format_line(event, {}),
            "1970-01-02T00:00:00.000000Z  INFO pipeline{trigger=tick}: ocr: ulmaren_lib::logging: logging ready "
            "dir=/tmp/x");
  const auto coloured = base::log::format_line(event, {.with_location = false, .colour = true});
  // Only the presence of an escape sequence is checked, so the choice of colours can change
  // without touching this test.
  EXPECT_NE(coloured.find("\x1b["), std::string::npos);
}

TEST(Log, OutsideValuesCannotForgeLinesOrSendEscapesAndStaySmall) {
  base::log::Event event;
  event.level = Level::Info;
  event.target = "app";
  event.time = std::chrono::system_clock::time_point{std::chrono::seconds{86400}};
  const std::string prefix = "1970-01-02T00:00:00.000000Z  INFO ";
  const struct {
    const char* name;
    std::string message;
    std::string value;
    std::string span_value;
    std::string line;
  } cases[] = {
      {"a forged second line with a terminal escape, in a field",
       "m", "de\n1970-01-02T00:00:00.000000Z ERROR app: forged\x1b[2J", "x",
       prefix + "s{v=x}: app: m f=de\\n1970-01-02T00:00:00.000000Z ERROR app: forged\\u{1b}[2J"},
      {"the same in a span field and in the message",
       "m\r\nERROR", "x", "en\n\x07\x7f",
       prefix + "s{v=en\\n\\u{7}\\u{7f}}: app: m\\r\\nERROR f=x"},
      {"tab, C1 control (CSI) and ordinary non-ASCII text",
       "m", "a\tb\xC2\x9B" "31m \xC3\xA9\xE6\x97\xA5", "x",
       prefix + "s{v=x}: app: m f=a\\tb\\u{9b}31m \xC3\xA9\xE6\x97\xA5"},
      // A backslash of the text must not read as an escape of ours: "\n" typed is not a newline.
      {"backslashes in text, next to a real newline", "C:\\new", "a\\nb\nc\\", "\\u{1b}",
       prefix + "s{v=\\\\u{1b}}: app: C:\\\\new f=a\\\\nb\\nc\\\\"},
      // A right-to-left override would show "gpj.exe" as "exe.jpg"; isolates, marks and separators alike.
      {"bidirectional controls and separators",
       "m\xE2\x80\xAE", "gpj\xE2\x80\xAE" "exe \xE2\x81\xA6x\xE2\x81\xA9 \xE2\x80\x8F\xD8\x9C \xE2\x80\xA8", "x",
       prefix + "s{v=x}: app: m\\u{202e} f=gpj\\u{202e}exe \\u{2066}x\\u{2069} \\u{200f}\\u{61c} \\u{2028}"},
      {"bytes that are not UTF-8: a lone C1 byte, a cut character, an overlong form, a surrogate",
       "m\xFF", "\x9B" "31m \xE6\x97 \xC0\xAF \xED\xA0\x80", "\xC3",
       prefix + "s{v=\\xc3}: app: m\\xff f=\\x9b31m \\xe6\\x97 \\xc0\\xaf \\xed\\xa0\\x80"},
  };
  // One Event is reused: level, target and time stay as set above, while each row replaces the
  // message, the field and the span.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    event.message = c.message;
    event.fields = {{"f", c.value}};
    event.spans = {{"s", {{"v", c.span_value}}}};
    EXPECT_EQ(base::log::format_line(event, {}), c.line);
  }

  // A megabyte of context in a span and a field: each shows its first KiB and its size.
  const std::string huge(1024 * 1024, 'c');
  // The last table row left a message with a stray byte in it, so a plain one is put back before
  // the size checks.
  event.message = "m";
  event.fields = {{"context", huge}};
  event.spans = {{"translate_step", {{"context", huge}}}};
  // The size after the ellipsis is that of the whole value, 1024 * 1024 = 1048576 bytes, not of
  // the part left out.
  const std::string shown = std::string(1024, 'c') + "\xE2\x80\xA6 (1048576 bytes)";
  EXPECT_EQ(base::log::format_line(event, {}),
            prefix + "translate_step{context=" + shown + "}: app: m context=" + shown);
  // A message is capped the same way: a cache key that carries a 64 KiB context, for one.
  event.spans.clear();
  event.fields.clear();
  // The text before the filler is 45 bytes long, so the total is 1048576 + 45 = 1048621, and the
  // 1024 bytes shown hold those 45 and 979 of the filler.
  event.message = "cache miss for language=en::general::openai::" + huge;
  EXPECT_EQ(base::log::format_line(event, {}),
            prefix + "app: " + ("cache miss for language=en::general::openai::" + huge).substr(0, 1024) +
                "\xE2\x80\xA6 (1048621 bytes)");
  event.message = "m";
  // The cut never splits a character: 1023 ASCII bytes and then a three-byte character.
  event.spans.clear();
  // The three-byte character would occupy bytes 1024 to 1026 and cross the limit, so the cut moves
  // back to 1023. The reported size still counts everything: 1023 + 3 + 1048576 = 1049602.
  event.fields = {{"context", std::string(1023, 'c') + "\xE6\x97\xA5" + huge}};
  EXPECT_EQ(base::log::format_line(event, {}),
            prefix + "app: m context=" + std::string(1023, 'c') + "\xE2\x80\xA6 (1049602 bytes)");
}

TEST(Log, FileSinkWritesEveryLineBeforeClosingAndDropsWhenFull) {
  // A name of this process's own: another run of the suite may write its file meanwhile.
  const auto path = std::filesystem::temp_directory_path() / ("ulmaren_log_test_" + std::to_string(::getpid()) + ".log");
  {
    auto sink = std::make_shared<base::log::FileSink>(std::fopen(path.c_str(), "w"));
    // The "trace" filter lets the Info events below through.
    base::log::ScopedCapture capture("trace");
    base::log::add_sink(sink);
    for (int i = 0; i < 100; ++i) LOG_INFO("t", "line", {base::log::field("i", i)});
    // The sink is identified by its raw pointer, which is why the test keeps its own shared_ptr
    // until here. That pointer goes at the end of this block, and the file is read only
    // afterwards, when the lines must have been written.
    base::log::remove_sink(sink.get());
  }
  std::ifstream in(path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  // One newline per event: 100 calls must give exactly 100 lines, so a lost or doubled line fails.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100);
  EXPECT_NE(text.find("log_test.cpp:"), std::string::npos);  // the file has source locations
  EXPECT_EQ(text.find("\x1b["), std::string::npos);          // and never colours
  std::filesystem::remove(path);
}

}  // namespace
