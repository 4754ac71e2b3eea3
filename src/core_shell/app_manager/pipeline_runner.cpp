#include "core_shell/app_manager/pipeline_runner.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/format.hpp"
#include "base/log.hpp"

namespace ulmaren_lib::core_shell::app_manager {

using core::AppError;
using core::AppResult;
using core::CapturedFrame;
using core::runtime::CancellationToken;
using core::runtime::Task;

struct PipelineRunner::State {
  State(SharedResultsEmitter emitter_in, SharedFramePipeline pipeline_in,
        window_manager::SharedFrameSource frame_source_in, settings_manager::SettingsReceiver settings_in,
        window_manager::WindowStatesReceiver window_states_in, std::uint64_t interval, Options options_in)
      : emitter(std::move(emitter_in)), pipeline(std::move(pipeline_in)), frame_source(std::move(frame_source_in)),
        settings(std::move(settings_in)), window_states(std::move(window_states_in)), interval_ms(interval),
        options(options_in) {}

  SharedResultsEmitter emitter;
  SharedFramePipeline pipeline;
  window_manager::SharedFrameSource frame_source;
  settings_manager::SettingsReceiver settings;         // read only: never waited on here
  window_manager::WindowStatesReceiver window_states;  // read only
  std::atomic<std::uint64_t> interval_ms{0};
  Options options;

  // Taking and releasing an iteration happen under run_cancel_mutex, together with the token the
  // iteration runs with and the manual run left to it.
  std::atomic<bool> in_flight{false};

  std::mutex run_cancel_mutex;
  CancellationToken run_cancel;
  CancellationToken in_flight_cancel;  // the token of the iteration in flight
  // A manual run asked for while an iteration was in flight: that iteration runs it when it ends.
  bool manual_pending = false;

  // Iterations that took the slot and have not yet sent their end ("running false" follows the slot's
  // release).
  std::atomic<int> ending_iterations{0};
  std::atomic<std::uint64_t> loop_passes{0};
  std::atomic<std::uint64_t> settings_changes{0};
  std::atomic<std::uint64_t> manual_asks{0};

  std::mutex fingerprint_mutex;
  std::optional<Fingerprint> last_fingerprint;
  // The pixels of the frame the source gave last: with them a pass whose region the source knows to be
  // unchanged finds its fingerprint without a capture.
  std::optional<PixelsHash> last_pixels;

  std::mutex groups_mutex;
  StoredGroups last_groups;
};

namespace {

using State = PipelineRunner::State;

constexpr std::uint64_t kMinIntervalMs = 16;

// What one iteration lets its pipeline run announce: "running" reaches the pages only while the
// iteration is live, so abandoned work can never show "running" after the iteration's final "not
// running".
class IterationEmitter final : public core::pipeline::RunningEmitter {
 public:
  IterationEmitter(SharedResultsEmitter target, CancellationToken cancel)
      : target_(std::move(target)), cancel_(std::move(cancel)) {}
  void emit_pipeline_running(bool running) override {
    std::lock_guard lock(mutex_);
    if (ended_ || cancel_.is_cancelled()) return;
    target_->emit_pipeline_running(running);
  }
  // After this nothing more is forwarded.
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }

 private:
  std::mutex mutex_;
  SharedResultsEmitter target_;
  CancellationToken cancel_;
  bool ended_ = false;
};

class CorePipeline final : public FramePipeline {
 public:
  explicit CorePipeline(std::shared_ptr<const core::pipeline::Pipeline> pipeline) : pipeline_(std::move(pipeline)) {}
  Task<AppResult<GroupList>> run(const CapturedFrame& frame, core::pipeline::RunSettings settings,
                                 CancellationToken cancel, core::pipeline::SharedRunningEmitter emitter) override {
    const auto pipeline = pipeline_;  // alive until the run ends
    co_return co_await pipeline->run(frame, std::move(settings), std::move(cancel), std::move(emitter));
  }
  core::pipeline::SharedFrameImage frame_image(const core::pipeline::FrameDigest& pixels) const override {
    return pipeline_->pipeline_cache().frame_image(pixels);
  }

