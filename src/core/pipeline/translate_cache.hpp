#pragma once
// The translate cache: earlier translations by (target language, source language, text, provider,
// context), bounded in entries and forgotten after a time-to-live; and get_or_translate, which
// answers from it and sends only the missing distinct texts, in one request.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/app_error.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task_spans.hpp"

namespace ulmaren_lib::core::pipeline {

inline constexpr const char* kTranslateCacheLogTarget = "ulmaren_lib::core::pipeline::translate_cache";

struct TranslateCacheKey {
  std::string target_lang;
  std::optional<std::string> source_lang;
  std::string text;
  std::string provider;
  std::string context;

  friend bool operator==(const TranslateCacheKey&, const TranslateCacheKey&) = default;
};

struct TranslateCacheKeyHash {
  [[nodiscard]] std::size_t operator()(const TranslateCacheKey& key) const noexcept;
};

// The order of a request's missing texts: by text, then source language (absent first), then target
// language, each compared byte by byte. Provider and context are not compared.
[[nodiscard]] bool compare_translate_keys(const TranslateCacheKey& a, const TranslateCacheKey& b) noexcept;

// Concurrent cache; every method is safe from any thread. When full, the entry inserted longest ago
// gives way.
class TranslateCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t kCapacity = 10'000;
  static constexpr std::chrono::seconds kTimeToLive{3'600};

  TranslateCache() : TranslateCache(kCapacity, kTimeToLive) {}
  TranslateCache(std::size_t capacity, std::chrono::steady_clock::duration time_to_live, Clock clock = {});

  [[nodiscard]] std::optional<std::string> get(const TranslateCacheKey& key);
  // Replaces an existing entry and starts its time-to-live again.
  void insert(TranslateCacheKey key, std::string translation);
  // Live entries.
  [[nodiscard]] std::size_t entry_count();

 private:
  using Order = std::list<TranslateCacheKey>;
  struct Entry {
    std::string translation;
    std::chrono::steady_clock::time_point inserted;
    Order::iterator position;
  };
  [[nodiscard]] std::chrono::steady_clock::time_point now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
  void drop_expired(std::chrono::steady_clock::time_point now);  // lock held

  std::size_t capacity_;
  std::chrono::steady_clock::duration time_to_live_;
  Clock clock_;
  std::mutex mutex_;
  Order order_;  // oldest insertion first
  std::unordered_map<TranslateCacheKey, Entry, TranslateCacheKeyHash> entries_;
};

// One translation per text, in order: cached ones from the cache, the rest (each distinct text once,
// sorted) in one request to the translation service. Writes the cache only after a complete, valid
// reply, and not at all while SKIP_CACHE is "1". `spans` are the caller's log spans.
[[nodiscard]] runtime::Task<AppResult<std::vector<std::string>>> get_or_translate(
    std::shared_ptr<TranslateCache> cache, std::vector<std::string> texts, std::string target_lang,
    std::optional<std::string> source_lang, std::optional<std::string> auth_token, std::string provider,
    std::string context, runtime::TaskSpans spans = {});

}  // namespace ulmaren_lib::core::pipeline
