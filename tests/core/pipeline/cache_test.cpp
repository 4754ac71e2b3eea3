/*
 * Pins down how translated groups are stored and found again by frame content and settings key,
 * and how each distinct frame shares one lazily made image. The digest tests fix the hash input
 * first, since the cache tests look up images by that digest. Those tests build frames and groups
 * with the helpers below, insert them, then read them back. Where age matters, the cache gets a
 * hand-moved clock, so expiry and eviction follow exact seconds without sleeping.
 */
#include "core/pipeline/cache.hpp"

#include <blake3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace {

using ulmaren_lib::core::CapturedFrame;
using ulmaren_lib::core::translation_groups::TranslationGroup;
using ulmaren_lib::core::pipeline::frame_digest;
using ulmaren_lib::core::pipeline::FrameDigest;
using ulmaren_lib::core::pipeline::PipelineCache;
using namespace std::chrono_literals;

// Five fields joined by "::", the fourth of them empty, hence the four colons in a row. The tests
// that need a different key change one field of this one.
constexpr const char* kKey = "en::general::openai::::false";

// Fills width * height * 4 bytes with a pattern that wraps at 256: with seed 0, byte 37 is 259 -
// 256 = 3. The same arguments give the same pixels, while another seed shifts every byte, so
// frames of one size but different seeds have different digests.
CapturedFrame make_frame(std::uint32_t width, std::uint32_t height, std::uint8_t seed = 0) {
  CapturedFrame frame{{}, width, height};
  frame.rgba.resize(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < frame.rgba.size(); ++i) frame.rgba[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return frame;
}

// The translation is built from group.text because the parameter has already been moved from.
// Equal texts give equal groups, which lets a lookup be compared with a fresh call.
std::vector<TranslationGroup> groups_with(std::string text) {
  TranslationGroup group;
  group.x = 3;
  group.y = 4;
  group.w = 50;
  group.h = 12;
  group.text = std::move(text);
  group.translated_text = "translated " + group.text;
  group.word_indices = {0};
  return {group};
}

// A clock the test moves by hand.
struct FakeClock {
  PipelineCache::Clock::time_point now{};
  // The returned function holds a pointer to this clock, so it sees later changes to now. The
  // clock must stay in place and outlive the cache; the tests declare it first for that reason.
  PipelineCache::Now function() {
    return [this] { return now; };
  }
};

TEST(FrameDigest, IsBlake3OfLittleEndianShapeThenPixels) {
  // The width has four different bytes, so a wrong byte order would show. It doesn't match the
  // eight pixel bytes, which is fine here: the digest takes the shape fields and the buffer as
  // they are.
  const CapturedFrame frame{{1, 2, 3, 4, 5, 6, 7, 8}, 0x0102'0304u, 2};
  std::vector<std::uint8_t> bytes = {0x04, 0x03, 0x02, 0x01, 0x02, 0x00, 0x00, 0x00};
  bytes.insert(bytes.end(), frame.rgba.begin(), frame.rgba.end());
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  FrameDigest expected{};
  blake3_hasher_finalize(&hasher, expected.data(), expected.size());
  EXPECT_EQ(frame_digest(frame), expected);
}

TEST(FrameDigest, ShapeAndEveryPixelByteCount) {
  const CapturedFrame wide{{1, 2, 3, 4, 5, 6, 7, 8}, 2, 1};
  const CapturedFrame tall{{1, 2, 3, 4, 5, 6, 7, 8}, 1, 2};
  EXPECT_NE(frame_digest(wide), frame_digest(tall));

  const CapturedFrame frame = make_frame(17, 9);
  // The frame has 17 * 9 * 4 = 612 bytes, so this flips the lowest bit at bytes 0, 3, 306 and 611:
  // both ends, the middle and an alpha byte.
  for (std::size_t at : {std::size_t{0}, std::size_t{3} /* alpha */, frame.rgba.size() / 2, frame.rgba.size() - 1}) {
    CapturedFrame changed = frame;
    changed.rgba[at] ^= 1;
    EXPECT_NE(frame_digest(changed), frame_digest(frame)) << "byte " << at;
  }
  EXPECT_EQ(frame_digest(make_frame(17, 9)), frame_digest(frame));
}

TEST(PipelineCache, HitNeedsSamePixelsAndSettingsKey) {
  PipelineCache cache;
  const CapturedFrame frame = make_frame(8, 4);
  cache.insert(frame, groups_with("Hello"), kKey);

  EXPECT_EQ(cache.get(frame, kKey), groups_with("Hello"));
  CapturedFrame other_alpha = frame;
  // Byte 7 is the alpha of the second pixel; a change there alone must already miss.
  other_alpha.rgba[7] ^= 0x80;
  EXPECT_EQ(cache.get(other_alpha, kKey), std::nullopt);

  for (const char* other_key : {"en::general::openai::::true", "de::general::openai::::false",
                                "en::ja::openai::::false", "en::general::deepl::::false",
                                "en::general::openai::games::false"}) {
    EXPECT_EQ(cache.get(frame, other_key), std::nullopt) << other_key;
  }
}

// A frame without any text is a valid result. The optional tells it apart from a miss, so callers
// must test has_value() and not emptiness.
TEST(PipelineCache, EmptyListIsAHitNotAMiss) {
  PipelineCache cache;
  const CapturedFrame frame = make_frame(2, 2);
  cache.insert(frame, {}, kKey);
  const auto found = cache.get(frame, kKey);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->empty());
}

TEST(PipelineCache, EntryExpiresAfterItsPeriodAndStoringAgainRestartsIt) {
  FakeClock clock;
  PipelineCache cache(PipelineCache::kCapacity, PipelineCache::kTimeToLive, clock.function());
  const CapturedFrame frame = make_frame(4, 4);
  cache.insert(frame, groups_with("old"), kKey);

  clock.now += 3599s;
  EXPECT_EQ(cache.get(frame, kKey), groups_with("old"));  // reading does not extend the period
  cache.insert(frame, groups_with("new"), kKey);          // replaces and restarts
  clock.now += 3599s;
  EXPECT_EQ(cache.get(frame, kKey), groups_with("new"));
  // The second insert is now exactly 3600 s old, and that already counts as expired: an entry
  // lives only while its age is below the period.
  clock.now += 1s;
  EXPECT_EQ(cache.get(frame, kKey), std::nullopt);
}

TEST(PipelineCache, HoldsAtMostTenEntriesAndGivesUpTheOldest) {
  FakeClock clock;
  PipelineCache cache(PipelineCache::kCapacity, PipelineCache::kTimeToLive, clock.function());
  for (std::uint8_t i = 0; i < 11; ++i) {
    cache.insert(make_frame(3, 3, i), groups_with(std::to_string(i)), kKey);
    // Gives every entry its own age, so which one is oldest is never a tie.
    clock.now += 1s;
  }
  EXPECT_EQ(cache.entry_count(), 10u);
  EXPECT_EQ(cache.get(make_frame(3, 3, 0), kKey), std::nullopt);
  for (std::uint8_t i = 1; i < 11; ++i) {
    EXPECT_EQ(cache.get(make_frame(3, 3, i), kKey), groups_with(std::to_string(i))) << int{i};
  }
}

// The three events follow the three calls in order: the first lookup misses, the insert reports
// the count with the new entry included, and the second lookup hits.
TEST(PipelineCache, LogsHitMissAndEntryCount) {
  base::log::ScopedCapture capture("ulmaren_lib::core::pipeline::cache=debug");
  PipelineCache cache;
  const CapturedFrame frame = make_frame(2, 2);
  (void)cache.get(frame, kKey);
  cache.insert(frame, groups_with("Hi"), kKey);
  (void)cache.get(frame, kKey);

  const auto events = capture.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].message, "cache miss for language=en::general::openai::::false");
  EXPECT_EQ(events[1].message, "cache entries (approx): 1");
  EXPECT_EQ(events[2].message, "cache hit for language=en::general::openai::::false");
  for (const auto& event : events) {
    EXPECT_EQ(event.level, base::log::Level::Debug);
    EXPECT_EQ(event.target, "ulmaren_lib::core::pipeline::cache");
  }
}

