/*
 * Checks that a captured frame survives the trip into a PNG data URL and that ResultsEmitter sends
 * the right events in the right order. The encoder's output is read back through a separate path,
 * a small base64 decoder followed by libpng, and compared with the generated frame. The emitter
 * tests run against a HeadlessApp that records its calls, so each test emits and then inspects
 * event names, targets and payloads. That record grows until clear_calls, which is why indexes and
 * counts in the assertions depend on where it was last cleared.
 */
#include "core_shell/app_manager/results_emitter.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <memory>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core_shell/app_manager/png_data_url.hpp"
#include "platform/headless/headless_app.hpp"

namespace ulmaren_lib::core_shell::app_manager {
namespace {

using core::CapturedFrame;
using core::translation_groups::TranslationGroup;
using platform::headless::HeadlessApp;

// A frame with varied pixels (gradients, a flat block and noise), so every filter and match path runs.
CapturedFrame test_frame(std::uint32_t width, std::uint32_t height) {
  // The noise starts from a fixed seed, so equal sizes give equal pixels and a failure can be
  // repeated.
  CapturedFrame frame{{}, width, height};
  frame.rgba.resize(std::size_t{width} * height * 4);
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = frame.rgba.data() + (std::size_t{y} * width + x) * 4;
      // Unsigned arithmetic wraps modulo 2^32, which is well defined. The low bits of such a
      // generator repeat quickly, so the blue channel takes the top byte.
      noise = noise * 1103515245u + 12345u;
      // Both comparisons are strict: a 16x9 frame is flat for x 9 to 15 and y 5 to 8, while a 1x1
      // frame has no flat pixel.
      const bool flat = x > width / 2 && y > height / 2;
      // The casts wrap: red repeats every 256 columns, and green goes from 255 at y = 85 to 2 at y
      // = 86.
      p[0] = flat ? 240 : static_cast<std::uint8_t>(x);
      p[1] = flat ? 240 : static_cast<std::uint8_t>(y * 3);
      p[2] = flat ? 240 : static_cast<std::uint8_t>(noise >> 24);
      // Alpha runs from 255 down to 248 and starts again every 8 columns, also inside the flat
      // block, so an encoder that dropped or fixed alpha would fail the pixel comparison.
      p[3] = static_cast<std::uint8_t>(255 - (x & 7));
    }
  }
  return frame;
}

// Strict decoder: a length that is no multiple of 4, a character outside the alphabet or a
// misplaced '=' gives nullopt. Empty text gives an empty vector, not an error.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t v = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the final group. It shifts in six zero bits
      // so that the bytes below stay at the same positions.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      const auto at = kAlphabet.find(c);
      // Once a '=' was seen, only another '=' may follow, so "Zg=A" is refused.
      if (at == std::string_view::npos || pad != 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(at);
    }
    // A group holds 24 bits, and each '=' takes one byte off its end. For "Zg==" the indexes 25
    // and 32 give v = 0x660000 with pad 2, so only 0x66, the letter f, is written.
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

// Decodes with the reference PNG library: the pixels as RGBA, or nothing when it refuses the file.
std::optional<CapturedFrame> decode_png(const std::vector<std::uint8_t>& png) {
  png_image image{};
  // libpng's simplified API needs a zeroed struct with its version set before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // Reading the header fills in the file's own format, so RGBA is requested after it and before
  // PNG_IMAGE_SIZE, which computes the buffer size from format, width and height.
  image.format = PNG_FORMAT_RGBA;
  CapturedFrame frame{std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image)), image.width, image.height};
  // A row stride of 0 means tightly packed rows, the layout test_frame uses. No background is
  // needed because alpha is kept.
  if (!png_image_finish_read(&image, nullptr, frame.rgba.data(), 0, nullptr)) return std::nullopt;
  // libpng can succeed and still leave a warning; here that counts as a refusal too.
  if (image.warning_or_error != 0) return std::nullopt;
  return frame;
}

