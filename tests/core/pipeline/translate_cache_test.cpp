#include "core/pipeline/translate_cache.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/support/env_guard.hpp"
#include "core/support/fake_translation_service.hpp"

namespace {

using namespace std::chrono_literals;
using core_test::EnvGuard;
using core_test::FakeTranslationService;
using ulmaren_lib::core::AppResult;
using ulmaren_lib::core::pipeline::compare_translate_keys;
using ulmaren_lib::core::pipeline::TranslateCache;
using ulmaren_lib::core::pipeline::TranslateCacheKey;
using ulmaren_lib::core::runtime::Runtime;
namespace pipeline = ulmaren_lib::core::pipeline;

using Texts = std::vector<std::string>;
using Batches = std::vector<Texts>;

TranslateCacheKey key(std::string text, std::optional<std::string> source = std::nullopt, std::string target = "de",
                      std::string provider = "openai", std::string context = "") {
  return TranslateCacheKey{std::move(target), std::move(source), std::move(text), std::move(provider),
                           std::move(context)};
}

TEST(TranslateCacheKey, EqualityAndOrder) {
  EXPECT_EQ(key("a"), key("a"));
  EXPECT_NE(key("a", std::nullopt), key("a", ""));  // absent differs from empty
  EXPECT_NE(key("a"), key("a", std::nullopt, "de", "deepl"));
  EXPECT_NE(key("a"), key("a", std::nullopt, "de", "openai", "menu"));
  EXPECT_NE(key("a"), key("a", std::nullopt, "fr"));
  EXPECT_EQ(pipeline::TranslateCacheKeyHash{}(key("a")), pipeline::TranslateCacheKeyHash{}(key("a")));

  struct Case {
    TranslateCacheKey a, b;
    bool a_first;
  };
  const Case cases[] = {
      {key("B"), key("a"), true},               // byte order: upper case first
      {key("a"), key("ab"), true},              // a prefix first
      {key("ab"), key("a"), false},
      {key("z"), key("\xC3\xA9"), true},        // bytes compare unsigned
      {key("a", std::nullopt), key("a", "en"), true},
      {key("a", "en"), key("a", std::nullopt), false},
      {key("a", "de"), key("a", "en"), true},
      {key("a", "en", "de"), key("a", "en", "fr"), true},
      {key("a", std::nullopt, "de", "x"), key("a", std::nullopt, "de", "y"), false},  // provider ignored
      {key("a"), key("a"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_translate_keys(c.a, c.b), c.a_first) << c.a.text << " / " << c.b.text;
}

TEST(TranslateCache, TimeToLiveReplaceAndCapacity) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  TranslateCache cache(3, 3600s, [&] { return now; });
  cache.insert(key("a"), "A");
  EXPECT_EQ(cache.get(key("a")), "A");
  EXPECT_EQ(cache.get(key("b")), std::nullopt);
  now += 3599s;
  EXPECT_EQ(cache.get(key("a")), "A");  // reading does not extend its life
  now += 1s;
  EXPECT_EQ(cache.get(key("a")), std::nullopt);
  EXPECT_EQ(cache.entry_count(), 0u);

  cache.insert(key("a"), "A1");
  now += 3000s;
  cache.insert(key("a"), "A2");  // replaces and starts again
  now += 3000s;
  EXPECT_EQ(cache.get(key("a")), "A2");

  cache.insert(key("b"), "B");
  cache.insert(key("c"), "C");
  cache.insert(key("d"), "D");  // full: the oldest insertion gives way
  EXPECT_EQ(cache.entry_count(), 3u);
  EXPECT_EQ(cache.get(key("a")), std::nullopt);
  EXPECT_EQ(cache.get(key("d")), "D");

  TranslateCache defaults;
  for (int i = 0; i < 10'005; ++i) defaults.insert(key(std::to_string(i)), "x");
  EXPECT_EQ(defaults.entry_count(), 10'000u);
}

class GetOrTranslate : public ::testing::Test {
 protected:
  AppResult<Texts> call(const Texts& texts, std::string target = "de", std::optional<std::string> source = std::nullopt,
                        std::string provider = "openai", std::string context = "") {
    return runtime_.block_on(pipeline::get_or_translate(cache_, texts, std::move(target), std::move(source),
                                                        std::string("token"), std::move(provider), std::move(context)));
  }
  static std::pair<std::string, std::string> lookup_counts(const base::log::ScopedCapture& capture) {
    const auto events = capture.with_message("translate cache lookup");
    if (events.size() != 1) return {"?", "?"};
    return {*events[0].field_value("hits"), *events[0].field_value("misses")};
  }

  EnvGuard env_;
  FakeTranslationService service_{env_};
  Runtime runtime_;
  std::shared_ptr<TranslateCache> cache_ = std::make_shared<TranslateCache>();
};

TEST_F(GetOrTranslate, EmptyInputMakesNoRequest) {
  base::log::ScopedCapture capture;
  const auto result = call({});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->empty());
  EXPECT_EQ(lookup_counts(capture), std::make_pair(std::string("0"), std::string("0")));
  EXPECT_TRUE(service_.batches().empty());
}

TEST_F(GetOrTranslate, DistinctMissesSortedAndSpreadBack) {
  {
    base::log::ScopedCapture capture;
    const auto result = call({"b", "a", "b"});
    ASSERT_TRUE(result.has_value()) << result.error().chain_text();
    EXPECT_EQ(*result, (Texts{"de:b", "de:a", "de:b"}));
    EXPECT_EQ(lookup_counts(capture), std::make_pair(std::string("0"), std::string("2")));
    const auto size = capture.with_message("translate cache size (entries)");
    ASSERT_EQ(size.size(), 1u);
    EXPECT_EQ(*size[0].field_value("entries"), "2");
  }
  {
    // Everything cached: no request, no size event.
    base::log::ScopedCapture capture;
    EXPECT_EQ(call({"b", "a", "b"}), (Texts{"de:b", "de:a", "de:b"}));
    EXPECT_EQ(lookup_counts(capture), std::make_pair(std::string("3"), std::string("0")));
    EXPECT_TRUE(capture.with_message("translate cache size (entries)").empty());
  }
  EXPECT_EQ(call({"a", "B", "c"}), (Texts{"de:a", "de:B", "de:c"}));  // only B and c are sent
  EXPECT_EQ(service_.batches(), (Batches{{"a", "b"}, {"B", "c"}}));
}

TEST_F(GetOrTranslate, EveryKeyFieldSeparatesEntries) {
  ASSERT_TRUE(call({"x"}).has_value());
  ASSERT_TRUE(call({"x"}, "fr").has_value());
  ASSERT_TRUE(call({"x"}, "de", "en").has_value());
  ASSERT_TRUE(call({"x"}, "de", std::nullopt, "deepl").has_value());
  ASSERT_TRUE(call({"x"}, "de", std::nullopt, "openai", "menu").has_value());
  ASSERT_TRUE(call({"x"}).has_value());  // the first again: cached
  EXPECT_EQ(service_.batches().size(), 5u);
  EXPECT_EQ(cache_->entry_count(), 5u);
}

TEST_F(GetOrTranslate, SkipCacheOnlyForExactlyOne) {
  struct Case {
    std::optional<std::string> value;
    bool writes;
  };
  const Case cases[] = {{"1", false}, {"true", true}, {"01", true}, {" 1", true}, {"1 ", true}, {std::nullopt, true}};
  for (const auto& c : cases) {
    cache_ = std::make_shared<TranslateCache>();
    if (c.value) {
      env_.set("SKIP_CACHE", *c.value);
    } else {
      env_.unset("SKIP_CACHE");
    }
    base::log::ScopedCapture capture;
    ASSERT_TRUE(call({"p", "q", "p"}).has_value());
    EXPECT_EQ(cache_->entry_count(), c.writes ? 2u : 0u) << c.value.value_or("<unset>");
    EXPECT_EQ(capture.with_message("Translate Cache step skipped (SKIP_CACHE=1)").size(), c.writes ? 0u : 2u);
  }
  // Lookups still run with SKIP_CACHE=1: entries stored earlier are served.
  env_.set("SKIP_CACHE", "1");
  const auto before = service_.batches().size();
  EXPECT_EQ(call({"p"}), (Texts{"de:p"}));
  EXPECT_EQ(service_.batches().size(), before);
}

TEST_F(GetOrTranslate, FailureIsReturnedUnchangedAndNothingIsCached) {
  ASSERT_TRUE(call({"a"}).has_value());
  service_.fail_with(401);
  const auto failed = call({"a", "c"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), R"(translate API returned 401 Unauthorized: {"error":"scripted"})");
  EXPECT_EQ(failed.error().chain().size(), 1u);  // no context of its own
  service_.fail_with(0);
  EXPECT_EQ(call({"a", "c"}), (Texts{"de:a", "de:c"}));
  EXPECT_EQ(service_.batches(), (Batches{{"a"}, {"c"}, {"c"}}));
}

}  // namespace
