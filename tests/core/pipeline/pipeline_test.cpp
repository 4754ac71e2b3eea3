#include "core/pipeline/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "common/loopback_server.hpp"
#include "core/support/env_guard.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::LoopbackServer;
using test_support::ScriptedReply;
using ulmaren_lib::core::AppResult;
using ulmaren_lib::core::CapturedFrame;
using ulmaren_lib::core::ocr::vorn_ocr::OcrEngine;
using ulmaren_lib::core::ocr::vorn_ocr::OcrEngineConfig;
using ulmaren_lib::core::ocr::vorn_ocr::OcrEngineFactory;
using ulmaren_lib::core::ocr::vorn_ocr::OcrRegion;
using ulmaren_lib::core::ocr::vorn_ocr::SharedOcrEngine;
using ulmaren_lib::core::pipeline::env_flag;
using ulmaren_lib::core::pipeline::GroupList;
using ulmaren_lib::core::pipeline::Pipeline;
using ulmaren_lib::core::pipeline::RunningEmitter;
using ulmaren_lib::core::pipeline::RunSettings;
using ulmaren_lib::core::pipeline::settings_key;
using ulmaren_lib::core::runtime::CancellationToken;
using ulmaren_lib::core::runtime::Runtime;
using core_test::EnvGuard;

// ---- Fakes ----------------------------------------------------------------------------------------

// Records every running-state announcement.
class RecordingEmitter final : public RunningEmitter {
 public:
  void emit_pipeline_running(bool running) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(running);
  }
  [[nodiscard]] std::vector<bool> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> sent_;
};

enum class OcrBehaviour { Text, NoText, Fails, Throws };

// An engine that returns scripted regions and counts its recognitions.
struct FakeOcr {
  OcrBehaviour behaviour = OcrBehaviour::Text;
  std::shared_ptr<std::atomic<int>> predictions = std::make_shared<std::atomic<int>>(0);
  // Called inside every recognition, on the blocking pool.
  std::shared_ptr<std::function<void()>> during = std::make_shared<std::function<void()>>();

  OcrEngineFactory factory() const {
    return [behaviour = behaviour, predictions = predictions,
            during = during](const OcrEngineConfig&) -> AppResult<SharedOcrEngine> {
      return std::make_shared<const Engine>(behaviour, predictions, during);
    };
  }

  struct Engine final : OcrEngine {
    Engine(OcrBehaviour b, std::shared_ptr<std::atomic<int>> p, std::shared_ptr<std::function<void()>> d)
        : behaviour(b), predictions(std::move(p)), during(std::move(d)) {}
    AppResult<std::vector<OcrRegion>> predict(base::RgbImage) const override {
      ++*predictions;
      if (*during) (*during)();
      switch (behaviour) {
        case OcrBehaviour::Text:
          return std::vector<OcrRegion>{{{{10, 10}, {120, 10}, {120, 30}, {10, 30}}, std::string("Hello world")}};
        case OcrBehaviour::NoText:
          return std::vector<OcrRegion>{};
        case OcrBehaviour::Fails:
          return ulmaren_lib::core::app_error("engine exploded: detection session failed");
        case OcrBehaviour::Throws:
          throw 42;  // not a std::exception: nothing in the adapter catches it
      }
      return std::vector<OcrRegion>{};
    }
    OcrBehaviour behaviour;
    std::shared_ptr<std::atomic<int>> predictions;
    std::shared_ptr<std::function<void()>> during;
  };
};

CapturedFrame test_frame(std::uint8_t shade = 200) {
  CapturedFrame frame{{}, 160, 40};
  frame.rgba.assign(std::size_t{frame.width} * frame.height * 4, shade);
  return frame;
}

RunSettings default_settings() {
  return RunSettings{.target_language = "de", .source_language = "general", .provider = "openai",
                     .context = "", .auth_token = "token-1", .subtitle_mode = false};
}

ScriptedReply reply(int status, std::string reason, std::string body) {
  ScriptedReply out;
  out.status = status;
  out.reason = std::move(reason);
  out.body = std::move(body);
  return out;
}

const ScriptedReply kHalloWelt = reply(200, "OK", R"({"translated_text":["Hallo Welt"]})");

