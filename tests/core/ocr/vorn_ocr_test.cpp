/*
 * Tests the step between a captured frame and an OCR engine: choosing models by language, shaping
 * the engine settings, caching engines, converting pixels and turning regions into boxes. No real
 * model is loaded. FakeFactory hands OcrEngineMap a build function that records each configuration
 * and returns a FakeEngine with a canned answer, so a call to recognize_text can be judged by its
 * result, the builds asked for and the images the engine received. Captured log events show when a
 * build was announced.
 */
#include "core/ocr/vorn_ocr.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>

#include "base/log.hpp"

namespace {

namespace ocr = ulmaren_lib::core::ocr::vorn_ocr;
using ocr::DetLimitType;
using ocr::OcrBox;
using ocr::OcrEngineConfig;
using ocr::OcrEngineMap;
using ocr::OcrPoint;
using ocr::OcrRegion;
using ulmaren_lib::core::AppError;
using ulmaren_lib::core::AppResult;
using ulmaren_lib::core::CapturedFrame;

// Matched against the logged message as a whole, so it has to change together with the text in the
// adapter.
constexpr std::string_view kBuildEvent = "Building OCR engine (no cached engine for this key yet)";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Answers every image with the same regions (or error) and remembers the images it saw.
class FakeEngine final : public ocr::OcrEngine {
 public:
  explicit FakeEngine(AppResult<std::vector<OcrRegion>> answer) : answer_(std::move(answer)) {}
  AppResult<std::vector<OcrRegion>> predict(base::RgbImage image) const override {
    const std::scoped_lock lock(mutex_);
    // predict is const in the interface, which is why the record and its mutex are mutable.
    images_.push_back(std::move(image));
    return answer_;
  }
  std::vector<base::RgbImage> images() const {
    const std::scoped_lock lock(mutex_);
    // Returns a copy made under the lock, so a test can look at it while other calls go on.
    return images_;
  }
  // The counter is atomic because a release may come from another thread than the one that reads
  // it.
  void release_working_memory() const override { ++releases_; }
  int releases() const { return releases_; }

 private:
  AppResult<std::vector<OcrRegion>> answer_;
  mutable std::mutex mutex_;
  mutable std::vector<base::RgbImage> images_;
  mutable std::atomic<int> releases_{0};
};

// Records every build request; fails the next `failures` builds with `failure_text`.
struct FakeFactory {
  std::mutex mutex;
  std::vector<OcrEngineConfig> builds;
  std::vector<std::shared_ptr<FakeEngine>> engines;
  int failures = 0;
  std::string failure_text;
  AppResult<std::vector<OcrRegion>> answer = std::vector<OcrRegion>{};

  ocr::OcrEngineFactory factory() {
    // The function keeps a pointer to this object, so the FakeFactory has to outlive every map
    // built from it.
    return [this](const OcrEngineConfig& config) -> AppResult<ocr::SharedOcrEngine> {
      const std::scoped_lock lock(mutex);
      // Recorded before the failure check, so failed attempts count as builds too. engines grows
      // on success alone; its indexes match those of builds only while nothing has failed.
      builds.push_back(config);
      if (failures > 0) {
        --failures;
        return std::unexpected(AppError(failure_text));
      }
      // The engine copies the answer now; a test has to set it before the first call that builds.
      engines.push_back(std::make_shared<FakeEngine>(answer));
      return engines.back();
    };
  }
};

CapturedFrame frame_of(std::uint32_t width, std::uint32_t height) {
  // Four bytes per pixel. Widening the first factor makes the product 64-bit on the usual
  // platforms instead of wrapping at 32 bits.
  return CapturedFrame{std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x80), width, height};
}

const std::filesystem::path kModels = "/models";

std::string in_models(std::string_view file) { return (kModels / file).string(); }

