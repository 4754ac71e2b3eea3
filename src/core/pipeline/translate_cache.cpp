/*
 * Keeps translations in a hash map paired with a list in insertion order, and answers batches of
 * texts from it. One mutex guards both containers, which always hold the same keys, and each
 * public method first drops expired entries. The batch coroutine looks up every text, sends the
 * distinct misses in one request, then stores the replies and fills the waiting positions. No lock
 * is held during the request, so two concurrent batches may both ask for the same text; the later
 * insert replaces the earlier.
 */
#include "core/pipeline/translate_cache.hpp"

#include <algorithm>
#include <map>

#include "base/log.hpp"
#include "core/env.hpp"
#include "core/translate.hpp"

namespace ulmaren_lib::core::pipeline {
namespace {

std::size_t mix(std::size_t seed, std::size_t value) noexcept {
  return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

std::size_t TranslateCacheKeyHash::operator()(const TranslateCacheKey& key) const noexcept {
  std::hash<std::string> h;
  std::size_t seed = h(key.target_lang);
  // An absent source language feeds 0 and a present one a mixed hash, in line with equality, which
  // tells absent from empty.
  seed = mix(seed, key.source_lang ? mix(1, h(*key.source_lang)) : 0);
  seed = mix(seed, h(key.text));
  seed = mix(seed, h(key.provider));
  return mix(seed, h(key.context));
}

bool compare_translate_keys(const TranslateCacheKey& a, const TranslateCacheKey& b) noexcept {
  // std::string compares as unsigned bytes (char_traits<char> uses memcmp), a prefix first.
  if (const int c = a.text.compare(b.text); c != 0) return c < 0;
  if (a.source_lang.has_value() != b.source_lang.has_value()) return !a.source_lang.has_value();
  if (a.source_lang) {
    if (const int c = a.source_lang->compare(*b.source_lang); c != 0) return c < 0;
  }
  return a.target_lang.compare(b.target_lang) < 0;
}

// A capacity of 0 becomes 1, because insert always stores its entry after evicting.
TranslateCache::TranslateCache(std::size_t capacity, std::chrono::steady_clock::duration time_to_live, Clock clock)
    : capacity_(capacity == 0 ? 1 : capacity), time_to_live_(time_to_live), clock_(std::move(clock)) {}

// One time-to-live applies to all entries, so the scan stops at the first live one. An entry whose
// age equals the limit is expired: with 3600 s, it survives at 3599 s and goes at 3600 s.
void TranslateCache::drop_expired(std::chrono::steady_clock::time_point at) {
  while (!order_.empty()) {
    auto it = entries_.find(order_.front());
    if (it == entries_.end() || at - it->second.inserted < time_to_live_) break;
    entries_.erase(it);
    order_.pop_front();
  }
}

// A hit neither moves the entry in the order nor renews its time.
std::optional<std::string> TranslateCache::get(const TranslateCacheKey& key) {
  const auto at = now();
  std::lock_guard lock(mutex_);
  drop_expired(at);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second.translation;
}

void TranslateCache::insert(TranslateCacheKey key, std::string translation) {
  const auto at = now();
  std::lock_guard lock(mutex_);
  drop_expired(at);
  // Removing the old entry first lets the key rejoin at the back, and a replacement in a full
  // cache evicts nothing else. The list node goes first, since its iterator lives in the map
  // entry.
  if (auto it = entries_.find(key); it != entries_.end()) {
    order_.erase(it->second.position);
    entries_.erase(it);
  }
  // With capacity 2 holding A then B, inserting C drops A. The map erase reads the key from the
  // list front, so the pop must follow it.
  while (entries_.size() >= capacity_ && !order_.empty()) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  entries_.emplace(std::move(key), Entry{std::move(translation), at, std::prev(order_.end())});
}

std::size_t TranslateCache::entry_count() {
  const auto at = now();
  std::lock_guard lock(mutex_);
  drop_expired(at);
  return entries_.size();
}

runtime::Task<AppResult<std::vector<std::string>>> get_or_translate(
    std::shared_ptr<TranslateCache> cache, std::vector<std::string> texts, std::string target_lang,
    std::optional<std::string> source_lang, std::optional<std::string> auth_token, std::string provider,
    std::string context, runtime::TaskSpans spans) {
  std::vector<std::optional<std::string>> slots(texts.size());
  // Each distinct missing key maps to every position that wants it: for a, b, a with only b
  // cached, a maps to 0 and 2, and one reply fills both.
  std::unordered_map<TranslateCacheKey, std::vector<std::size_t>, TranslateCacheKeyHash> misses;
  std::size_t hits = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    TranslateCacheKey key{target_lang, source_lang, texts[i], provider, context};
    if (auto cached = cache->get(key)) {
      slots[i] = std::move(cached);
      ++hits;
    } else {
      misses[std::move(key)].push_back(i);
    }
  }
  {
    // This scope closes the spans before the co_await below. The logged hits count positions, the
    // misses distinct keys.
    const auto entered = spans.enter();
    LOG_DEBUG(kTranslateCacheLogTarget, "translate cache lookup",
              {base::log::field("hits", hits), base::log::field("misses", misses.size())});
  }

  // Dereferences every slot, so call it only once all are filled.
  auto take_slots = [&slots] {
    std::vector<std::string> out;
    out.reserve(slots.size());
    for (auto& slot : slots) out.push_back(std::move(*slot));
    return out;
  };
  // An empty input also ends here, without a request.
  if (misses.empty()) co_return take_slots();

  std::vector<TranslateCacheKey> miss_list;
  miss_list.reserve(misses.size());
  for (const auto& entry : misses) miss_list.push_back(entry.first);
  // Hash map order is unspecified; sorting gives the same set of misses the same request order.
  std::sort(miss_list.begin(), miss_list.end(), compare_translate_keys);
  std::vector<std::string> request_texts;
  request_texts.reserve(miss_list.size());
  for (const auto& key : miss_list) request_texts.push_back(key.text);

  auto translated = co_await translate::translate_texts(std::move(request_texts), target_lang, source_lang,
                                                        std::move(auth_token), provider, context, spans);
  if (!translated) co_return std::unexpected(std::move(translated).error());

  // Affects only the writes; the lookups above have already used the cache.
  const bool skip_cache = env::var("SKIP_CACHE") == std::optional<std::string>("1");
  const auto entered = spans.enter();
  // translate_texts returns exactly one translation per key; the guard only keeps a broken reply
  // from reading past the end.
  const std::size_t pairs = std::min(miss_list.size(), translated->size());
  for (std::size_t k = 0; k < pairs; ++k) {
    const std::string& translation = (*translated)[k];
    if (skip_cache) {
      LOG_DEBUG(kTranslateCacheLogTarget, "Translate Cache step skipped (SKIP_CACHE=1)");
    } else {
      cache->insert(miss_list[k], translation);
    }
    // Every key in the list came from this map and occurs once, so the extraction always finds its
    // node.
    auto positions = misses.extract(miss_list[k]);
    for (const std::size_t i : positions.mapped()) slots[i] = translation;
  }
  LOG_DEBUG(kTranslateCacheLogTarget, "translate cache size (entries)",
            {base::log::field("entries", cache->entry_count())});
  // Positions left empty by a short reply fail the whole call.
  for (const auto& slot : slots) {
    if (!slot) co_return std::unexpected(AppError("translation missing for an input position"));
  }
  co_return take_slots();
}

}  // namespace ulmaren_lib::core::pipeline