platform::AppContext windows(std::vector<std::string> labels) {
  platform::AppContext context;
  for (auto& label : labels) {
    platform::WindowConfig config;
    config.label = std::move(label);
    context.windows.push_back(config);
  }
  return context;
}

TEST(PngDataUrl, Base64MatchesTheStandardVectors) {
  // The lengths cover all three padding cases. The last entry gives the indexes 62, 63 and 60, so
  // it reaches '+' and '/', where the URL-safe alphabet would differ.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, want] : cases) {
    const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64_encode(bytes), want) << plain;
  }
}

TEST(PngDataUrl, DecodesToTheFramesPixels) {
  // One row, one strip exactly, strips with a short last one, a frame wider than tall.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {3, 64}, {37, 200}, {640, 129}, {1920, 65}};
  for (const auto& [width, height] : sizes) {
    const CapturedFrame frame = test_frame(width, height);
    const auto url = png_data_url(frame);
    ASSERT_TRUE(url) << url.error().chain_text();
    ASSERT_TRUE(url->starts_with("data:image/png;base64,"));
    // The prefix checked above is 22 characters long, so substr starts at the first base64
    // character.
    const auto png = base64_decode(std::string_view(*url).substr(22));
    ASSERT_TRUE(png) << width << "x" << height;
    const auto decoded = decode_png(*png);
    ASSERT_TRUE(decoded) << width << "x" << height;
    // The dimensions are compared on their own because the byte count alone cannot tell 3x64 from
    // 64x3.
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
    EXPECT_TRUE(decoded->rgba == frame.rgba) << width << "x" << height;
  }
}

TEST(PngDataUrl, BadFramesAreErrorsWithTheirContexts) {
  // The first two have no pixels, so their empty buffers match their sizes and must still fail. A
  // 2x2 frame needs exactly 16 bytes: 15 is one short, 17 one too many.
  const CapturedFrame cases[] = {{{}, 0, 0}, {{}, 4, 0}, {std::vector<std::uint8_t>(15), 2, 2}, {std::vector<std::uint8_t>(17), 2, 2}};
  for (const CapturedFrame& frame : cases) {
    const auto url = png_data_url(frame);
    ASSERT_FALSE(url);
    // The chain runs from the root cause to the outermost context. The text of the cause at index
    // 0 is left open.
    const auto& chain = url.error().chain();
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[1], "writing image as PNG");
    EXPECT_EQ(chain[2], "converting captured image to base64");
  }
}

TEST(ResultsEmitter, SendsTheImageOnlyToTheResultsPageThatDrawsIt) {
  HeadlessApp app(windows({"Scanner", "Results", "Options"}));
  ResultsEmitter emitter(app);
  TranslationGroup group;
  group.id = 0;
  group.x = 1;
  group.y = 2;
  group.w = 30;
  group.h = 4;
  // The quotes make the JSON form need escaping.
  group.text = "Hello \"world\"";
  group.translated_text = "Hallo Welt";
  group.word_indices = {0, 1};
  const CapturedFrame frame = test_frame(16, 9);

  struct Case {
    bool shown;
    std::vector<TranslationGroup> groups;
  };
  // The order matters: the check after the loop reads the record of the last case, hidden and
  // without groups.
  const Case cases[] = {{true, {group}}, {false, {group}}, {true, {}}, {false, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shown " << c.shown << ", groups " << c.groups.size());
    app.clear_calls();
    // There is no image slot here, so the third case sends the image of the same frame again. With
    // a repeated slot the emitter skips it, as a later test shows.
    ASSERT_TRUE(emitter.emit_results(frame, c.groups, {nullptr, c.shown}));
    auto sent = app.emitted();
    if (c.shown) {
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent[0].event, "update-image");
      EXPECT_EQ(sent[0].target, "Results");  // no other page draws it
      ASSERT_TRUE(sent[0].payload.is_string());
      const std::string url = sent[0].payload.get<std::string>();
      ASSERT_TRUE(url.starts_with("data:image/png;base64,"));
      const auto png = base64_decode(std::string_view(url).substr(22));
      ASSERT_TRUE(png);
      const auto decoded = decode_png(*png);
      ASSERT_TRUE(decoded);
      EXPECT_TRUE(*decoded == frame);
      // With the image taken off the front, the remaining events are the same whether it is shown
      // or not.
      sent.erase(sent.begin());
    }
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& event : sent) {
      EXPECT_FALSE(event.target) << event.event;  // every page
      EXPECT_TRUE(event.level) << event.event;    // a page that has this very value is spared it
    }
    EXPECT_EQ(sent[0].event, "update-translation-groups");
    // Byte for byte the groups' own JSON form: members in their declared order.
    EXPECT_EQ(sent[0].payload_text, core::translation_groups::serialize_translation_groups(c.groups));
    EXPECT_EQ(sent[1].event, "pipeline-error");
    EXPECT_TRUE(sent[1].payload.is_null());
  }
  // The image was hidden in the last case, so index 0 is the groups event. No groups must arrive
  // as an empty array, not as null.
  EXPECT_EQ(app.emitted()[0].payload.dump(), "[]");
}