TEST(OcrModelSet, ChosenByExactLanguageCode) {
  struct Case {
    std::string_view language;
    const ocr::ModelSet& set;
  };
  // Codes are compared letter for letter: zh-CN picks the Chinese set, zh-cn and zh-HK fall back
  // to the default one.
  const Case cases[] = {
      {"general", ocr::kLatinModels}, {"en", ocr::kLatinModels},      {"fr", ocr::kLatinModels},
      {"ceb", ocr::kLatinModels},     {"fil", ocr::kLatinModels},     {"latin", ocr::kLatinModels},
      {"zh", ocr::kChineseModels},    {"zh-CN", ocr::kChineseModels}, {"zh-TW", ocr::kChineseModels},
      {"chinese", ocr::kChineseModels},
      // Anything else, including case and regional variants, near misses and the empty text.
      {"de", ocr::kDefaultModels},    {"ja", ocr::kDefaultModels},    {"ko", ocr::kDefaultModels},
      {"", ocr::kDefaultModels},      {"EN", ocr::kDefaultModels},    {"en-US", ocr::kDefaultModels},
      {" en", ocr::kDefaultModels},   {"zh-cn", ocr::kDefaultModels}, {"zh-HK", ocr::kDefaultModels},
      {"Chinese", ocr::kDefaultModels}, {"General", ocr::kDefaultModels}, {"ru", ocr::kDefaultModels},
  };
  for (const Case& c : cases) EXPECT_EQ(ocr::model_set_for_language(c.language), c.set) << '"' << c.language << '"';

  const std::string_view latin_two_letter[] = {
      "af", "sq", "az", "eu", "bs", "ca", "hr", "cs", "da", "nl", "en", "eo", "et", "fi", "fr", "gl", "ht", "ha",
      "hu", "is", "ig", "id", "ga", "it", "jv", "la", "lv", "lt", "lb", "mg", "ms", "mt", "mi", "no", "pl", "pt",
      "ro", "sm", "sn", "sk", "sl", "so", "es", "su", "sw", "sv", "tr", "tk", "uz", "vi", "cy", "xh", "yo", "zu"};
  // Guards the table itself: a code lost while editing the list would otherwise go unnoticed.
  EXPECT_EQ(std::size(latin_two_letter), 54U);
  for (const std::string_view code : latin_two_letter) {
    EXPECT_EQ(ocr::model_set_for_language(code), ocr::kLatinModels) << code;
  }
}

// The Latin detection file is spelled ppocrv5 without the hyphen the other two sets have. The
// names must match the installed files exactly, so the spelling is pinned here.
TEST(OcrModelSet, FileNames) {
  EXPECT_EQ(ocr::kChineseModels,
            (ocr::ModelSet{"pp-ocrv5_mobile_det.onnx", "ch_repsvtr_rec.onnx", "ppocrv5_dict.txt"}));
  EXPECT_EQ(ocr::kLatinModels,
            (ocr::ModelSet{"ppocrv5_mobile_det.onnx", "latin_ppocrv5_mobile_rec.onnx", "ppocrv5_latin_dict.txt"}));
  EXPECT_EQ(ocr::kDefaultModels,
            (ocr::ModelSet{"pp-ocrv5_mobile_det.onnx", "pp-ocrv5_mobile_rec.onnx", "ppocrv5_dict.txt"}));
}

TEST(OcrWideFrame, StrictlyMoreThanSixTimesAsWideAsHigh) {
  struct Case {
    std::uint32_t width, height;
    bool wide;
  };
  // 1200 is exactly 6 * 200 and not wide, 1201 is. Height 0 needs care: 5000 > 6 * 0 would hold,
  // yet the answer must be no. The largest width guards against a product or cast that wraps.
  const Case cases[] = {
      {1200, 200, false}, {1201, 200, true}, {6, 1, false}, {7, 1, true},  {0, 0, false},
      {5000, 0, false},   {0, 10, false},    {10, 10, false}, {4294967295U, 1, true},
  };
  for (const Case& c : cases) EXPECT_EQ(ocr::is_wide_frame(c.width, c.height), c.wide) << c.width << 'x' << c.height;
}

