#include "core/translate_groups.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/support/env_guard.hpp"
#include "core/support/fake_translation_service.hpp"

namespace {

using namespace std::chrono_literals;
using core_test::EnvGuard;
using core_test::FakeTranslationService;
using ulmaren_lib::core::AppResult;
using ulmaren_lib::core::pipeline::TranslateCache;
using ulmaren_lib::core::runtime::CancellationToken;
using ulmaren_lib::core::runtime::Runtime;
using ulmaren_lib::core::runtime::Task;
using ulmaren_lib::core::translation_groups::TranslationGroup;
namespace tg = ulmaren_lib::core::translation_groups;
namespace rt = ulmaren_lib::core::runtime;

using Batches = std::vector<std::vector<std::string>>;
using Translations = std::vector<std::optional<std::string>>;

std::vector<TranslationGroup> groups_of(const std::vector<std::pair<std::string, std::optional<std::string>>>& specs) {
  std::vector<TranslationGroup> groups;
  for (const auto& [text, translated] : specs) {
    TranslationGroup group;
    group.id = groups.size();
    group.text = text;
    group.translated_text = translated;
    groups.push_back(group);
  }
  return groups;
}

Translations translations(const std::vector<TranslationGroup>& groups) {
  Translations out;
  for (const auto& group : groups) out.push_back(group.translated_text);
  return out;
}

TEST(CollectUntranslated, SkipsEmptyAndTranslatedGroups) {
  struct Case {
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
    std::vector<std::size_t> want;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"a", std::nullopt}, {"", std::nullopt}, {"b", std::nullopt}, {" ", std::nullopt}}, {0, 2, 3}},
      {{{"a", "x"}, {"b", ""}, {"c", std::nullopt}}, {2}},  // an empty translation is still one
      {{{"", std::nullopt}, {"", "x"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tg::collect_untranslated_group_indices(groups_of(c.groups)), c.want);
}

class TranslateGroups : public ::testing::Test {
 protected:
  AppResult<void> run(std::vector<TranslationGroup>& groups, CancellationToken cancel = {},
                      std::optional<std::string> token = std::string("secret-token")) {
    return runtime_.block_on(tg::translate_translation_groups(groups, "de", std::move(token), "openai", "", std::nullopt,
                                                              cache_, std::move(cancel)));
  }

  EnvGuard env_;
  Runtime runtime_;
  std::shared_ptr<TranslateCache> cache_ = std::make_shared<TranslateCache>();
};

TEST_F(TranslateGroups, FillsExactlyTheGroupsThatNeedIt) {
  FakeTranslationService service(env_);
  auto groups = groups_of({{"a", std::nullopt}, {"", std::nullopt}, {"b", std::nullopt}, {"a", std::nullopt},
                           {"c", "kept"}});
  base::log::ScopedCapture capture;
  const auto result = run(groups);
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  EXPECT_EQ(translations(groups), (Translations{"de:a", std::nullopt, "de:b", "de:a", "kept"}));
  EXPECT_EQ(service.batches(), (Batches{{"a", "b"}}));  // the repeated text travels once
  EXPECT_EQ(groups[4].text, "c");

  // Spans: the call's and the cache's, with whether a token is present, never the token.
  const auto lookups = capture.with_message("translate cache lookup");
  ASSERT_EQ(lookups.size(), 1u);
  ASSERT_EQ(lookups[0].spans.size(), 2u);
  EXPECT_EQ(lookups[0].spans[0].name, "translate_translation_groups");
  EXPECT_EQ(lookups[0].spans[1].name, "get_or_translate");
  std::vector<std::string> names;
  for (const auto& f : lookups[0].spans[0].fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"target", "auth_token", "provider", "context"}));
  EXPECT_EQ(lookups[0].spans[0].fields[1].value, "true");
  for (const auto& event : capture.events()) {
    for (const auto& span : event.spans) {
      for (const auto& f : span.fields) EXPECT_EQ(f.value.find("secret"), std::string::npos);
    }
  }
}

TEST_F(TranslateGroups, NothingToTranslate) {
  FakeTranslationService service(env_);
  for (auto groups : {groups_of({}), groups_of({{"", std::nullopt}}), groups_of({{"a", "x"}})}) {
    base::log::ScopedCapture capture;
    const auto before = groups;
    ASSERT_TRUE(run(groups).has_value());
    EXPECT_EQ(groups, before);
    EXPECT_EQ(capture.with_message("nothing to translate: all groups already filled or empty").size(), 1u);
    EXPECT_TRUE(capture.with_message("translate cache lookup").empty());
  }
  EXPECT_TRUE(service.batches().empty());
}

TEST_F(TranslateGroups, CancelledBeforeTheCall) {
  FakeTranslationService service(env_);
  auto groups = groups_of({{"a", std::nullopt}});
  CancellationToken cancel;
  cancel.cancel();
  base::log::ScopedCapture capture;
  ASSERT_TRUE(run(groups, cancel).has_value());  // a stop, not a failure
  EXPECT_EQ(translations(groups), (Translations{std::nullopt}));
  EXPECT_EQ(capture.with_message("translate_translation_groups: cancelled before building inputs").size(), 1u);
  EXPECT_TRUE(service.batches().empty());
}

TEST_F(TranslateGroups, CancelledWhileTheServiceIsSlow) {
  FakeTranslationService service(env_, 20'000ms);
  auto groups = groups_of({{"a", std::nullopt}, {"b", std::nullopt}});
  CancellationToken cancel;
  base::log::ScopedCapture capture;
  const auto result = runtime_.block_on([&]() -> Task<AppResult<void>> {
    // No captures: the spawned task outlives this expression.
    rt::Runtime::current()->spawn([](const FakeTranslationService& s, CancellationToken c) -> Task<void> {
      while (s.server().requests().empty()) co_await rt::sleep(5ms);
      c.cancel();
    }(service, cancel));
    co_return co_await tg::translate_translation_groups(groups, "de", std::nullopt, "openai", "", std::nullopt, cache_,
                                                        cancel);
  }());
  ASSERT_TRUE(result.has_value());
  // Returned while the reply was still held back; nothing written, nothing cached.
  EXPECT_EQ(service.server().replies_completed(), 0u);
  EXPECT_EQ(translations(groups), (Translations{std::nullopt, std::nullopt}));
  EXPECT_EQ(cache_->entry_count(), 0u);
  EXPECT_EQ(capture.with_message("translate_translation_groups: cancelled during get_or_translate").size(), 1u);
}

TEST_F(TranslateGroups, FailedRequestWritesNothing) {
  FakeTranslationService service(env_);
  service.fail_with(503);
  auto groups = groups_of({{"a", std::nullopt}, {"b", std::nullopt}});
  const auto result = run(groups);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), R"(translate API returned 503 Service Unavailable: {"error":"scripted"})");
  EXPECT_EQ(translations(groups), (Translations{std::nullopt, std::nullopt}));
}

}  // namespace
