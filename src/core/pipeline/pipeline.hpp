#pragma once
// One capture-to-translation run: result-cache check, OCR on the blocking pool, grouping, translation
// of what the translate cache does not know, result-cache store. Each step runs in its own log span and
// the run checks its cancellation token between the steps; a cancelled run returns an empty list and
// caches nothing.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/captured_frame.hpp"
#include "core/ocr/vorn_ocr.hpp"
#include "core/pipeline/cache.hpp"
#include "core/pipeline/translate_cache.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/runtime/exclusive_slot.hpp"
#include "core/runtime/runtime.hpp"
#include "core/translation_groups.hpp"

namespace ulmaren_lib::core::pipeline {

inline constexpr std::string_view kLogTarget = "ulmaren_lib::core::pipeline";

// Where a run announces that it has real work to do. The application's results emitter implements it;
// the run never announces the end (its caller does).
class RunningEmitter {
 public:
  virtual ~RunningEmitter() = default;
  // Never fails from the caller's point of view.
  virtual void emit_pipeline_running(bool running) = 0;
};
using SharedRunningEmitter = std::shared_ptr<RunningEmitter>;

// The settings one run works with (a snapshot taken by the caller).
struct RunSettings {
  std::string target_language;
  std::string source_language;
  std::string provider;
  std::string context;
  std::optional<std::string> auth_token;
  bool subtitle_mode = false;
};

// "target::source::provider::context::true|false", e.g. "en::general::openai::::false".
[[nodiscard]] std::string settings_key(const RunSettings& settings);

// True only for the exact values "1", "on", "ON", "yes", "YES", "true", "TRUE", "True" (no trimming).
[[nodiscard]] bool env_flag(const char* name);

using GroupList = std::vector<TranslationGroup>;
using SharedOcrEngineMap = ocr::vorn_ocr::SharedOcrEngineMap;

class Pipeline {
 public:
  static constexpr std::size_t kTranslateCacheCapacity = 10'000;
  static constexpr std::chrono::seconds kTranslateCacheTimeToLive{3600};

  // Empty caches and engine map; OCR engines are built from the models in `models_dir` on first use.
  explicit Pipeline(std::filesystem::path models_dir);
  // The same with another way of building engines (tests).
  Pipeline(std::filesystem::path models_dir, ocr::vorn_ocr::OcrEngineFactory engine_factory);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // One run over `frame`; the frame and the pipeline must outlive the returned task. Sends
  // `pipeline-running` true through `emitter` only after a result-cache miss, and drops its handle to
  // the emitter right after.
  [[nodiscard]] runtime::Task<AppResult<GroupList>> run(const CapturedFrame& frame, RunSettings settings,
                                                        runtime::CancellationToken cancel,
                                                        SharedRunningEmitter emitter) const;

  [[nodiscard]] PipelineCache& pipeline_cache() const noexcept { return *pipeline_cache_; }
  [[nodiscard]] const std::shared_ptr<TranslateCache>& translate_cache() const noexcept { return translate_cache_; }
  [[nodiscard]] const std::filesystem::path& models_dir() const noexcept { return models_dir_; }
  [[nodiscard]] const SharedOcrEngineMap& ocr_engines() const noexcept { return ocr_engines_; }
  // Held by the recognition running on the blocking pool, also after its run was abandoned: a new
  // recognition starts only when the previous one has ended, so abandoned ones never pile up there.
  [[nodiscard]] const runtime::ExclusiveSlot& ocr_slot() const noexcept { return ocr_slot_; }

 private:
  std::shared_ptr<PipelineCache> pipeline_cache_;
  std::shared_ptr<TranslateCache> translate_cache_;
  std::filesystem::path models_dir_;
  SharedOcrEngineMap ocr_engines_;
  runtime::ExclusiveSlot ocr_slot_;
};

// ---- The steps, each called at most once per run ------------------------------------------------

// The cached list for this frame and settings key, or nothing.
[[nodiscard]] std::optional<GroupList> check_cache_step(const PipelineCache& cache, const CapturedFrame& frame,
                                                        std::string_view settings_key);

// Recognition on the blocking pool over its own copy of the frame, one at a time (the pipeline's OCR
// slot). A frame the recogniser refuses for its size (`ocr::vorn_ocr::check_frame_size`) fails before it
// is copied. A task that does not end normally gives "OCR blocking task panicked".
[[nodiscard]] runtime::Task<AppResult<std::vector<ocr::vorn_ocr::OcrBox>>> ocr_step(const CapturedFrame& frame,
                                                                                   std::string source_language,
                                                                                   const Pipeline& pipeline);

[[nodiscard]] GroupList translation_groups_step(const std::vector<ocr::vorn_ocr::OcrBox>& boxes, bool subtitle_mode);

// Fills the groups' translations in place. Switched off by DISABLE_TRANSLATION; a cancellation is a
// success that leaves the groups as they were.
[[nodiscard]] runtime::Task<AppResult<void>> translate_step(GroupList& groups, std::shared_ptr<TranslateCache> cache,
                                                            std::string target_language,
                                                            std::optional<std::string> source_language,
                                                            std::string provider, std::string context,
                                                            std::optional<std::string> auth_token,
                                                            runtime::CancellationToken cancel);

// Stores the list unless SKIP_CACHE is exactly "1".
void cache_step(PipelineCache& cache, const CapturedFrame& frame, GroupList groups, std::string_view settings_key);

}  // namespace ulmaren_lib::core::pipeline
