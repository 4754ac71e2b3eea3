#pragma once
// Decides when the text pipeline runs over the region under the scanner, runs it and turns its
// outcome into events. A loop task runs an iteration on every tick (at least 16 ms after the previous
// pass) and every settings change while continuous mode is on; manual runs start one iteration each.
// Nothing is captured while no window (scanner or Results) shows results.
// Iterations exclude each other, skip a frame whose pixels and translation settings are unchanged
// since the last result sent, and keep the displayed groups while the recognised texts stay the same.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/captured_frame.hpp"
#include "core/pipeline/pipeline.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/runtime/runtime.hpp"
#include "core_shell/app_manager/frame_fingerprint.hpp"
#include "core_shell/app_manager/results_emitter.hpp"
#include "core_shell/app_manager/settings_manager/settings_manager.hpp"
#include "core_shell/app_manager/window_manager/window_capture.hpp"
#include "core_shell/app_manager/window_manager/window_state_store.hpp"

namespace ulmaren_lib::core_shell::app_manager {

inline constexpr std::string_view kRunnerLogTarget = "ulmaren_lib::core_shell::app_manager::pipeline_runner";

using core::pipeline::GroupList;

// One run of the text pipeline over a frame, as the runner sees it (the production one is
// core::pipeline::Pipeline::run). `frame` outlives the returned task.
class FramePipeline {
 public:
  virtual ~FramePipeline() = default;
  [[nodiscard]] virtual core::runtime::Task<core::AppResult<GroupList>> run(
      const core::CapturedFrame& frame, core::pipeline::RunSettings settings, core::runtime::CancellationToken cancel,
      core::pipeline::SharedRunningEmitter emitter) = 0;
  // The image kept with the results of these pixels, if the pipeline keeps one (see ResultImage).
  [[nodiscard]] virtual core::pipeline::SharedFrameImage frame_image(const core::pipeline::FrameDigest& /*pixels*/) const {
    return nullptr;
  }
};
using SharedFramePipeline = std::shared_ptr<FramePipeline>;

// The text pipeline itself behind the seam.
[[nodiscard]] SharedFramePipeline frame_pipeline(std::shared_ptr<const core::pipeline::Pipeline> pipeline);

// The translation settings a stored result was made with: its groups are only reused for a run with
// the same ones.
struct TranslationKey {
  std::string target_language;
  std::string source_language;
  std::string provider;
  std::string context;
  friend bool operator==(const TranslationKey&, const TranslationKey&) = default;
};

class PipelineRunner {
 public:
  struct Options {
    // The pause after a failed iteration, during which no other iteration starts.
    std::chrono::steady_clock::duration error_pause = std::chrono::seconds(5);
  };

  // Starts the loop task on `runtime`, which outlives the runner's tasks.
  PipelineRunner(SharedResultsEmitter emitter, SharedFramePipeline pipeline,
                 window_manager::SharedFrameSource frame_source, settings_manager::SettingsReceiver settings_rx,
                 window_manager::WindowStatesReceiver window_states_rx, std::uint64_t interval_ms,
                 core::runtime::Runtime& runtime, Options options);
  PipelineRunner(SharedResultsEmitter emitter, SharedFramePipeline pipeline,
                 window_manager::SharedFrameSource frame_source, settings_manager::SettingsReceiver settings_rx,
                 window_manager::WindowStatesReceiver window_states_rx, std::uint64_t interval_ms,
                 core::runtime::Runtime& runtime)
      : PipelineRunner(std::move(emitter), std::move(pipeline), std::move(frame_source), std::move(settings_rx),
                       std::move(window_states_rx), interval_ms, runtime, Options{}) {}
  // Stops the loop task (the program's runner lives until the process ends).
  ~PipelineRunner();
  PipelineRunner(const PipelineRunner&) = delete;
  PipelineRunner& operator=(const PipelineRunner&) = delete;

  // Starts one manual run ("manual-invoke") and returns at once; it runs only when the scanner is ready
  // and a window shows results. Asked for while an iteration is in flight, it runs once that iteration
  // has ended; asks made meanwhile are that same one run.
  void trigger_manual_run() const;
  // Cancels the current run and forgets the last result's fingerprint and groups.
  void cancel_and_reset() const;

  // What the runner has done so far, for those who wait for it to settle (tests, benchmarks): a state
  // in which nothing is left to happen can be waited for instead of waited out.
  struct Progress {
    std::uint64_t loop_passes = 0;       // passes of the loop ended, with the iteration each ran
    std::uint64_t settings_changes = 0;  // of those, passes that took up a settings change
    std::uint64_t manual_asks = 0;       // manual runs settled: run, left to the iteration in flight, or not to run
    bool busy = false;                   // an iteration holds the runner, or a manual run waits for it
  };
  [[nodiscard]] Progress progress() const;

  // Shared by the runner's tasks.
  struct State;

 private:
  std::shared_ptr<State> state_;
  core::runtime::Runtime* runtime_;
  core::runtime::CancellationToken loop_cancel_;
};

// The groups to send for a new result, all under the stored groups' lock: the stored ones when the
// texts (in order) and the translation key are unchanged, or when subtitle mode got an empty result
// after a non-empty one; otherwise the new ones, which are stored.
struct StoredGroups {
  GroupList groups;
  std::optional<TranslationKey> key;
};
[[nodiscard]] GroupList update_last_groups(StoredGroups& stored, GroupList groups, const TranslationKey& key,
                                           bool subtitle_mode);

}  // namespace ulmaren_lib::core_shell::app_manager