TEST(ResultsEmitter, AnImageKeptForThePixelsIsEncodedOnce) {
  HeadlessApp app(windows({"Results"}));
  ResultsEmitter emitter(app);
  const CapturedFrame frame = test_frame(12, 7);

  // An empty slot is filled with the frame's data URL, which the results page gets.
  const auto kept = std::make_shared<core::pipeline::FrameImage>();
  ASSERT_TRUE(emitter.emit_results(frame, {}, {kept, true}));
  // Must stop the test when it fails, since the next line dereferences the pointer.
  ASSERT_NE(kept->made(), nullptr);
  EXPECT_EQ(*kept->made(), *png_data_url(frame));
  EXPECT_EQ(app.emitted()[0].payload.get<std::string>(), *kept->made());

  // A slot made already is sent as it is: the frame is not encoded again.
  const auto made = std::make_shared<core::pipeline::FrameImage>();
  // This text is not what the frame encodes to, so finding it in the event proves that the slot
  // was used.
  ASSERT_TRUE(made->get_or_make([] { return core::AppResult<std::string>("data:image/png;base64,S0VQVA=="); }));
  app.clear_calls();
  ASSERT_TRUE(emitter.emit_results(frame, {}, {made, true}));
  EXPECT_EQ(app.emitted()[0].payload.get<std::string>(), "data:image/png;base64,S0VQVA==");
}

TEST(ResultsEmitter, APageThatStartsToDrawTheImageGetsTheLastOneOnce) {
  HeadlessApp app(windows({"Scanner", "Results"}));
  ResultsEmitter emitter(app);
  // The sizes differ, so the two data URLs do too and the sent images can be told apart.
  const CapturedFrame on = test_frame(8, 8), off = test_frame(9, 8);
  const auto kept_on = std::make_shared<core::pipeline::FrameImage>();
  const auto kept_off = std::make_shared<core::pipeline::FrameImage>();
  // The image payloads sent so far, each with its page.
  const auto images = [&app] {
    // The record is not cleared in this test, so the list is cumulative. An image sent without a
    // target would show up as "every page" and fail the comparisons.
    std::vector<std::string> out;
    for (const auto& e : app.emitted())
      if (e.event == "update-image") out.push_back(e.target.value_or("every page") + " " + e.payload.get<std::string>());
    return out;
  };

  emitter.show_image(true);  // no result yet: nothing to send
  emitter.show_image(false);
  // Hidden, so nothing is sent, but the emitter keeps the result for the show_image call below.
  ASSERT_TRUE(emitter.emit_results(on, {}, {kept_on, false}));
  EXPECT_TRUE(images().empty());
  emitter.show_image(true);
  const std::string on_sent = "Results " + *png_data_url(on);
  EXPECT_EQ(images(), std::vector<std::string>{on_sent});
  // It has it: neither showing again nor hiding and showing sends it again.
  emitter.show_image(true);
  emitter.show_image(false);
  emitter.show_image(true);
  EXPECT_EQ(images(), std::vector<std::string>{on_sent});

  // A blinking cursor: the pixels flip, every changed frame is a new result and its image is sent.
  const std::string off_sent = "Results " + *png_data_url(off);
  // Only the last image sent counts as known to the page: going off, on, off sends three more,
  // although the first one had been sent before.
  ASSERT_TRUE(emitter.emit_results(off, {}, {kept_off, true}));
  ASSERT_TRUE(emitter.emit_results(on, {}, {kept_on, true}));
  ASSERT_TRUE(emitter.emit_results(off, {}, {kept_off, true}));
  EXPECT_EQ(images(), (std::vector<std::string>{on_sent, off_sent, on_sent, off_sent}));
  // The same pixels again (a run after its result was forgotten): the page has that very image.
  ASSERT_TRUE(emitter.emit_results(off, {}, {kept_off, true}));
  EXPECT_EQ(images().size(), 4u);
}

