/*
 * Keeps the results of recent runs in memory so that a frame seen before needs no second run.
 * Lookup and store both hash the frame into a key before they take the lock, then work on one
 * ordered map under the mutex. Storing does the upkeep: it drops expired entries, links the new
 * entry to an image holder shared by entries with the same pixels, and makes room if the map is
 * full. Lookups only skip expired entries, which stay in the map until the next store.
 */
#include "core/pipeline/cache.hpp"

#include <blake3.h>

#include <algorithm>
#include <utility>

#include "base/log.hpp"

namespace ulmaren_lib::core::pipeline {

namespace {

constexpr std::string_view kTarget = "ulmaren_lib::core::pipeline::cache";

// Writes the lowest byte first by shifting, so the digest does not depend on the machine's byte
// order: 1920 is 0x780 and becomes 80 07 00 00.
void put_u32_le(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

FrameDigest frame_digest(const CapturedFrame& frame) {
  std::uint8_t shape[8];
  put_u32_le(shape, frame.width);
  put_u32_le(shape + 4, frame.height);

  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, shape, sizeof shape);
  // One update over the whole buffer lets BLAKE3 hash many chunks at once on its SIMD back-end.
  blake3_hasher_update(&hasher, frame.rgba.data(), frame.rgba.size());
  FrameDigest digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return digest;
}

AppResult<FrameImage::Text> FrameImage::get_or_make(const std::function<AppResult<std::string>()>& make) {
  // Held while making: a second caller waits for the text instead of making it again.
  std::lock_guard lock(mutex_);
  if (!made_) {
    AppResult<std::string> text = make();
    // made_ stays null on failure, so the next caller, or one already waiting on the lock, runs
    // its own make.
    if (!text) return std::unexpected(std::move(text).error());
    made_ = std::make_shared<const std::string>(*std::move(text));
  }
  return made_;
}

FrameImage::Text FrameImage::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

// A capacity of 0 is raised to 1: with 0, the first insert would look for the oldest entry of an
// empty map and erase end().
PipelineCache::PipelineCache(std::size_t capacity, Clock::duration time_to_live, Now now)
    : capacity_(std::max<std::size_t>(capacity, 1)), time_to_live_(time_to_live), now_(std::move(now)) {}

// The end is exclusive: with 3600 s to live, an entry counts as expired at exactly 3600 s.
bool PipelineCache::expired(const Entry& entry, Clock::time_point now) const noexcept {
  return now - entry.stored_at >= time_to_live_;
}

std::optional<std::vector<TranslationGroup>> PipelineCache::get(const CapturedFrame& frame,
                                                                std::string_view settings_key) const {
  PipelineCacheKey key{std::string(settings_key), frame_digest(frame)};
  std::optional<std::vector<TranslationGroup>> found;
  {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end() && !expired(it->second, now)) {
      found = it->second.groups;
    }
  }
  if (found) {
    LOG_DEBUG(kTarget, "cache hit for language=" + key.settings_key);
  } else {
    LOG_DEBUG(kTarget, "cache miss for language=" + key.settings_key);
  }
  return found;
}

void PipelineCache::insert(const CapturedFrame& frame, std::vector<TranslationGroup> groups,
                           std::string_view settings_key) {
  PipelineCacheKey key{std::string(settings_key), frame_digest(frame)};
  std::size_t count = 0;
  {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    // Runs before the image search and the size check, so an expired entry neither passes on its
    // image nor costs a live one its place.
    std::erase_if(entries_, [&](const auto& item) { return expired(item.second, now); });
    // The image of these pixels is the same whatever the settings: one made already is kept.
    SharedFrameImage image;
    // Keys sort by settings first, so entries with equal digests may lie far apart and the search
    // has to scan the map.
    for (const auto& [held, entry] : entries_) {
      if (held.frame_digest == key.frame_digest) {
        image = entry.image;
        break;
      }
    }
    if (!image) image = std::make_shared<FrameImage>();
    if (auto it = entries_.find(key); it != entries_.end()) {
      it->second = Entry{std::move(groups), now, std::move(image)};
    } else {
      if (entries_.size() >= capacity_) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
          return a.second.stored_at < b.second.stored_at;
        });
        // The image found above is held by its own shared_ptr, so it survives even if the evicted
        // entry is the one it came from.
        entries_.erase(oldest);
      }
      entries_.emplace(std::move(key), Entry{std::move(groups), now, std::move(image)});
    }
    count = entries_.size();
  }
  LOG_DEBUG(kTarget, "cache entries (approx): " + std::to_string(count));
}

SharedFrameImage PipelineCache::frame_image(const FrameDigest& digest) const {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : entries_) {
    if (key.frame_digest == digest && !expired(entry, now)) return entry.image;
  }
  return nullptr;
}

std::size_t PipelineCache::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace ulmaren_lib::core::pipeline
