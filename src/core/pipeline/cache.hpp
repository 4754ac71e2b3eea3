#pragma once
// The pipeline result cache: finished, translated group lists of recent runs, keyed by the exact
// pixels of the captured frame and the settings that shape the result. A repeated frame then costs
// one BLAKE3 pass instead of OCR and translation.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/captured_frame.hpp"
#include "core/translation_groups.hpp"

namespace ulmaren_lib::core::pipeline {

using translation_groups::TranslationGroup;

using FrameDigest = std::array<std::uint8_t, 32>;

// BLAKE3 of width (u32 LE), height (u32 LE) and every byte of the RGBA buffer, in that order.
// Width and height go first so that frames of other shapes with the same bytes differ.
[[nodiscard]] FrameDigest frame_digest(const CapturedFrame& frame);

// A frame's image as the pages take it (an encoded text, such as a PNG data URL), made at most once for
// all the results of the same pixels: a screen that flips between a few states (a blinking cursor) gives
// results whose pixels the cache has seen, and encoding each again would cost more than the rest of
// such a pass. Thread-safe.
class FrameImage {
 public:
  using Text = std::shared_ptr<const std::string>;
  // The text `make` made the first time, the same text after that. A failure is returned and not kept.
  [[nodiscard]] AppResult<Text> get_or_make(const std::function<AppResult<std::string>()>& make);
  // The text when it has been made.
  [[nodiscard]] Text made() const;

 private:
  mutable std::mutex mutex_;
  Text made_;
};
using SharedFrameImage = std::shared_ptr<FrameImage>;

struct PipelineCacheKey {
  std::string settings_key;
  FrameDigest frame_digest{};

  friend bool operator==(const PipelineCacheKey&, const PipelineCacheKey&) = default;
  friend auto operator<=>(const PipelineCacheKey&, const PipelineCacheKey&) = default;
};

// A bounded, thread-safe cache with a time to live per entry. Storing under an existing key
// replaces the list and restarts its period; when the cache is full, a new key evicts expired
// entries first, else the entry stored longest ago.
class PipelineCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr std::size_t kCapacity = 10;
  static constexpr std::chrono::seconds kTimeToLive{3600};

  PipelineCache() : PipelineCache(kCapacity, kTimeToLive, [] { return Clock::now(); }) {}
  // For tests: another bound, lifetime or clock.
  PipelineCache(std::size_t capacity, Clock::duration time_to_live, Now now);

  PipelineCache(const PipelineCache&) = delete;
  PipelineCache& operator=(const PipelineCache&) = delete;

  // A copy of the live list stored for this frame and settings key, or nothing.
  [[nodiscard]] std::optional<std::vector<TranslationGroup>> get(const CapturedFrame& frame,
                                                                 std::string_view settings_key) const;
  void insert(const CapturedFrame& frame, std::vector<TranslationGroup> groups, std::string_view settings_key);

  // The image kept with the live entries of these pixels (whatever their settings), or none when no
  // live entry has them. Entries of the same pixels share one.
  [[nodiscard]] SharedFrameImage frame_image(const FrameDigest& digest) const;

  // Entries held, expired ones not yet dropped included.
  [[nodiscard]] std::size_t entry_count() const;

 private:
  struct Entry {
    std::vector<TranslationGroup> groups;
    Clock::time_point stored_at;
    SharedFrameImage image;
  };

  [[nodiscard]] bool expired(const Entry& entry, Clock::time_point now) const noexcept;

  std::size_t capacity_;
  Clock::duration time_to_live_;
  Now now_;
  mutable std::mutex mutex_;
  std::map<PipelineCacheKey, Entry> entries_;
};

}  // namespace ulmaren_lib::core::pipeline