TEST(OcrAdapter, DetectionSettingsFollowFrameShape) {
  struct Case {
    std::uint32_t width, height;
    DetLimitType limit_type;
    std::uint32_t limit_side_len, max_side_limit;
  };
  const Case cases[] = {
      {1200, 200, DetLimitType::EngineDefault, 1600, 6000},
      {1201, 200, DetLimitType::Min, 64, 8000},
  };
  for (const Case& c : cases) {
    // A fresh factory and map for each shape, so the build looked at belongs to this case and not
    // to a cached engine.
    FakeFactory fake;
    OcrEngineMap engines(fake.factory());
    ASSERT_TRUE(ocr::recognize_text(frame_of(c.width, c.height), "en", kModels, engines));
    ASSERT_EQ(fake.builds.size(), 1U);
    // All six settings are compared at once: the three paths joined to the model folder, then the
    // limits that depend on the shape.
    const OcrEngineConfig expected{in_models("ppocrv5_mobile_det.onnx"), in_models("latin_ppocrv5_mobile_rec.onnx"),
                                   in_models("ppocrv5_latin_dict.txt"), c.limit_type, c.limit_side_len,
                                   c.max_side_limit};
    EXPECT_EQ(fake.builds[0], expected) << c.width << 'x' << c.height;
  }
}

TEST(OcrAdapter, EnginesAreBuiltOncePerModelSetAndShape) {
  FakeFactory fake;
  OcrEngineMap engines(fake.factory());
  // The capture takes in debug events of this one target; the build message is logged at that
  // level.
  base::log::ScopedCapture log("ulmaren_lib::core::ocr::vorn_ocr=debug");

  ASSERT_TRUE(ocr::recognize_text(frame_of(1201, 200), "en", kModels, engines));  // wide
  ASSERT_TRUE(ocr::recognize_text(frame_of(1200, 200), "en", kModels, engines));  // not wide
  // Same language, but the two shapes need different detection limits, so each gets its own
  // engine.
  EXPECT_EQ(fake.builds.size(), 2U);
  EXPECT_EQ(log.with_message(kBuildEvent).size(), 2U);

  // Either shape again, and another language of the same set: nothing built, nothing logged.
  log.clear();
  ASSERT_TRUE(ocr::recognize_text(frame_of(1201, 200), "en", kModels, engines));
  ASSERT_TRUE(ocr::recognize_text(frame_of(30, 20), "fr", kModels, engines));
  ASSERT_TRUE(ocr::recognize_text(frame_of(30, 20), "general", kModels, engines));
  EXPECT_EQ(fake.builds.size(), 2U);
  EXPECT_TRUE(log.with_message(kBuildEvent).empty());
  // Index 1 is the second build, the one for 1200x200. Its three images are that frame and the two
  // 30x20 ones; the wide frame went to index 0.
  EXPECT_EQ(fake.engines[1]->images().size(), 3U);  // the non-wide Latin engine served all three

  // The Chinese and Default sets share a detection model but not an engine.
  ASSERT_TRUE(ocr::recognize_text(frame_of(30, 20), "de", kModels, engines));
  // German builds the third engine and Chinese the fourth. Japanese maps to the same set as German
  // and reuses it, which is why three calls add just two builds.
  ASSERT_TRUE(ocr::recognize_text(frame_of(30, 20), "zh", kModels, engines));
  ASSERT_TRUE(ocr::recognize_text(frame_of(30, 20), "ja", kModels, engines));
  EXPECT_EQ(fake.builds.size(), 4U);
  EXPECT_EQ(engines.size(), 4U);
  EXPECT_EQ(fake.builds[2].rec_path, in_models("pp-ocrv5_mobile_rec.onnx"));
  EXPECT_EQ(fake.builds[3].rec_path, in_models("ch_repsvtr_rec.onnx"));
}

TEST(OcrAdapter, FailedBuildReturnsEngineTextAndIsRetried) {
  FakeFactory fake;
  fake.failures = 1;
  // The text is made up; what counts is that it comes back unchanged.
  fake.failure_text = "model load failed for '/models/latin_ppocrv5_mobile_rec.onnx': No such file";
  OcrEngineMap engines(fake.factory());
  const base::log::ScopedCapture log("ulmaren_lib::core::ocr::vorn_ocr=debug");

  const auto failed = ocr::recognize_text(frame_of(40, 20), "en", kModels, engines);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), fake.failure_text);
  EXPECT_EQ(failed.error().chain().size(), 1U);  // no context added
  // A failure leaves nothing in the map. If it were cached, the second call could not succeed once
  // the cause is gone.
  EXPECT_EQ(engines.size(), 0U);

  EXPECT_TRUE(ocr::recognize_text(frame_of(40, 20), "en", kModels, engines));
  EXPECT_EQ(fake.builds.size(), 2U);
  // The event announces an attempt, not a success, so the failed build has logged one as well.
  EXPECT_EQ(log.with_message(kBuildEvent).size(), 2U);
  EXPECT_EQ(engines.size(), 1U);
}

