/*
 * Carries one captured frame from pixels to translated groups, as a coroutine that calls free step
 * functions in a fixed order. The settings key, built once at the start, serves both the cache
 * lookup and the final store. A cache hit ends the run before the running signal, recognition or
 * translation. Otherwise the groups made from the recognised boxes are filled in place by the
 * translate step and copied into the cache. OCR and translation errors end the run as error
 * results, while a cancellation seen between steps ends it with an empty list.
 */
#include "core/pipeline/pipeline.hpp"

#include "core/ocr/vornocr_engine.hpp"

#include <array>
#include <exception>
#include <utility>

#include "base/format.hpp"
#include "base/log.hpp"
#include "core/env.hpp"
#include "core/runtime/task_spans.hpp"
#include "core/translate_groups.hpp"

namespace ulmaren_lib::core::pipeline {

namespace {

using Clock = std::chrono::steady_clock;
using ocr::vorn_ocr::OcrBox;

constexpr std::string_view kTimingTarget = "timing";
// The steps' spans are named after the steps and filtered under these short targets.
constexpr std::string_view kCacheSpanTarget = "cache";
constexpr std::string_view kAppSpanTarget = "app";
constexpr auto kSpanLevel = base::log::Level::Info;

std::string seconds_text(Clock::duration elapsed) {
  return base::format_fixed(std::chrono::duration<double>(elapsed).count(), 2);
}

// What a failed blocking task left behind, as the cause below "OCR blocking task panicked".
std::string describe_task_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

// The auth token is not part of the key, so two runs that differ only in it share a cached list.
std::string settings_key(const RunSettings& settings) {
  std::string key;
  // The 13 covers the four separators (8 characters) and the longer flag word, "false" (5), so the
  // appends below need no second allocation.
  key.reserve(settings.target_language.size() + settings.source_language.size() + settings.provider.size() +
              settings.context.size() + 13);
  key += settings.target_language;
  key += "::";
  key += settings.source_language;
  key += "::";
  key += settings.provider;
  key += "::";
  key += settings.context;
  key += "::";
  key += settings.subtitle_mode ? "true" : "false";
  return key;
}

bool env_flag(const char* name) {
  static constexpr std::array<std::string_view, 8> kOn = {"1", "on", "ON", "yes", "YES", "true", "TRUE", "True"};
  const std::optional<std::string> value = env::var(name);
  if (!value) return false;
  for (std::string_view on : kOn) {
    // The whole string has to match: "1 " or "Yes" counts as off, the same as an unset variable.
    if (*value == on) return true;
  }
  return false;
}

Pipeline::Pipeline(std::filesystem::path models_dir)
    : Pipeline(std::move(models_dir), ocr::vorn_ocr::vornocr_engine_factory()) {}

// The engine map is shared because a recognition on the blocking pool keeps its own handle to it
// and may outlast the run that started it.
Pipeline::Pipeline(std::filesystem::path models_dir, ocr::vorn_ocr::OcrEngineFactory engine_factory)
    : pipeline_cache_(std::make_shared<PipelineCache>()),
      translate_cache_(std::make_shared<TranslateCache>(kTranslateCacheCapacity, kTranslateCacheTimeToLive)),
      models_dir_(std::move(models_dir)),
      ocr_engines_(std::make_shared<ocr::vorn_ocr::OcrEngineMap>(std::move(engine_factory))) {}

std::optional<GroupList> check_cache_step(const PipelineCache& cache, const CapturedFrame& frame,
                                          std::string_view settings_key) {
  base::log::Span span(kSpanLevel, kCacheSpanTarget, "check_cache_step",
                       {{"target_language", std::string(settings_key)}});
  std::optional<GroupList> cached = cache.get(frame, settings_key);
  LOG_DEBUG(kLogTarget, cached ? "cache hit" : "cache miss");
  return cached;
}

runtime::Task<AppResult<std::vector<OcrBox>>> ocr_step(const CapturedFrame& frame, std::string source_language,
                                                       const Pipeline& pipeline) {
  // A frame beyond the recogniser's limit is refused before it is copied.
  if (AppResult<void> size = ocr::vorn_ocr::check_frame_size(frame); !size) {
    // The usual span is opened inside the blocking task, which this path never reaches, so the
    // refusal opens its own to log under the same step name.
    base::log::Span span(kSpanLevel, kAppSpanTarget, "ocr_step", {{"ocr_language", source_language}});
    LOG_ERROR(kLogTarget, "OCR step failed", {{"error", size.error().chain_text()}});
    co_return std::unexpected(std::move(size).error());
  }
  // Both live outside the try because co_await is not allowed in a catch handler: the exception is
  // stored here, and whether the run was abandoned is awaited after the handler has ended.
  std::exception_ptr failure;
  std::optional<AppResult<std::vector<OcrBox>>> result;
  try {
    // Waits while an earlier recognition, abandoned or not, still runs; a run abandoned meanwhile
    // starts none.
    runtime::ExclusiveSlot::Lease lease = co_await pipeline.ocr_slot().acquire();
    // The blocking task owns everything it reads, the slot included: an abandoned run may end long
    // before it does. The recogniser turns this one copy of the frame into its RGB image in place.
    auto work = [lease = std::move(lease), frame_copy = frame, language = source_language,
                 models_dir = pipeline.models_dir(), engines = pipeline.ocr_engines()](
                    runtime::CancellationToken abandoned) mutable -> AppResult<std::vector<OcrBox>> {
      // Queued behind other blocking work and given up meanwhile: nobody waits for the result.
      if (abandoned.is_cancelled()) return app_error("OCR abandoned before it started");
      // Opened inside the task so that the span covers the recognition itself and not the wait for
      // the slot or for a pool thread.
      base::log::Span span(kSpanLevel, kAppSpanTarget, "ocr_step", {{"ocr_language", language}});
      // The engines' working memory and the heap's free pages are given back after an idle spell.
      return ocr::vorn_ocr::recognize_text(std::move(frame_copy), language, models_dir, *engines);
    };
    result.emplace(co_await runtime::run_blocking(std::move(work)));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A run abandoned by its caller stops here; only a task that failed by itself becomes an error.
    if (co_await runtime::is_signalled()) std::rethrow_exception(failure);
    co_return std::unexpected(AppError(describe_task_failure(failure)).context("OCR blocking task panicked"));
  }
  // An ordinary recognition error arrives as a value, after the task's own span has closed, so a
  // new span is opened for the log line.
  if (!*result) {
    base::log::Span span(kSpanLevel, kAppSpanTarget, "ocr_step", {{"ocr_language", source_language}});
    LOG_ERROR(kLogTarget, "OCR step failed", {{"error", result->error().chain_text()}});
  }
  co_return std::move(*result);
}

GroupList translation_groups_step(const std::vector<OcrBox>& boxes, bool subtitle_mode) {
  base::log::Span span(kSpanLevel, kAppSpanTarget, "translation_groups_step",
                       {base::log::field("subtitle_mode", subtitle_mode)});
  GroupList groups = translation_groups::build_translation_groups(boxes, subtitle_mode);
  LOG_DEBUG(kLogTarget, "translation groups built", {base::log::field("groups", groups.size())});
  return groups;
}

runtime::Task<AppResult<void>> translate_step(GroupList& groups, std::shared_ptr<TranslateCache> cache,
                                              std::string target_language,
                                              std::optional<std::string> source_language, std::string provider,
                                              std::string context, std::optional<std::string> auth_token,
                                              runtime::CancellationToken cancel) {
  // The token itself stays out of the span: its field says only whether one is present.
  base::log::Fields span_fields = {{"target_language", target_language},
                                   base::log::field("auth_token", auth_token.has_value()),
                                   {"provider", provider},
                                   {"context", context}};
  if (source_language) span_fields.push_back({"source_language", *source_language});
  const runtime::TaskSpans spans =
      runtime::TaskSpans{}.with(kSpanLevel, kAppSpanTarget, "translate_step", std::move(span_fields));

  // This exit and the cancelled one below both return success with the groups untouched, so a
  // caller has to look at its own token to learn that the step was cancelled.
  if (env_flag("DISABLE_TRANSLATION")) {
    auto entered = spans.enter();
    LOG_DEBUG(kLogTarget, "Translation skipped (DISABLE_TRANSLATION set)");
    co_return AppResult<void>{};
  }
  if (cancel.is_cancelled()) {
    auto entered = spans.enter();
    LOG_DEBUG(kLogTarget, "translate_step: cancelled before starting translation");
    co_return AppResult<void>{};
  }

  // The groups are filled through a reference, so they must live until this await ends; run()
  // keeps them in its coroutine frame. An empty outcome means that the cancellation came first.
  std::optional<AppResult<void>> outcome = co_await runtime::until_cancelled(
      cancel, translation_groups::translate_translation_groups(
                  groups, std::move(target_language), std::move(auth_token), std::move(provider), std::move(context),
                  std::move(source_language), std::move(cache), cancel, spans));
  auto entered = spans.enter();
  if (!outcome) {
    LOG_DEBUG(kLogTarget, "translate_step: cancelled during translate_translation_groups");
    co_return AppResult<void>{};
  }
  if (!*outcome) {
    LOG_ERROR(kLogTarget, "Translate step failed", {{"error", outcome->error().chain_text()}});
  }
  co_return std::move(*outcome);
}

void cache_step(PipelineCache& cache, const CapturedFrame& frame, GroupList groups, std::string_view settings_key) {
  base::log::Span span(kSpanLevel, kCacheSpanTarget, "cache_step",
                       {{"target_language", std::string(settings_key)}});
  // An unset variable gives an empty optional, which never equals "1", so storing is on by
  // default.
  if (env::var("SKIP_CACHE") == "1") {
    LOG_DEBUG(kLogTarget, "Cache step skipped (SKIP_CACHE=1)");
    return;
  }
  cache.insert(frame, std::move(groups), settings_key);
}

runtime::Task<AppResult<GroupList>> Pipeline::run(const CapturedFrame& frame, RunSettings settings,
                                                  runtime::CancellationToken cancel,
                                                  SharedRunningEmitter emitter) const {
  const auto started = Clock::now();
  LOG_DEBUG(kLogTarget, "pipeline started");
  if (cancel.is_cancelled()) {
    LOG_DEBUG(kLogTarget, "pipeline cancelled before start");
    co_return GroupList{};
  }

  const std::string key = settings_key(settings);
  if (std::optional<GroupList> cached = check_cache_step(*pipeline_cache_, frame, key)) {
    co_return std::move(*cached);
  }

  if (emitter) emitter->emit_pipeline_running(true);
  emitter.reset();

  if (cancel.is_cancelled()) {
    LOG_DEBUG(kLogTarget, "pipeline cancelled after cache step");
    co_return GroupList{};
  }

  // The time measured includes the wait for the OCR slot, so a run queued behind an abandoned
  // recognition shows a longer OCR time.
  const auto ocr_started = Clock::now();
  AppResult<std::vector<OcrBox>> boxes = co_await ocr_step(frame, settings.source_language, *this);
  const auto ocr_elapsed = Clock::now() - ocr_started;
  // An OCR error is returned before the token is looked at, so a run cancelled meanwhile can still
  // end in an error instead of an empty list.
  if (!boxes) co_return std::unexpected(std::move(boxes).error());

  if (cancel.is_cancelled()) {
    LOG_DEBUG(kLogTarget, "pipeline cancelled after OCR step");
    co_return GroupList{};
  }

  GroupList groups = translation_groups_step(*boxes, settings.subtitle_mode);
  // Destroys the boxes now; the coroutine frame would otherwise hold them through the whole
  // translation.
  boxes->clear();

  if (cancel.is_cancelled()) {
    LOG_DEBUG(kLogTarget, "pipeline cancelled after translation_groups_step");
    co_return GroupList{};
  }

  std::optional<std::string> translation_source;
  // "general" becomes an empty optional for the translation, while OCR above received the word
  // itself; another value, such as "ja", is passed to both.
  if (settings.source_language != "general") translation_source = settings.source_language;

  const auto translate_started = Clock::now();
  AppResult<void> translated =
      co_await translate_step(groups, translate_cache_, settings.target_language, std::move(translation_source),
                              settings.provider, settings.context, settings.auth_token, cancel);
  const auto translate_elapsed = Clock::now() - translate_started;
  if (!translated) co_return std::unexpected(std::move(translated).error());

  // translate_step reports a cancellation as success, so without this check groups with missing
  // translations could be cached and served to later runs.
  if (cancel.is_cancelled()) {
    LOG_DEBUG(kLogTarget, "pipeline cancelled after translate_step (skipping cache)");
    co_return GroupList{};
  }

  cache_step(*pipeline_cache_, frame, groups, key);

  // Reached only by runs that got through every step: cache hits, cancelled runs and failed ones
  // return earlier and leave no timing line.
  LOG_INFO(kTimingTarget, "pipeline finished",
           {{"total_elapsed", seconds_text(Clock::now() - started)},
            {"ocr", seconds_text(ocr_elapsed)},
            {"translate", seconds_text(translate_elapsed)}});
  co_return groups;
}

}  // namespace ulmaren_lib::core::pipeline