// One pipeline with its fakes, run synchronously on a run time.
struct Harness {
  explicit Harness(OcrBehaviour behaviour = OcrBehaviour::Text, std::vector<ScriptedReply> replies = {kHalloWelt})
      : server(std::move(replies)), ocr{behaviour}, pipeline("/nonexistent-models", ocr.factory()) {
    environment.set("ULMAREN_URL", server.url());
    environment.unset("ULMAREN_TIMEOUT");
    environment.unset("DISABLE_TRANSLATION");
    environment.unset("SKIP_CACHE");
  }

  AppResult<GroupList> run(const CapturedFrame& frame, RunSettings settings = default_settings(),
                           CancellationToken cancel = {}) {
    return runtime.block_on(pipeline.run(frame, std::move(settings), std::move(cancel), emitter));
  }

  EnvGuard environment;
  LoopbackServer server;
  FakeOcr ocr;
  Pipeline pipeline;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  Runtime runtime;
};

std::vector<std::optional<std::string>> translations_of(const GroupList& groups) {
  std::vector<std::optional<std::string>> out;
  for (const auto& group : groups) out.push_back(group.translated_text);
  return out;
}

// ---- Pure helpers ---------------------------------------------------------------------------------

TEST(PipelineSettingsKey, JoinsTheFiveSettingsInOrder) {
  EXPECT_EQ(settings_key(RunSettings{.target_language = "en", .source_language = "general", .provider = "openai",
                                     .context = "", .auth_token = std::nullopt, .subtitle_mode = false}),
            "en::general::openai::::false");
  EXPECT_EQ(settings_key(RunSettings{.target_language = "de", .source_language = "ja", .provider = "deepl",
                                     .context = "games", .auth_token = "ignored", .subtitle_mode = true}),
            "de::ja::deepl::games::true");
}

TEST(PipelineEnvFlag, OnlyTheExactListedValuesCount) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {
      {"1", true},     {"on", true},   {"ON", true},     {"yes", true},  {"YES", true},  {"true", true},
      {"TRUE", true},  {"True", true}, {std::nullopt, false}, {"", false}, {"0", false},  {"On", false},
      {"Yes", false},  {"tRUE", false}, {"1 ", false},   {" 1", false},  {"false", false}, {"11", false},
  };
  EnvGuard environment;
  for (const auto& c : cases) {
    if (c.value) {
      environment.set("ULMAREN_TEST_FLAG", *c.value);
    } else {
      environment.unset("ULMAREN_TEST_FLAG");
    }
    EXPECT_EQ(env_flag("ULMAREN_TEST_FLAG"), c.on) << (c.value ? "\"" + *c.value + "\"" : "unset");
  }
}

// ---- Runs -------------------------------------------------------------------------------------------