TEST(OcrAdapter, DebugEventNamesPathsAndWhetherTheyExist) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "vorn_ocr_debug_event";
  std::filesystem::create_directories(dir);
  // The temporary stream is closed at the end of the statement, so the file exists before the
  // first call. It is the only one of the three created, which gives one true and two false flags
  // below.
  std::ofstream(dir / "ppocrv5_mobile_det.onnx") << "x";

  FakeFactory fake;
  OcrEngineMap engines(fake.factory());
  {
    const base::log::ScopedCapture log("ulmaren_lib::core::ocr::vorn_ocr=debug");
    // The fake never opens the files, so the missing ones do not stop the build.
    ASSERT_TRUE(ocr::recognize_text(frame_of(4, 4), "en", dir, engines));
    const auto events = log.with_message(kBuildEvent);
    ASSERT_EQ(events.size(), 1U);
    const auto& event = events[0];
    EXPECT_EQ(event.level, base::log::Level::Debug);
    EXPECT_EQ(event.target, "ulmaren_lib::core::ocr::vorn_ocr");
    const std::pair<std::string, std::string> expected[] = {
        {"det", (dir / "ppocrv5_mobile_det.onnx").string()},
        {"rec", (dir / "latin_ppocrv5_mobile_rec.onnx").string()},
        {"dict", (dir / "ppocrv5_latin_dict.txt").string()},
        {"det_exists", "true"},
        {"rec_exists", "false"},
        {"dict_exists", "false"},
    };
    for (const auto& [name, value] : expected) {
      const std::string* actual = event.field_value(name);
      // ASSERT, because a missing field comes back as a null pointer and the next line
      // dereferences it.
      ASSERT_NE(actual, nullptr) << name;
      EXPECT_EQ(*actual, value) << name;
    }
  }
  {
    // Without DEBUG for the target the build still happens, silently.
    const base::log::ScopedCapture log("ulmaren_lib::core::ocr::vorn_ocr=info");
    // Another language is used so that the key is new; with the cached engine there would be no
    // build, and the silence would prove nothing.
    ASSERT_TRUE(ocr::recognize_text(frame_of(4, 4), "de", dir, engines));
    EXPECT_EQ(fake.builds.size(), 2U);
    EXPECT_TRUE(log.events().empty());
  }
  std::filesystem::remove_all(dir);
}

