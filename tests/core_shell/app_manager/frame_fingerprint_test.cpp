/*
 * Pins the fingerprint to an exact byte layout by computing it a second, simpler way and comparing
 * the results. Generated frames go through both frame_fingerprint and reference(), so a change to
 * the layout has to be made in both. Further tests change one input at a time and tie the pixel
 * digest to the one the pipeline cache uses.
 */
#include "core_shell/app_manager/frame_fingerprint.hpp"

#include <blake3.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/pipeline/cache.hpp"

namespace ulmaren_lib::core_shell::app_manager {
namespace {

using core::CapturedFrame;

// The digest written out byte by byte with one plain sequential hasher.
Fingerprint reference(const CapturedFrame& frame, const std::vector<std::string>& fields, bool subtitle) {
  std::vector<std::uint8_t> bytes;
  // Width then height, each as four bytes with the lowest first: 640 becomes 80 02 00 00 in hex.
  for (const std::uint32_t v : {frame.width, frame.height})
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
  bytes.insert(bytes.end(), frame.rgba.begin(), frame.rgba.end());
  for (const std::string& field : fields) {
    // The zero byte comes before each field, so an empty field still adds one byte.
    bytes.push_back(0);
    bytes.insert(bytes.end(), field.begin(), field.end());
  }
  bytes.push_back(0);
  bytes.push_back(subtitle ? 1 : 0);
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  Fingerprint out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

// Repeatable pseudo-random pixels from a seed. The top byte of the state is used because the low
// byte of such a generator repeats after 256 steps; the unsigned arithmetic wraps by design.
CapturedFrame frame_of(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  CapturedFrame frame{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
  std::uint32_t v = seed;
  for (auto& byte : frame.rgba) byte = static_cast<std::uint8_t>((v = v * 1664525u + 1013904223u) >> 24);
  return frame;
}

TEST(FrameFingerprint, IsTheBlake3OfTheDocumentedBytes) {
  // Sizes around BLAKE3's 1 KiB chunks and well above the size at which hashing goes parallel.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{0, 0}, {1, 1}, {16, 16}, {17, 15}, {640, 480}, {1920, 1080}};
  for (const auto& [width, height] : sizes) {
    // 16x16 gives 1024 pixel bytes and 17x15 gives 1020; the eight size bytes take both just past
    // one chunk.
    const CapturedFrame frame = frame_of(width, height, 7);
    EXPECT_EQ(frame_fingerprint(frame, "en", "general", "openai", "", false),
              reference(frame, {"en", "general", "openai", ""}, false))
        << width << "x" << height;
    EXPECT_EQ(frame_fingerprint(frame, "de", "ja", "deepl", "games", true),
              reference(frame, {"de", "ja", "deepl", "games"}, true))
        << width << "x" << height;
  }
}

TEST(FrameFingerprint, EveryPartCounts) {
  const CapturedFrame frame = frame_of(32, 8, 1);
  const Fingerprint base = frame_fingerprint(frame, "en", "general", "openai", "ctx", false);
  CapturedFrame one_pixel = frame;
  // Flips a single bit, in the first channel of pixel 125 (500 / 4).
  one_pixel.rgba[500] ^= 1;
  // 16x16 has the same 256 pixels as 32x8, so the buffer stays valid and only the size bytes
  // differ.
  CapturedFrame reshaped = frame;
  reshaped.width = 16;
  reshaped.height = 16;
  const Fingerprint changed[] = {
      frame_fingerprint(one_pixel, "en", "general", "openai", "ctx", false),
      frame_fingerprint(reshaped, "en", "general", "openai", "ctx", false),
      frame_fingerprint(frame, "de", "general", "openai", "ctx", false),
      frame_fingerprint(frame, "en", "ja", "openai", "ctx", false),
      frame_fingerprint(frame, "en", "general", "deepl", "ctx", false),
      frame_fingerprint(frame, "en", "general", "openai", "", false),
      frame_fingerprint(frame, "en", "general", "openai", "ctx", true),
      // The separators keep a text from moving between fields.
      frame_fingerprint(frame, "engeneral", "", "openai", "ctx", false),
  };
  // Each variant is compared with the base only, not with the other variants.
  for (const Fingerprint& other : changed) EXPECT_NE(other, base);
  EXPECT_EQ(frame_fingerprint(frame, "en", "general", "openai", "ctx", false), base);
}

// Both digests must agree, or a lookup by one would miss what was stored under the other. Only the
// frame goes in, so texts and subtitle mode cannot affect it.
TEST(FrameFingerprint, PixelsDigestIsTheResultCachesFrameDigest) {
  for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{0, 0}, {3, 5}, {640, 480}}) {
    const CapturedFrame frame = frame_of(width, height, 3);
    EXPECT_EQ(PixelsHash(frame).pixels_digest(), core::pipeline::frame_digest(frame)) << width << "x" << height;
  }
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::app_manager