 private:
  std::shared_ptr<const core::pipeline::Pipeline> pipeline_;
};

base::log::Field reason_field(std::string_view reason) { return base::log::field("reason", std::string(reason)); }

// The results page draws the captured image only in dual-window mode with the image on.
bool shows_image(const settings_manager::AppSettings& settings) { return settings.dual_window && settings.emit_image; }

// An unchanged pass found without capturing: the last frame's pixels give the last result's fingerprint
// with these settings, and the source knows its region shows those pixels still.
Task<bool> unchanged_without_capture(std::shared_ptr<State> state, const core::pipeline::RunSettings& settings) {
  {
    std::lock_guard lock(state->fingerprint_mutex);
    if (!state->last_pixels || !state->last_fingerprint ||
        state->last_pixels->with_settings(settings.target_language, settings.source_language, settings.provider,
                                          settings.context, settings.subtitle_mode) != *state->last_fingerprint)
      co_return false;
  }
  co_return co_await state->frame_source->frame_unchanged();
}

// Steps 1 to 9 of an iteration; a stop on the way (cancelled, unchanged) is a success.
Task<AppResult<void>> iteration_body(std::shared_ptr<State> state, CancellationToken cancel,
                                     std::shared_ptr<IterationEmitter> running) {
  const settings_manager::AppSettings settings = state->settings.borrow();
  const core::pipeline::RunSettings run_settings{.target_language = settings.target_language,
                                                 .source_language = settings.source_language,
                                                 .provider = settings.translation_provider,
                                                 .context = settings.translation_context,
                                                 .auth_token = settings.auth_token,
                                                 .subtitle_mode = settings.subtitle_mode};

  if (co_await unchanged_without_capture(state, run_settings)) {
    LOG_TRACE(kRunnerLogTarget, "frame unchanged since last emit; skipping");
    co_return AppResult<void>{};
  }

  std::optional<AppResult<CapturedFrame>> captured =
      co_await core::runtime::until_cancelled(cancel, state->frame_source->capture_frame());
  if (!captured) {
    // The source may have captured all the same: its last frame is not the one kept.
    std::lock_guard lock(state->fingerprint_mutex);
    state->last_pixels.reset();
    LOG_TRACE(kRunnerLogTarget, "pipeline iteration cancelled before capture");
    co_return AppResult<void>{};
  }
  if (!*captured) co_return std::unexpected(std::move(*captured).error());
  const CapturedFrame frame = std::move(**captured);
  captured.reset();

  PixelsHash pixels(frame);
  const core::pipeline::FrameDigest pixels_digest = pixels.pixels_digest();
  const Fingerprint fingerprint =
      pixels.with_settings(run_settings.target_language, run_settings.source_language, run_settings.provider,
                           run_settings.context, run_settings.subtitle_mode);
  {
    std::lock_guard lock(state->fingerprint_mutex);
    state->last_pixels = std::move(pixels);
    if (state->last_fingerprint == fingerprint) {
      LOG_TRACE(kRunnerLogTarget, "frame unchanged since last emit; skipping");
      co_return AppResult<void>{};
    }
  }

  std::optional<AppResult<GroupList>> ran = co_await core::runtime::until_cancelled(
      cancel, state->pipeline->run(frame, run_settings, cancel, running));
  running.reset();
  if (!ran) {
    LOG_TRACE(kRunnerLogTarget, "pipeline iteration cancelled before pipeline.run");
    co_return AppResult<void>{};
  }
  if (!*ran) co_return std::unexpected(std::move(*ran).error());

  if (cancel.is_cancelled()) {
    LOG_TRACE(kRunnerLogTarget, "pipeline iteration cancelled before emit; skipping emit");
    co_return AppResult<void>{};
  }

  const TranslationKey key{run_settings.target_language, run_settings.source_language, run_settings.provider,
                           run_settings.context};
  GroupList groups;
  {
    std::lock_guard lock(state->groups_mutex);
    groups = update_last_groups(state->last_groups, std::move(**ran), key, run_settings.subtitle_mode);
  }
  // A failure to send is dropped: the fingerprint is stored all the same, so the frame is not redone.
  (void)state->emitter->emit_results(frame, groups,
                                     {state->pipeline->frame_image(pixels_digest), shows_image(settings)});
  {
    std::lock_guard lock(state->fingerprint_mutex);
    state->last_fingerprint = fingerprint;
  }
  co_return AppResult<void>{};
}

// Captures and sends only while the region is to be read and a window can show what is sent: the
// screen's text is never read for nobody.
bool may_run(const window_manager::WindowStates& windows) { return windows.scanner_ready && windows.shows_results(); }

// Takes the one iteration slot with the current token. When an iteration holds it, a manual run is left
// to that iteration to start once it ends (never more than one): the user asked for the screen as it is
// now, which the iteration in flight may have captured before a change.
std::optional<CancellationToken> begin_iteration(State& state, std::string_view reason) {
  std::lock_guard lock(state.run_cancel_mutex);
  if (state.in_flight.load()) {
    if (reason == "manual-invoke") state.manual_pending = true;
    LOG_TRACE(kRunnerLogTarget, "Skipping run: already in-flight", {reason_field(reason)});
    return std::nullopt;
  }
  state.in_flight.store(true);
  ++state.ending_iterations;
  state.in_flight_cancel = state.run_cancel;
  return state.in_flight_cancel;
}

// Releases the slot, or keeps it for the pending manual run and returns that run's token.
std::optional<CancellationToken> end_iteration(State& state) {
  std::lock_guard lock(state.run_cancel_mutex);
  if (std::exchange(state.manual_pending, false) && may_run(state.window_states.borrow())) {
    state.in_flight_cancel = state.run_cancel;
    return state.in_flight_cancel;
  }
  state.in_flight.store(false);
  return std::nullopt;
}

Task<void> run_iteration(std::shared_ptr<State> state, std::string_view reason) {
  std::optional<CancellationToken> next = begin_iteration(*state, reason);
  if (!next) co_return;
  while (next) {
    const CancellationToken cancel = *std::move(next);
    const auto started = std::chrono::steady_clock::now();
    auto running = std::make_shared<IterationEmitter>(state->emitter, cancel);

    AppResult<void> outcome = co_await iteration_body(state, cancel, running);
    if (outcome) {
      LOG_DEBUG(kRunnerLogTarget, "pipeline run finished",
                {base::log::field("elapsed", base::format_duration(std::chrono::steady_clock::now() - started)),
                 reason_field(reason)});
    } else {
      LOG_ERROR(kRunnerLogTarget, "pipeline run failed",
                {base::log::field("e", outcome.error().chain_text()), reason_field(reason)});
      state->emitter->emit_pipeline_error(outcome.error().message());
      co_await core::runtime::sleep(state->options.error_pause);
    }
    running->end();
    next = end_iteration(*state);
    state->emitter->emit_pipeline_running(false);
    reason = "manual-invoke";
  }
  --state->ending_iterations;
}

Task<void> run_manual(std::shared_ptr<State> state) {
  if (may_run(state->window_states.borrow())) co_await run_iteration(state, "manual-invoke");
  ++state->manual_asks;
}

// What ends the loop's wait before its timer: a settings change or the loop's end. The two waits
// live as long as the loop instead of being started and abandoned on every pass: an abandoned wait
// ends by an exception, which cost more than the rest of an unchanged pass. Everything here runs on
// the run time's one event thread.
struct LoopWake {
  explicit LoopWake(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
  bool settings_changed = false;
  bool stopped = false;
};

// Notes every settings change. When the channel has no sender any more it waits for ever, and the
// loop goes on with its timer alone.
Task<void> watch_settings(std::shared_ptr<LoopWake> wake, settings_manager::SettingsReceiver settings) {
  while (co_await settings.changed()) {
    wake->settings_changed = true;
    wake->timer.cancel();
  }
  const CancellationToken never;
  co_await never.cancelled();
}

Task<void> wake_loop(std::shared_ptr<LoopWake> wake, settings_manager::SettingsReceiver settings,
                     CancellationToken loop_cancel) {
  (void)co_await core::runtime::first_of(loop_cancel.cancelled(), watch_settings(wake, std::move(settings)));
  wake->stopped = true;
  wake->timer.cancel();
}

Task<void> run_loop(std::shared_ptr<State> state, settings_manager::SettingsReceiver settings,
                    CancellationToken loop_cancel) {
  LOG_DEBUG(kRunnerLogTarget, "PipelineRunner loop started");
  const auto executor = co_await asio::this_coro::executor;
  const auto wake = std::make_shared<LoopWake>(executor);
  asio::co_spawn(executor, wake_loop(wake, std::move(settings), std::move(loop_cancel)), asio::detached);
  for (;;) {
    // A change seen while the last iteration ran triggers at once.
    if (!wake->stopped && !wake->settings_changed) {
      const std::uint64_t interval_ms = std::max(state->interval_ms.load(), kMinIntervalMs);
      wake->timer.expires_after(std::chrono::milliseconds(interval_ms));
      std::error_code ended_early;
      co_await wake->timer.async_wait(asio::redirect_error(asio::use_awaitable, ended_early));
    }
    if (wake->stopped) {
      LOG_DEBUG(kRunnerLogTarget, "PipelineRunner loop stopped");
      co_return;
    }
    const bool settings_changed = std::exchange(wake->settings_changed, false);
    const std::string_view trigger = settings_changed ? "settings-change" : "tick";
    const settings_manager::AppSettings current = state->settings.borrow();
    // The results page may draw the image now, whatever the mode: it gets the last one.
    if (settings_changed) state->emitter->show_image(shows_image(current));
    const bool continuous = current.continuous_mode;
    if (continuous && may_run(state->window_states.borrow())) co_await run_iteration(state, trigger);
    if (settings_changed) ++state->settings_changes;
    ++state->loop_passes;
  }
}

}  // namespace

SharedFramePipeline frame_pipeline(std::shared_ptr<const core::pipeline::Pipeline> pipeline) {
  return std::make_shared<CorePipeline>(std::move(pipeline));
}

GroupList update_last_groups(StoredGroups& stored, GroupList groups, const TranslationKey& key, bool subtitle_mode) {
  const bool same_texts = groups.size() == stored.groups.size() &&
                          std::ranges::equal(groups, stored.groups, {}, &core::translation_groups::TranslationGroup::text,
                                             &core::translation_groups::TranslationGroup::text);
  // Texts alone are not enough: a run with other translation settings carries fresh translations.
  if (same_texts && stored.key == key) return stored.groups;
  if (subtitle_mode && groups.empty() && !stored.groups.empty()) return stored.groups;
  stored.groups = groups;
  stored.key = key;
  return groups;
}

PipelineRunner::PipelineRunner(SharedResultsEmitter emitter, SharedFramePipeline pipeline,
                               window_manager::SharedFrameSource frame_source,
                               settings_manager::SettingsReceiver settings_rx,
                               window_manager::WindowStatesReceiver window_states_rx, std::uint64_t interval_ms,
                               core::runtime::Runtime& runtime, Options options)
    : state_(std::make_shared<State>(std::move(emitter), std::move(pipeline), std::move(frame_source), settings_rx,
                                     std::move(window_states_rx), interval_ms, options)),
      runtime_(&runtime) {
  runtime.spawn(run_loop(state_, std::move(settings_rx), loop_cancel_));
}

PipelineRunner::~PipelineRunner() { loop_cancel_.cancel(); }

void PipelineRunner::trigger_manual_run() const { runtime_->spawn(run_manual(state_)); }

PipelineRunner::Progress PipelineRunner::progress() const {
  std::lock_guard lock(state_->run_cancel_mutex);
  return Progress{.loop_passes = state_->loop_passes.load(),
                  .settings_changes = state_->settings_changes.load(),
                  .manual_asks = state_->manual_asks.load(),
                  .busy = state_->ending_iterations.load() > 0 || state_->manual_pending};
}

void PipelineRunner::cancel_and_reset() const {
  std::lock_guard cancel_lock(state_->run_cancel_mutex);
  state_->run_cancel.cancel();
  state_->run_cancel = CancellationToken{};
  {
    std::lock_guard lock(state_->fingerprint_mutex);
    state_->last_fingerprint.reset();
    state_->last_pixels.reset();
  }
  {
    std::lock_guard lock(state_->groups_mutex);
    state_->last_groups = StoredGroups{};
  }
}

}  // namespace ulmaren_lib::core_shell::app_manager