TEST(OcrAdapter, PathsThatAreNotUtf8BecomeReplacementCharacters) {
  struct Case {
    std::string dir;
    std::string text;
  };
  // The replacement character is EF BF BD in UTF-8. Some literals are split in two because a hex
  // escape swallows any hex digits that follow: written in one piece, \xFF and the letter d would
  // form a single escape.
  const Case cases[] = {
      {"/m\xFF" "d\xC3\xA9", "/m\xEF\xBF\xBD" "d\xC3\xA9"},
      // A truncated sequence is one replacement character; the byte that breaks it starts anew.
      {"/a\xE4\xB8" "b", "/a\xEF\xBF\xBD" "b"},
      {"/a\xE4\xB8\xE4\xB8\xAD", "/a\xEF\xBF\xBD\xE4\xB8\xAD"},
      // Overlong forms and surrogates are not UTF-8.
      {"/\xC0\xAF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/\xED\xA0\x80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/\xF0\x9F\x98\x80", "/\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    FakeFactory fake;
    OcrEngineMap engines(fake.factory());
    ASSERT_TRUE(ocr::recognize_text(frame_of(4, 4), "de", std::filesystem::path(c.dir), engines));
    ASSERT_EQ(fake.builds.size(), 1U);
    // The valid parts of the folder name must survive around the replaced bytes, and the file name
    // is joined on unchanged.
    EXPECT_EQ(fake.builds[0].det_path, c.text + "/pp-ocrv5_mobile_det.onnx") << c.dir;
  }
}

TEST(OcrBoxFromRegion, FloorOfMinimumCeilingOfExtentSaturated) {
  struct Case {
    const char* name;
    std::vector<OcrPoint> points;
    OcrBox box;
  };
  // The extent is taken from the unrounded coordinates, then rounded up. In the first case x is
  // floor(10.2) = 10 and the width is ceil(50.7 - 10.2) = ceil(40.5) = 41; y is 5 and the height
  // ceil(14.2) = 15. Values outside the 32-bit range clamp: a left edge of 3e9 becomes the
  // maximum, while the width 3.5e9 - 3e9 still fits as 500000000.
  const Case cases[] = {
      {"example", {{10.2F, 5.9F}, {50.7F, 5.9F}, {50.7F, 20.1F}, {10.2F, 20.1F}}, {"t", 10, 5, 41, 15}},
      {"whole numbers", {{0, 0}, {8, 0}, {8, 4}, {0, 4}}, {"t", 0, 0, 8, 4}},
      {"negative floors down", {{-0.5F, -2.25F}, {3.0F, 1.0F}}, {"t", -1, -3, 4, 4}},
      {"single point", {{7.5F, 2.5F}}, {"t", 7, 2, 0, 0}},
      {"NaN coordinates ignored", {{kNaN, 4}, {2.5F, kNaN}, {6, 9}}, {"t", 2, 4, 4, 5}},
      {"all NaN", {{kNaN, kNaN}}, {"t", kMax, kMax, kMin, kMin}},
      {"beyond 2^31", {{3e9F, -3e9F}, {3.5e9F, 0}}, {"t", kMax, kMin, 500000000, kMax}},
      {"infinite", {{-kInf, 0}, {kInf, 1}}, {"t", kMin, 0, kMax, 1}},
      {"at -2^31", {{-2147483648.0F, 0}}, {"t", kMin, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto box = ocr::box_from_region(OcrRegion{c.points, "t"});
    // ASSERT comes first because the next line dereferences the optional.
    ASSERT_TRUE(box) << c.name;
    EXPECT_EQ(*box, c.box) << c.name;
  }
}

TEST(OcrBoxFromRegion, RegionsWithoutTextOrPointsYieldNoBox) {
  EXPECT_FALSE(ocr::box_from_region(OcrRegion{{}, "text"}));
  EXPECT_FALSE(ocr::box_from_region(OcrRegion{{{1, 1}, {2, 2}}, std::nullopt}));
  // Empty text is still text and yields a box; only an absent text or an empty point list drops
  // the region.
  EXPECT_EQ(ocr::box_from_region(OcrRegion{{{1, 1}, {2, 2}}, ""}), (OcrBox{"", 1, 1, 1, 1}));
}

TEST(OcrAdapter, ReturnsBoxesInEngineOrderFromRgbPixels) {
  FakeFactory fake;
  // The second and third regions must vanish, the others keep their places. The last one lies at
  // the top left, so sorting by position would show up as a changed order.
  fake.answer = std::vector<OcrRegion>{
      {{{10.2F, 5.9F}, {50.7F, 5.9F}, {50.7F, 20.1F}, {10.2F, 20.1F}}, "Hi"},
      {{}, "no points"},
      {{{0, 0}, {1, 1}}, std::nullopt},
      {{{1, 30}, {4, 31}}, ""},
      {{{0, 0}, {2, 2}}, "first-looking"},
  };
  OcrEngineMap engines(fake.factory());

  // A 2x2 frame with distinct channel values and four bytes more than it needs.
  CapturedFrame frame{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 99, 99, 99, 99}, 2, 2};
  const auto boxes = ocr::recognize_text(frame, "en", kModels, engines);
  ASSERT_TRUE(boxes) << boxes.error().message();
  const std::vector<OcrBox> expected = {{"Hi", 10, 5, 41, 15}, {"", 1, 30, 3, 1}, {"first-looking", 0, 0, 2, 2}};
  EXPECT_EQ(*boxes, expected);

  const auto images = fake.engines.at(0)->images();
  ASSERT_EQ(images.size(), 1U);
  EXPECT_EQ(images[0].width(), 2U);
  EXPECT_EQ(images[0].height(), 2U);
  const std::vector<std::uint8_t> rgb(images[0].bytes().begin(), images[0].bytes().end());
  // Each fourth byte (4, 8, 12, 16) is alpha and is dropped; the channel order stays the same, and
  // the surplus 99s are never taken for pixels.
  EXPECT_EQ(rgb, (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15}));
}

// Waits (up to a minute, for a loaded machine) until `done` holds.
template <class Condition>
bool eventually(Condition done) {
  // The steady clock is used because changes to the system time cannot lengthen or cut short the
  // wait.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A run of readings keeps the engine's working memory; it is given back once, after the idle spell
// that follows the last of them, and again after the next reading's.
TEST(OcrAdapter, WorkingMemoryIsGivenBackAfterAnIdleSpell) {
  FakeFactory fake;
  {
    // Ten minutes is far longer than the three readings take, so no release may happen between
    // them. The block then destroys this map before the second one is made.
    OcrEngineMap engines(fake.factory(), std::chrono::minutes(10));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ocr::recognize_text(frame_of(4, 4), "en", kModels, engines));
    EXPECT_EQ(fake.engines.at(0)->releases(), 0);
    EXPECT_EQ(engines.idle_release().releases(), 0U);
  }

  OcrEngineMap engines(fake.factory(), std::chrono::milliseconds(20));
  ASSERT_TRUE(ocr::recognize_text(frame_of(4, 4), "en", kModels, engines));
  // The second map starts empty and builds its own engine through the same factory, hence index 1.
  const std::shared_ptr<FakeEngine> engine = fake.engines.at(1);
  // The release happens in the background, so the test polls for it instead of sleeping for a
  // fixed time.
  ASSERT_TRUE(eventually([&] { return engines.idle_release().releases() == 1; }));
  EXPECT_EQ(engine->releases(), 1);
  // Served by the same cached engine: giving back working memory does not remove the engine from
  // the map, and a new reading starts a new idle spell.
  ASSERT_TRUE(ocr::recognize_text(frame_of(4, 4), "en", kModels, engines));
  ASSERT_TRUE(eventually([&] { return engines.idle_release().releases() == 2; }));
  EXPECT_EQ(engine->releases(), 2);
}

TEST(OcrAdapter, BadFramesFailClearlyWithoutBuildingAnEngine) {
  struct Case {
    const char* name;
    CapturedFrame frame;
    std::string message;
  };
  // The limit is 8192 * 8192 = 67108864 pixels. Exactly that many gets past the size check and
  // fails on the missing bytes instead; one more row, 67117056 pixels, is refused as too large. In
  // the last case the pixel count fits 64 bits but four times that does not, so the size has to be
  // judged before the byte count is formed.
  const Case cases[] = {
      {"width 0", {{}, 0, 10}, "captured frame is empty (0x10)"},
      {"height 0", {std::vector<std::uint8_t>(40), 10, 0}, "captured frame is empty (10x0)"},
      {"one byte short", {std::vector<std::uint8_t>(4 * 3 * 2 - 1), 4, 3}, "captured frame buffer too short: 23 bytes for 4x3 pixels"},
      {"no bytes", {{}, 4, 3}, "captured frame buffer too short: 0 bytes for 4x3 pixels"},
      {"at the size limit", {{}, 8192, 8192}, "captured frame buffer too short: 0 bytes for 8192x8192 pixels"},
      // Refused on its announced size alone: nothing of it is read or copied.
      {"one row over the limit", {{}, 8192, 8193}, "captured frame too large: 8192x8193 pixels (at most 67108864)"},
      {"20000 x 20000", {{}, 20000, 20000}, "captured frame too large: 20000x20000 pixels (at most 67108864)"},
      {"size overflows", {std::vector<std::uint8_t>(16), 4294967295U, 4294967295U},
       "captured frame too large: 4294967295x4294967295 pixels (at most 67108864)"},
  };
  for (const Case& c : cases) {
    FakeFactory fake;
    OcrEngineMap engines(fake.factory());
    const auto result = ocr::recognize_text(c.frame, "en", kModels, engines);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
    // Frames are checked before the engine lookup, so a bad one does not cost a model load.
    EXPECT_TRUE(fake.builds.empty()) << c.name;
  }
}

TEST(OcrAdapter, PredictFailureReturnsEngineText) {
  FakeFactory fake;
  // Set before the first call, as the engine takes its copy of the answer when it is built.
  fake.answer = std::unexpected(AppError("inference failed: bad tensor shape"));
  OcrEngineMap engines(fake.factory());
  const auto result = ocr::recognize_text(frame_of(8, 8), "en", kModels, engines);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "inference failed: bad tensor shape");
  EXPECT_EQ(engines.size(), 1U);  // the engine itself was built and stays
}