TEST(PipelineCache, KeepsOneImagePerPixelsWithItsLiveEntries) {
  using ulmaren_lib::core::AppResult;
  FakeClock clock;
  // With room for two entries, a third insert evicts, which the steps below rely on. The clock
  // moves between inserts to keep the eviction order definite.
  PipelineCache cache(2, PipelineCache::kTimeToLive, clock.function());
  const CapturedFrame on = make_frame(4, 4, 1), off = make_frame(4, 4, 2), other = make_frame(4, 4, 3);
  int made = 0;
  // Builds a maker that counts its runs in made. The text is captured by copy because the maker
  // outlives the call that created it.
  const auto encode = [&made](std::string text) {
    return [&made, text] {
      ++made;
      return AppResult<std::string>(text);
    };
  };

  EXPECT_EQ(cache.frame_image(frame_digest(on)), nullptr);  // nothing stored for these pixels
  cache.insert(on, groups_with("a"), kKey);
  clock.now += 1s;
  const auto image = cache.frame_image(frame_digest(on));
  ASSERT_NE(image, nullptr);
  const auto first = image->get_or_make(encode("on"));
  ASSERT_TRUE(first);
  EXPECT_EQ(**first, "on");

  // The same pixels under other settings, and stored again: the image made already, not a new one.
  cache.insert(on, groups_with("b"), "de::general::openai::::false");
  clock.now += 1s;
  cache.insert(on, groups_with("a"), kKey);
  clock.now += 1s;
  const auto again = cache.frame_image(frame_digest(on));
  ASSERT_EQ(again, image);
  const auto text = again->get_or_make(encode("remade"));
  ASSERT_TRUE(text);
  // Compares the pointers, not the strings, so an equal but newly made text would fail.
  EXPECT_EQ(*text, *first);  // the very text made first
  EXPECT_EQ(made, 1);

  // Other pixels have their own; an image leaves with the last entry of its pixels (both evicted here,
  // the older first).
  cache.insert(off, groups_with("a"), kKey);
  clock.now += 1s;
  // Storing the other pixels evicted the "de" entry from second 1; the entry stored again at
  // second 2 still keeps this image alive.
  EXPECT_EQ(cache.frame_image(frame_digest(on)), image);
  ASSERT_NE(cache.frame_image(frame_digest(off)), nullptr);
  EXPECT_NE(cache.frame_image(frame_digest(off)), image);
  cache.insert(other, groups_with("a"), kKey);
  // The third frame pushed out the last entry for these pixels, and the cache gave up their image
  // with it, even though the test still holds it.
  EXPECT_EQ(cache.frame_image(frame_digest(on)), nullptr);

  // And with its expiry.
  clock.now += PipelineCache::kTimeToLive;
  EXPECT_EQ(cache.frame_image(frame_digest(other)), nullptr);
}

// A failed maker leaves the image empty, so the next call runs its own maker and can succeed. From
// then on made() returns the same pointer that get_or_make handed out.
TEST(FrameImage, AFailureIsReturnedAndNotKept) {
  using ulmaren_lib::core::AppResult;
  ulmaren_lib::core::pipeline::FrameImage image;
  const auto failed = image.get_or_make([] { return AppResult<std::string>(ulmaren_lib::core::app_error("full")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "full");
  EXPECT_EQ(image.made(), nullptr);
  const auto made = image.get_or_make([] { return AppResult<std::string>("png"); });
  ASSERT_TRUE(made);
  EXPECT_EQ(**made, "png");
  EXPECT_EQ(image.made(), *made);
}

}  // namespace