// Two runs over the same frame and settings, under one environment setting each.
TEST(PipelineRun, Scenarios) {
  struct Case {
    const char* name;
    OcrBehaviour ocr;
    std::vector<std::pair<const char*, const char*>> environment;
    std::vector<ScriptedReply> replies;
    // Expectations over both runs.
    std::optional<std::string> error;                    // of each run; nothing when both succeed
    std::vector<std::optional<std::string>> translations;  // of each run, when they succeed
    int predictions;
    std::size_t requests;
    std::vector<bool> running;
    std::size_t timing_lines;
  };
  const ScriptedReply unauthorized = reply(401, "Unauthorized", R"({"error":"expired"})");
  const Case cases[] = {
      {"miss then hit", OcrBehaviour::Text, {}, {kHalloWelt}, {}, {"Hallo Welt"}, 1, 1, {true}, 1},
      {"ocr failure", OcrBehaviour::Fails, {}, {kHalloWelt},
       "engine exploded: detection session failed", {}, 2, 0, {true, true}, 0},
      {"translation failure", OcrBehaviour::Text, {}, {unauthorized},
       R"(translate API returned 401 Unauthorized: {"error":"expired"})", {}, 2, 2, {true, true}, 0},
      {"DISABLE_TRANSLATION 1", OcrBehaviour::Text, {{"DISABLE_TRANSLATION", "1"}}, {kHalloWelt},
       {}, {std::nullopt}, 1, 0, {true}, 1},
      {"DISABLE_TRANSLATION On", OcrBehaviour::Text, {{"DISABLE_TRANSLATION", "On"}}, {kHalloWelt},
       {}, {"Hallo Welt"}, 1, 1, {true}, 1},
      {"SKIP_CACHE 1", OcrBehaviour::Text, {{"SKIP_CACHE", "1"}}, {kHalloWelt},
       {}, {"Hallo Welt"}, 2, 2, {true, true}, 2},
      {"SKIP_CACHE true", OcrBehaviour::Text, {{"SKIP_CACHE", "true"}}, {kHalloWelt},
       {}, {"Hallo Welt"}, 1, 1, {true}, 1},
      {"no text", OcrBehaviour::NoText, {}, {kHalloWelt}, {}, {}, 1, 0, {true}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness(c.ocr, c.replies);
    for (const auto& [name, value] : c.environment) harness.environment.set(name, std::string(value));
    base::log::ScopedCapture capture("debug");

    const CapturedFrame frame = test_frame();
    const auto first = harness.run(frame);
    const auto second = harness.run(frame);

    for (const auto* result : {&first, &second}) {
      if (c.error) {
        ASSERT_FALSE(result->has_value());
        EXPECT_EQ(result->error().message(), *c.error);
      } else {
        ASSERT_TRUE(result->has_value()) << result->error().chain_text();
        EXPECT_EQ(translations_of(**result), c.translations);
      }
    }
    if (!c.error) {
      EXPECT_EQ(*first, *second);
    }
    EXPECT_EQ(harness.ocr.predictions->load(), c.predictions);
    EXPECT_EQ(harness.server.requests().size(), c.requests);
    EXPECT_EQ(harness.emitter->sent(), c.running);
    EXPECT_EQ(capture.with_message("pipeline finished").size(), c.timing_lines);
  }
}

TEST(PipelineRun, MissLogsItsStepsAndTimingThenHitLogsOnlyTheCache) {
  Harness harness;
  base::log::ScopedCapture capture("debug");
  const CapturedFrame frame = test_frame();
  ASSERT_TRUE(harness.run(frame).has_value());

  const auto timing = capture.with_message("pipeline finished");
  ASSERT_EQ(timing.size(), 1u);
  EXPECT_EQ(timing[0].target, "timing");
  EXPECT_EQ(timing[0].level, base::log::Level::Info);
  for (const char* name : {"total_elapsed", "ocr", "translate"}) {
    const std::string* value = timing[0].field_value(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_EQ(value->size() - value->find('.'), 3u) << name << " = " << *value;  // two decimals
  }
  const auto miss = capture.with_message("cache miss");
  ASSERT_EQ(miss.size(), 1u);
  ASSERT_EQ(miss[0].spans.size(), 1u);
  EXPECT_EQ(miss[0].spans[0].name, "check_cache_step");
  EXPECT_EQ(miss[0].spans[0].target, "cache");
  EXPECT_EQ(miss[0].spans[0].level, base::log::Level::Info);
  EXPECT_EQ(miss[0].spans[0].fields[0].value, "de::general::openai::::false");

  // The translation logs inside translate_step, which records whether a token is present, never the token.
  const auto lookup = capture.with_message("translate cache lookup");
  ASSERT_EQ(lookup.size(), 1u);
  ASSERT_FALSE(lookup[0].spans.empty());
  const auto& translate_span = lookup[0].spans[0];
  EXPECT_EQ(translate_span.name, "translate_step");
  EXPECT_EQ(translate_span.target, "app");
  std::vector<std::string> names;
  for (const auto& field : translate_span.fields) {
    names.push_back(field.name);
    EXPECT_EQ(field.value.find("token-1"), std::string::npos) << field.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"target_language", "auth_token", "provider", "context"}));
  EXPECT_EQ(translate_span.fields[1].value, "true");

  capture.clear();
  ASSERT_TRUE(harness.run(frame).has_value());
  EXPECT_EQ(capture.with_message("cache hit").size(), 1u);
  EXPECT_TRUE(capture.with_message("pipeline finished").empty());
  EXPECT_EQ(harness.emitter->sent(), std::vector<bool>{true});
}

