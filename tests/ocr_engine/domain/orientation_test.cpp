/*
 * Checks the path from an orientation label to a turned page image. A label is read as a decimal
 * number or a known word, matched to one of the valid angles and returned with its score and a
 * confidence flag; the resulting angle then picks how the image is rotated. Most tests walk a
 * table of cases, with SCOPED_TRACE or a log capture tying a failure to its row. Bad input is
 * expected to end in a default angle of 0 or an unchanged image plus one logged warning, not in an
 * error.
 */
#include "ocr_engine/domain/orientation.hpp"

#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "common/test_images.hpp"

namespace {

using base::log::Level;
using base::log::ScopedCapture;
using vorn_ocr::domain::DOC_ORIENTATION_ANGLES;
using vorn_ocr::domain::OrientationResult;
using vorn_ocr::domain::parse_decimal_float;
using vorn_ocr::domain::parse_orientation_angle;
using vorn_ocr::domain::rotate_document_image;
using vorn_ocr::domain::TEXT_LINE_ORIENTATION_ANGLES;

// NaN compares unequal to itself, so results that carry it are checked with std::isnan or by their
// effect instead of sitting in an expected-value table.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The whole text must be a number: an optional sign, at least one digit on either side of an
// optional point, and digits after any exponent sign. Surrounding spaces, a degree sign or a
// decimal comma give no value. Size is not a syntax error, so 1e50 becomes infinity and 1e-50
// becomes zero, while the words inf and nan are refused.
TEST(ParseDecimalFloat, WholeStringGrammar) {
  struct Case {
    const char* text;
    std::optional<float> want;
  };
  const Case cases[] = {
      {"90", 90.0f},
      {"+90", 90.0f},
      {"-0.05", -0.05f},
      {"90.", 90.0f},
      {".5", 0.5f},
      {"1e2", 100.0f},
      {"1E+2", 100.0f},
      {"25e-1", 2.5f},
      {"007", 7.0f},
      {"1e50", kInf},
      {"-1e50", -kInf},
      {"1e-50", 0.0f},
      {"0.000e99999", 0.0f},
      {"1e999999999999999", kInf},
      {"", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {" 90", std::nullopt},
      {"90 ", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1,5", std::nullopt},
      {"--1", std::nullopt},
      {"90\u00b0", std::nullopt},
      {"e5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_decimal_float(c.text), c.want);
  }
  // Negative zero equals positive zero under EXPECT_EQ, so the table could not notice a lost sign.
  // Underflow has to keep it, which std::signbit shows.
  const auto negative_zero = parse_decimal_float("-1e-50");
  ASSERT_TRUE(negative_zero.has_value());
  EXPECT_TRUE(std::signbit(*negative_zero));
}

// Numbers close to a valid angle snap to it: 179.91 is 0.09 away and becomes 180, while 90.11 is
// 0.11 away from 90 and falls back. White space and letter case do not matter, and a degree sign
// or DEG suffix is accepted.
TEST(ParseOrientationAngle, Labels) {
  struct Case {
    const char* label;
    float score;
    // With no threshold a recognised label counts as confident whatever its score. With one, a
    // score equal to the threshold still passes: 0.5 against 0.5 is confident, 0.49 is not.
    std::optional<float> threshold;
    bool text_line;  // valid set: text line [0, 180] instead of document [0, 90, 180, 270]
    // Holds angle, confidence and the confident flag. A score below the threshold keeps its angle
    // and score and just clears the flag, whereas a fallback also resets the score, so 0.9 comes
    // back as 0.
    OrientationResult want;
  };
  const Case cases[] = {
      {" 90 ", 0.7f, std::nullopt, false, {90.0f, 0.7f, true}},
      {"\t180\n", 0.7f, std::nullopt, true, {180.0f, 0.7f, true}},
      {"\u3000270\u00a0", 0.7f, std::nullopt, false, {270.0f, 0.7f, true}},  // Unicode white space
      // Near a valid angle: the valid angle, so the rotation is not lost to truncation.
      {"90.05", 0.8f, std::nullopt, false, {90.0f, 0.8f, true}},
      {"89.95", 0.8f, std::nullopt, false, {90.0f, 0.8f, true}},
      {"-0.05", 0.8f, std::nullopt, false, {0.0f, 0.8f, true}},
      {"179.91", 0.8f, std::nullopt, true, {180.0f, 0.8f, true}},
      {"1.8e2", 0.8f, std::nullopt, true, {180.0f, 0.8f, true}},
      {"Upside_Down", 0.6f, std::nullopt, false, {180.0f, 0.6f, true}},
      {"UPRIGHT", 0.6f, std::nullopt, false, {0.0f, 0.6f, true}},
      {"counterclockwise", 0.6f, std::nullopt, false, {270.0f, 0.6f, true}},
      {"Clockwise", 0.6f, std::nullopt, false, {90.0f, 0.6f, true}},
      {"Inverted", 0.6f, std::nullopt, true, {180.0f, 0.6f, true}},
      {"270\u00b0", 0.6f, std::nullopt, false, {270.0f, 0.6f, true}},
      {" 90DEG ", 0.6f, std::nullopt, false, {90.0f, 0.6f, true}},
      // Confidence boundary.
      {"180", 0.5f, 0.5f, false, {180.0f, 0.5f, true}},
      {"180", 0.49f, 0.5f, false, {180.0f, 0.49f, false}},
      {"180", kInf, 0.5f, false, {180.0f, kInf, true}},
      // Fallbacks.
      {"90", 0.9f, std::nullopt, true, {0.0f, 0.0f, false}},
      {"right", 0.9f, std::nullopt, true, {0.0f, 0.0f, false}},
      {"45", 0.9f, std::nullopt, false, {0.0f, 0.0f, false}},
      {"90.2", 0.9f, std::nullopt, false, {0.0f, 0.0f, false}},
      {"90.11", 0.9f, std::nullopt, false, {0.0f, 0.0f, false}},
      {"", 0.9f, std::nullopt, false, {0.0f, 0.0f, false}},
      {"nan", 0.9f, std::nullopt, false, {0.0f, 0.0f, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The valid set decides the outcome as much as the label does: "90" is a quarter turn for a
    // document but falls back to 0 for a text line.
    const auto valid = c.text_line ? std::span<const float>(TEXT_LINE_ORIENTATION_ANGLES)
                                   : std::span<const float>(DOC_ORIENTATION_ANGLES);
    EXPECT_EQ(parse_orientation_angle(c.label, c.score, c.threshold, valid), c.want);
  }
}

// Comparisons with NaN are false, so a NaN score cannot reach a threshold. Without a threshold
// nothing is compared: the label counts as confident and the NaN is handed through.
TEST(ParseOrientationAngle, NanScore) {
  const auto with_threshold = parse_orientation_angle("0", kNan, 0.5f, DOC_ORIENTATION_ANGLES);
  EXPECT_FALSE(with_threshold.is_confident);
  const auto without = parse_orientation_angle("0", kNan, std::nullopt, DOC_ORIENTATION_ANGLES);
  EXPECT_TRUE(without.is_confident);
  EXPECT_TRUE(std::isnan(without.confidence));
}

// Two warnings are told apart. "Left" is understood as 270 and then refused by the text line set,
// while "45" gets the unknown-label message although it is a number. The label is quoted as it
// came in, with its spaces and capitals.
TEST(ParseOrientationAngle, Warnings) {
  struct Case {
    const char* label;
    bool text_line;
    const char* want;
  };
  const Case cases[] = {
      {"90", true, "Parsed angle 90\u00b0 from label '90' is not in valid set [0.0, 180.0], defaulting to 0\u00b0"},
      {"Left", true,
       "Parsed angle 270\u00b0 from label 'Left' is not in valid set [0.0, 180.0], defaulting to 0\u00b0"},
      {"45", false, "Unknown orientation label: '45', defaulting to 0\u00b0"},
      {"", false, "Unknown orientation label: '', defaulting to 0\u00b0"},
      {" Sideways ", false, "Unknown orientation label: ' Sideways ', defaulting to 0\u00b0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new capture for each case lets the count of one event below belong to this label alone.
    ScopedCapture capture;
    const auto valid = c.text_line ? std::span<const float>(TEXT_LINE_ORIENTATION_ANGLES)
                                   : std::span<const float>(DOC_ORIENTATION_ANGLES);
    (void)parse_orientation_angle(c.label, 0.9f, std::nullopt, valid);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Level::Warn);
    EXPECT_EQ(events[0].target, "vorn_ocr::domain::orientation");
    EXPECT_EQ(events[0].message, c.want);
  }
  // A score of 0.9 under a threshold of 0.95 is an ordinary result, so low confidence must not log
  // a warning.
  ScopedCapture quiet;
  (void)parse_orientation_angle("180", 0.9f, 0.95f, DOC_ORIENTATION_ANGLES);
  EXPECT_TRUE(quiet.events().empty());
}

// A w x h image whose pixel (x, y) holds (x, y, 7).
base::RgbImage coordinate_image(std::uint32_t width, std::uint32_t height) {
  // Since each pixel stores its own coordinates, any output pixel tells which input pixel it came
  // from.
  return test_support::image_from(width, height,
                                  [](std::uint32_t x, std::uint32_t y) { return std::array<std::uint32_t, 3>{x, y, 7u}; });
}

// Positive angles turn clockwise, and the quarter turns swap width and height. Sides of 4 and 2
// make a missing swap visible.
TEST(RotateDocumentImage, QuarterTurns) {
  const std::uint32_t w = 4;
  const std::uint32_t h = 2;
  const base::RgbImage input = coordinate_image(w, h);
  struct Case {
    float angle;
    std::uint32_t out_w, out_h;
    // Where input pixel (x, y) lands.
    std::pair<std::uint32_t, std::uint32_t> (*to)(std::uint32_t x, std::uint32_t y);
  };
  const Case cases[] = {
      {0.0f, w, h,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{x, y};
       }},
      {90.0f, h, w,
       [](std::uint32_t x, std::uint32_t y) {
         // With w = 4 and h = 2, input pixel (3, 1) lands at (0, 3) of the 2 x 4 output.
         return std::pair{h - 1 - y, x};
       }},
      {90.9f, h, w,
       [](std::uint32_t x, std::uint32_t y) {
         // The fraction is cut off, so 90.9 acts as 90; rounding would make it 91.
         return std::pair{h - 1 - y, x};
       }},
      {180.0f, w, h,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{w - 1 - x, h - 1 - y};
       }},
      {270.0f, h, w,
       [](std::uint32_t x, std::uint32_t y) {
         // The input's top-left pixel (0, 0) lands at (0, 3), the bottom-left corner.
         return std::pair{y, w - 1 - x};
       }},
      {-0.5f, w, h,
       [](std::uint32_t x, std::uint32_t y) {
         // Cutting toward zero turns -0.5 into 0, so the image stays as it is; rounding down would
         // give -1.
         return std::pair{x, y};
       }},
      {kNan, w, h,
       [](std::uint32_t x, std::uint32_t y) {
         // NaN has no integer value and is expected to leave the image unturned.
         return std::pair{x, y};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    const base::RgbImage out = rotate_document_image(input, c.angle);
    // The size is asserted before the loops, because a wrong size would send the pixel reads below
    // outside the image.
    ASSERT_EQ(out.width(), c.out_w);
    ASSERT_EQ(out.height(), c.out_h);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const auto [ox, oy] = c.to(x, y);
        EXPECT_EQ(out.pixel(ox, oy)[0], x);
        EXPECT_EQ(out.pixel(ox, oy)[1], y);
      }
    }
  }
  // By 90: the output's top-right pixel is the input's top-left pixel.
  const base::RgbImage turned = rotate_document_image(input, 90.0f);
  EXPECT_EQ(turned.pixel(1, 0)[0], 0);
  EXPECT_EQ(turned.pixel(1, 0)[1], 0);
}

// Angles are not wrapped, so -90 is not taken as 270. The message shows one decimal: 45.25 lies
// exactly halfway and prints as 45.2, and 1e20f prints the exact value of the nearest float.
TEST(RotateDocumentImage, UnsupportedAngleKeepsImage) {
  const base::RgbImage input = coordinate_image(4, 2);
  struct Case {
    float angle;
    const char* want;
  };
  const Case cases[] = {
      {-90.0f, "Unsupported document rotation angle: -90.0\u00b0, using original image"},
      {45.25f, "Unsupported document rotation angle: 45.2\u00b0, using original image"},
      {1e20f, "Unsupported document rotation angle: 100000002004087734272.0\u00b0, using original image"},
  };
  for (const Case& c : cases) {
    ScopedCapture capture;
    EXPECT_EQ(rotate_document_image(input, c.angle), input);
    EXPECT_EQ(capture.count(Level::Warn, c.want), 1u);
  }
  // Angle 0 also returns the input unchanged, but as a supported angle it must do so without a
  // warning.
  ScopedCapture quiet;
  EXPECT_EQ(rotate_document_image(input, 0.0f), input);
  EXPECT_TRUE(quiet.events().empty());
}

}  // namespace