TEST(ResultsEmitter, RunningAndErrorEventsCarryTheirJsonValues) {
  HeadlessApp app(windows({"Results"}));
  ResultsEmitter emitter(app);
  emitter.emit_pipeline_running(true);
  emitter.emit_pipeline_error("401 Unauthorized");
  emitter.emit_pipeline_running(false);
  const auto sent = app.emitted();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].event, "pipeline-running");
  EXPECT_EQ(sent[0].payload, nlohmann::json(true));
  EXPECT_EQ(sent[1].event, "pipeline-error");
  EXPECT_EQ(sent[1].payload.dump(), "\"401 Unauthorized\"");
  EXPECT_EQ(sent[2].payload, nlohmann::json(false));

  // A failing shell is swallowed.
  app.fail("emit", platform::Error{"gone"});
  emitter.emit_pipeline_running(false);
  emitter.emit_pipeline_error("x");
}

TEST(ResultsEmitter, FailuresStopAtTheirStep) {
  const CapturedFrame frame = test_frame(4, 4);
  {
    HeadlessApp app(windows({"Scanner"}));
    ResultsEmitter emitter(app);
    // The missing window is noticed before anything is sent, so the groups do not go out either.
    const auto sent = emitter.emit_results(frame, {});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "window 'Results' not found");
    EXPECT_TRUE(app.emitted().empty());
  }
  {
    HeadlessApp app(windows({"Results"}));
    ResultsEmitter emitter(app);
    // A 5x5 frame needs 100 bytes and has 3. The error appears with the third argument left out,
    // so that default still encodes the image.
    const auto sent = emitter.emit_results(CapturedFrame{{1, 2, 3}, 5, 5}, {});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "converting captured image to base64");
    EXPECT_TRUE(app.emitted().empty());
  }
  {
    HeadlessApp app(windows({"Results"}));
    ResultsEmitter emitter(app);
    // Both ways of sending fail, so the single recorded call shows that emit_results stopped at
    // the first error.
    app.fail("emit_to", platform::Error{"web view gone"});
    app.fail("emit", platform::Error{"web view gone"});
    const auto sent = emitter.emit_results(frame, {}, {nullptr, true});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().chain(), (std::vector<std::string>{"web view gone", "emitting update-image event"}));
    EXPECT_EQ(app.calls().size(), 1u);  // only the image was attempted
  }
  {
    HeadlessApp app(windows({"Results"}));
    ResultsEmitter emitter(app);
    app.fail("emit", platform::Error{"web view gone"});
    // With the image hidden the groups are the first step; their failure also keeps the null
    // pipeline-error from being sent.
    const auto sent = emitter.emit_results(frame, {}, {nullptr, false});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().chain(),
              (std::vector<std::string>{"web view gone", "emitting update-translation-groups event"}));
    EXPECT_EQ(app.calls().size(), 1u);  // only the groups were attempted
  }
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::app_manager