TEST(OcrAdapter, ThrowingEngineBecomesAnError) {
  struct Throwing final : ocr::OcrEngine {
    // Engines report errors through their return value, but an exception must not escape
    // recognize_text either; it comes back as an error with a prefix in front of its text.
    AppResult<std::vector<OcrRegion>> predict(base::RgbImage) const override { throw std::runtime_error("boom"); }
  };
  OcrEngineMap engines([](const OcrEngineConfig&) -> AppResult<ocr::SharedOcrEngine> {
    return std::make_shared<Throwing>();
  });
  const auto result = ocr::recognize_text(frame_of(8, 8), "en", kModels, engines);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "OCR engine failed: boom");
}

// Two calls that miss on the same key at once both build (the map's lock is not held while building);
// one insertion replaces the other and each call runs on its own engine.
TEST(OcrAdapter, ConcurrentMissesBuildWithoutHoldingTheMapLock) {
  // These are captured by reference in the build function and used from two threads; this mutex
  // guards the test's own counters and has nothing to do with the map's lock.
  std::mutex mutex;
  std::condition_variable both_building;
  int building = 0;
  std::vector<std::shared_ptr<FakeEngine>> built;
  OcrEngineMap engines([&](const OcrEngineConfig&) -> AppResult<ocr::SharedOcrEngine> {
    // A unique_lock is needed since the wait below releases the mutex, which lets the other
    // builder in to raise the count to 2.
    std::unique_lock lock(mutex);
    ++building;
    both_building.notify_all();
    // Bounded so that a regression (lock held while building) fails instead of hanging.
    both_building.wait_for(lock, std::chrono::seconds(20), [&] { return building == 2; });
    built.push_back(std::make_shared<FakeEngine>(std::vector<OcrRegion>{}));
    return built.back();
  });
  // English and French share the Latin set and the frames have the same shape, so both calls look
  // for the same key.
  std::jthread other([&] { EXPECT_TRUE(ocr::recognize_text(frame_of(8, 8), "en", kModels, engines)); });
  EXPECT_TRUE(ocr::recognize_text(frame_of(8, 8), "fr", kModels, engines));
  // Joined before the checks: after this no other thread touches built or building, and they can
  // be read without the mutex.
  other.join();

  // Had the map kept its lock while building, the second call would have waited, found the first
  // engine and left a single entry here.
  ASSERT_EQ(built.size(), 2U);
  EXPECT_EQ(building, 2);
  EXPECT_EQ(engines.size(), 1U);
  EXPECT_EQ(built[0]->images().size(), 1U);
  EXPECT_EQ(built[1]->images().size(), 1U);
  // The key holds bare file names and the wide flag, here false for 8x8; the model folder is not
  // part of it.
  const auto stored =
      engines.find({"ppocrv5_mobile_det.onnx", "latin_ppocrv5_mobile_rec.onnx", "ppocrv5_latin_dict.txt", false});
  // Which of the two engines stays depends on the order of insertion, so either is accepted.
  EXPECT_TRUE(stored == built[0] || stored == built[1]);
}

}  // namespace