// Every step of a successful run logs inside its own span: the OCR, the grouping, the translation and
// the storing in the cache.
TEST(PipelineRun, EachStepOfASuccessfulRunLogsInsideItsSpan) {
  Harness harness;
  *harness.ocr.during = [] { LOG_INFO("test", "recognising"); };
  base::log::ScopedCapture capture("debug");
  ASSERT_TRUE(harness.run(test_frame()).has_value());
  struct Case {
    const char* message;  // logged while the step runs
    const char* span;
    const char* target;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const Case cases[] = {
      {"recognising", "ocr_step", "app", {{"ocr_language", "general"}}},
      {"translation groups built", "translation_groups_step", "app", {{"subtitle_mode", "false"}}},
      {"translate cache lookup", "translate_step", "app", {}},
      {"cache entries (approx): 1", "cache_step", "cache", {{"target_language", "de::general::openai::::false"}}},
  };
  for (const Case& c : cases) {
    const auto events = capture.with_message(c.message);
    ASSERT_EQ(events.size(), 1u) << c.message;
    ASSERT_FALSE(events[0].spans.empty()) << c.message;
    const auto& span = events[0].spans.front();
    EXPECT_EQ(span.name, c.span) << c.message;
    EXPECT_EQ(span.target, c.target) << c.message;
    EXPECT_EQ(span.level, base::log::Level::Info) << c.message;
    for (const auto& [name, value] : c.fields) {
      const auto field = std::ranges::find(span.fields, name, &base::log::Field::name);
      ASSERT_NE(field, span.fields.end()) << c.message << " " << name;
      EXPECT_EQ(field->value, value) << c.message << " " << name;
    }
  }
}

TEST(PipelineRun, GeneralSendsNoSourceButOtherLanguagesDo) {
  Harness harness(OcrBehaviour::Text, {kHalloWelt});
  RunSettings japanese = default_settings();
  japanese.source_language = "ja";
  ASSERT_TRUE(harness.run(test_frame(), default_settings()).has_value());
  ASSERT_TRUE(harness.run(test_frame(), japanese).has_value());

  const auto requests = harness.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body.find("\"source\""), std::string::npos) << requests[0].body;
  EXPECT_NE(requests[1].body.find(R"("source":"ja")"), std::string::npos) << requests[1].body;
}

TEST(PipelineRun, CancelledBeforeStartTouchesNothing) {
  Harness harness;
  base::log::ScopedCapture capture("debug");
  CancellationToken cancel;
  cancel.cancel();
  const auto result = harness.run(test_frame(), default_settings(), cancel);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->empty());
  EXPECT_TRUE(harness.emitter->sent().empty());
  EXPECT_EQ(harness.ocr.predictions->load(), 0);
  EXPECT_EQ(capture.with_message("pipeline cancelled before start").size(), 1u);
  EXPECT_EQ(capture.count(base::log::Level::Debug, "cache"), 0u);
}

TEST(PipelineRun, CancellationDuringASlowReplyReturnsEmptyAndCachesNothing) {
  ScriptedReply slow = kHalloWelt;
  slow.delay_before_head = 30s;  // cut short when the server goes away
  Harness harness(OcrBehaviour::Text, {slow});
  base::log::ScopedCapture capture("debug");

  CancellationToken cancel;
  std::jthread canceller([&](std::stop_token stop) {
    while (!stop.stop_requested() && harness.server.requests().empty()) std::this_thread::sleep_for(2ms);
    cancel.cancel();
  });
  const CapturedFrame frame = test_frame();
  const auto cancelled = harness.run(frame, default_settings(), cancel);
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().chain_text();
  EXPECT_TRUE(cancelled->empty());
  EXPECT_EQ(capture.with_message("pipeline cancelled after translate_step (skipping cache)").size(), 1u);
  EXPECT_TRUE(capture.with_message("pipeline finished").empty());
  EXPECT_EQ(harness.emitter->sent(), std::vector<bool>{true});

  // Nothing was cached, and the abandoned request left the translate cache as it was.
  EXPECT_EQ(harness.pipeline.pipeline_cache().get(frame, settings_key(default_settings())), std::nullopt);
  EXPECT_EQ(harness.pipeline.pipeline_cache().entry_count(), 0u);
}

TEST(PipelineRun, CancellationDuringOcrDropsTheBoxesAfterRunningWasSent) {
  Harness harness;
  base::log::ScopedCapture capture("debug");
  CancellationToken cancel;
  *harness.ocr.during = [cancel] { cancel.cancel(); };
  const CapturedFrame frame = test_frame();
  const auto result = harness.run(frame, default_settings(), cancel);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->empty());
  EXPECT_EQ(harness.emitter->sent(), std::vector<bool>{true});
  EXPECT_EQ(capture.with_message("pipeline cancelled after OCR step").size(), 1u);
  EXPECT_TRUE(harness.server.requests().empty());
  EXPECT_EQ(harness.pipeline.pipeline_cache().entry_count(), 0u);
}

TEST(PipelineRun, OcrTaskThatDoesNotEndNormallyIsReportedAsPanicked) {
  Harness harness(OcrBehaviour::Throws);
  const auto result = harness.run(test_frame());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "OCR blocking task panicked");
  EXPECT_EQ(result.error().chain().size(), 2u);  // the task's failure stays below as the cause
  EXPECT_EQ(harness.server.requests().size(), 0u);
}

TEST(PipelineRun, OversizedFrameIsRefusedBeforeTheOcrStepCopiesIt) {
  Harness harness;
  base::log::ScopedCapture capture("info");
  // The frame announces 20000 x 20000 pixels but carries no bytes: a copy or a conversion would show as
  // a failure about the buffer, never as this one.
  const CapturedFrame huge{{}, 20000, 20000};
  const auto result = harness.run(huge);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "captured frame too large: 20000x20000 pixels (at most 67108864)");
  EXPECT_EQ(harness.ocr.predictions->load(), 0);
  EXPECT_EQ(harness.server.requests().size(), 0u);
  const auto failed = capture.with_message("OCR step failed");
  ASSERT_EQ(failed.size(), 1u);
  ASSERT_EQ(failed[0].spans.size(), 1u);
  EXPECT_EQ(failed[0].spans[0].name, "ocr_step");
  EXPECT_EQ(harness.pipeline.pipeline_cache().entry_count(), 0u);
}

TEST(PipelineRun, AnAbandonedRecognitionHoldsBackTheNextOne) {
  Harness harness;
  harness.environment.set("DISABLE_TRANSLATION", "1");
  // The first recognition blocks until released; every recognition records how many run at once.
  std::atomic<int> calls{0}, active{0}, most{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  *harness.ocr.during = [&] {
    const int now = ++active;
    for (int seen = most.load(); seen < now && !most.compare_exchange_weak(seen, now);) {
    }
    if (calls++ == 0) released.wait();
    --active;
  };
  const auto abandoned_run = [&](const CapturedFrame& frame, CancellationToken cancel) {
    return harness.runtime.block_on(ulmaren_lib::core::runtime::until_cancelled(
        cancel, harness.pipeline.run(frame, default_settings(), cancel, harness.emitter)));
  };

  // A: abandoned while its recognition runs on; the recognition keeps the slot.
  const CapturedFrame frame = test_frame();
  CancellationToken a_cancel;
  std::optional<AppResult<GroupList>> a_result;
  std::thread a([&] { a_result = abandoned_run(frame, a_cancel); });
  while (calls.load() == 0) std::this_thread::sleep_for(1ms);
  a_cancel.cancel();
  a.join();
  EXPECT_FALSE(a_result);
  EXPECT_TRUE(harness.pipeline.ocr_slot().taken());

  // C: abandoned while it waits for the slot: it never recognises anything.
  CancellationToken c_cancel;
  std::optional<AppResult<GroupList>> c_result;
  std::thread c([&] { c_result = abandoned_run(frame, c_cancel); });
  std::this_thread::sleep_for(20ms);  // time to reach the slot (the outcome holds either way)
  c_cancel.cancel();
  c.join();
  // Abandoned at the slot, or stopped by the run's own check when the cancel came first.
  EXPECT_TRUE(!c_result || (*c_result && (*c_result)->empty()));

  // B: waits for A's recognition to end, then runs its own.
  AppResult<GroupList> b_result = GroupList{};
  std::thread b([&] { b_result = harness.run(frame); });
  std::this_thread::sleep_for(20ms);
  release.set_value();
  b.join();
  ASSERT_TRUE(b_result);
  EXPECT_EQ(b_result->size(), 1u);
  EXPECT_EQ(calls.load(), 2);  // A and B; C started none
  EXPECT_EQ(most.load(), 1);   // never two at once
  EXPECT_FALSE(harness.pipeline.ocr_slot().taken());
}

}  // namespace
