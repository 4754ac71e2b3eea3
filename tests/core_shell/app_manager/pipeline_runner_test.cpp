#include "core_shell/app_manager/pipeline_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "core/runtime/watch.hpp"
#include "platform/headless/headless_app.hpp"

namespace ulmaren_lib::core_shell::app_manager {
namespace {

using namespace std::chrono_literals;
using core::AppResult;
using core::CapturedFrame;
using core::pipeline::RunSettings;
using core::runtime::CancellationToken;
using core::runtime::Task;
using core::translation_groups::TranslationGroup;
using settings_manager::AppSettings;

// Polls until `done` holds; false after a generous limit (a hung runner, not a slow machine).
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A gate a fake can wait at: open() lets every waiter through, at once and later.
struct Gate {
  CancellationToken token;
  std::atomic<int> waiting{0};
  Task<void> pass() {
    ++waiting;
    co_await token.cancelled();
    --waiting;
  }
  void open() { token.cancel(); }
};

CapturedFrame solid_frame(std::uint8_t shade) {
  return CapturedFrame{std::vector<std::uint8_t>(8 * 4 * 4, shade), 8, 4};
}

class FakeFrameSource final : public window_manager::FrameSource {
 public:
  Task<AppResult<CapturedFrame>> capture_frame() override {
    ++captures;
    if (const std::shared_ptr<Gate> gate = held()) co_await gate->pass();
    std::lock_guard lock(mutex);
    if (failure) co_return core::app_error(*failure);
    set_since_capture = false;
    co_return frame;
  }
  // Like a capture facility with an account of changes, when `tells_changes` is set: unchanged while
  // no other frame was set since the last capture.
  Task<bool> frame_unchanged() override {
    std::lock_guard lock(mutex);
    co_return tells_changes && !set_since_capture;
  }
  void set_frame(CapturedFrame next) {
    std::lock_guard lock(mutex);
    frame = std::move(next);
    set_since_capture = true;
  }
  // Later captures wait at a new gate until it opens; the gate is returned.
  std::shared_ptr<Gate> hold() {
    std::lock_guard lock(mutex);
    return gate_ = std::make_shared<Gate>();
  }
  std::shared_ptr<Gate> held() {
    std::lock_guard lock(mutex);
    return gate_;
  }
  std::atomic<int> captures{0};
  std::shared_ptr<Gate> gate_;
  std::mutex mutex;
  CapturedFrame frame = solid_frame(10);
  std::optional<std::string> failure;
  bool tells_changes = false;
  bool set_since_capture = true;
};

TranslationGroup group(std::string text, std::int32_t x, std::optional<std::string> translated) {
  TranslationGroup g;
  g.x = x;
  g.y = 5;
  g.w = 40;
  g.h = 10;
  g.text = std::move(text);
  g.translated_text = std::move(translated);
  g.word_indices = {0};
  return g;
}

// Answers like a pipeline-cache miss: "running", then the scripted groups or error.
class FakePipeline final : public FramePipeline {
 public:
  using Script = std::function<AppResult<GroupList>(const CapturedFrame&, const RunSettings&)>;
  Task<AppResult<GroupList>> run(const CapturedFrame& frame, RunSettings settings, CancellationToken,
                                 core::pipeline::SharedRunningEmitter emitter) override {
    ++runs;
    emitter->emit_pipeline_running(true);
    {
      std::lock_guard lock(mutex);
      last_emitter = emitter;
    }
    emitter.reset();
    if (const std::shared_ptr<Gate> gate = held()) co_await gate->pass();
    Script current;
    {
      std::lock_guard lock(mutex);
      current = script;
    }
    co_return current(frame, settings);
  }
  void set_script(Script next) {
    std::lock_guard lock(mutex);
    script = std::move(next);
  }
  // Later runs wait at a new gate until it opens (none when `hold` is false); the gate is returned.
  std::shared_ptr<Gate> hold(bool on = true) {
    std::lock_guard lock(mutex);
    return gate_ = on ? std::make_shared<Gate>() : nullptr;
  }
  std::shared_ptr<Gate> held() {
    std::lock_guard lock(mutex);
    return gate_;
  }
  std::atomic<int> runs{0};
  std::shared_ptr<Gate> gate_;
  std::mutex mutex;
  // By default one group whose translation names the target language.
  Script script = [](const CapturedFrame&, const RunSettings& s) -> AppResult<GroupList> {
    return GroupList{group("Hello", 1, s.target_language + ":Hallo")};
  };
  core::pipeline::SharedRunningEmitter last_emitter;  // what abandoned work could still hold
};

class PipelineRunnerTest : public ::testing::Test {
 protected:
  PipelineRunnerTest() : app(context()) {
    AppSettings initial;
    initial.continuous_mode = false;
    // The results page draws the image (dual-window mode with the image on): results carry it.
    initial.dual_window = true;
    initial.emit_image = true;
    settings = std::make_unique<core::runtime::WatchChannel<AppSettings>>(initial);
    windows.mark_visible(window_manager::WindowKind::Scanner);  // results can be seen
  }
  ~PipelineRunnerTest() override {
    runner.reset();
    // Tokens with waiters must go while the run time that owns the waiters' timers still exists.
    pipeline->hold(false);
    {
      std::lock_guard lock(frames->mutex);
      frames->gate_.reset();
    }
    std::lock_guard lock(pipeline->mutex);
    pipeline->last_emitter.reset();
  }

  static platform::AppContext context() {
    platform::AppContext c;
    for (const char* label : {"Scanner", "Results"}) {
      platform::WindowConfig w;
      w.label = label;
      c.windows.push_back(w);
    }
    return c;
  }

  void start(PipelineRunner::Options options = {.error_pause = 300ms}) {
    runner = std::make_unique<PipelineRunner>(std::make_shared<ResultsEmitter>(app), pipeline, frames,
                                              settings->subscribe(), windows.receiver(), 0, runtime, options);
  }
  void change(const std::function<void(AppSettings&)>& edit) { settings->send_modify(edit); }

  // The events so far, one short text each: "image", "groups [..texts..]", "error null", "running false".
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : app.emitted()) {
      if (e.event == "update-image") out.push_back("image");
      else if (e.event == "update-translation-groups") out.push_back("groups " + e.payload_text);
      else if (e.event == "pipeline-error") out.push_back("error " + e.payload.dump());
      else if (e.event == "pipeline-running") out.push_back(std::string("running ") + e.payload.dump());
    }
    return out;
  }
  std::size_t count(std::string_view event) const {
    std::size_t n = 0;
    for (const auto& e : events())
      if (e.starts_with(event)) ++n;
    return n;
  }
  // Waits for the end of `n` iterations in all (each ends with "running false").
  bool iterations_ended(std::size_t n) {
    return wait_until([&] { return count("running false") >= n; });
  }
  // Waits until nothing is left to happen of what the test asked for: `manual_asks` manual runs have
  // settled, the loop has taken up `settings_changes` settings changes and then gone round twice more
  // (so its ticks were looked at), and no iteration holds the runner or waits for it.
  bool settled(std::uint64_t manual_asks, std::uint64_t settings_changes = 0) {
    std::optional<std::uint64_t> passes_then;
    return wait_until([&] {
      const PipelineRunner::Progress now = runner->progress();
      if (now.manual_asks < manual_asks || now.settings_changes < settings_changes) return false;
      if (!passes_then) passes_then = now.loop_passes;
      return now.loop_passes >= *passes_then + 2 && !now.busy;
    });
  }
  std::size_t finished(std::string_view reason) const {
    std::size_t n = 0;
    for (const auto& e : log.with_message("pipeline run finished"))
      if (*e.field_value("reason") == reason) ++n;
    return n;
  }
  // The groups payload of the last "update-translation-groups".
  nlohmann::json last_groups() const {
    nlohmann::json last;
    for (const auto& e : app.emitted())
      if (e.event == "update-translation-groups") last = e.payload;
    return last;
  }

  // Destroyed in reverse: the runner stops its loop, the channels wake their waiters while the run
  // time still runs, the run time finishes its current step and drops what is pending, then the rest.
  base::log::ScopedCapture log;
  platform::headless::HeadlessApp app;
  std::shared_ptr<FakeFrameSource> frames = std::make_shared<FakeFrameSource>();
  std::shared_ptr<FakePipeline> pipeline = std::make_shared<FakePipeline>();
  core::runtime::Runtime runtime;
  std::unique_ptr<core::runtime::WatchChannel<AppSettings>> settings;
  window_manager::WindowStateStore windows;
  std::unique_ptr<PipelineRunner> runner;
};

TEST_F(PipelineRunnerTest, ManualRunSendsImageGroupsAndTheEndOfTheRun) {
  windows.mark_scanner_ready();
  start();
  runner->trigger_manual_run();
  ASSERT_TRUE(iterations_ended(1));
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "running true", "image",
                          R"(groups [{"id":0,"x":1,"y":5,"w":40,"h":10,"text":"Hello","translated_text":"en:Hallo","word_indices":[0]}])",
                          "error null", "running false"}));
  EXPECT_EQ(finished("manual-invoke"), 1u);
}

TEST_F(PipelineRunnerTest, NothingRunsWithoutTheScannerOrContinuousMode) {
  struct Case {
    const char* name;
    bool continuous;
    bool ready;
    int want_runs;  // after a manual run and some ticks and a settings change
  };
  const Case cases[] = {
      {"continuous off, ready: only the manual run", false, true, 1},
      {"continuous on, not ready", true, false, 0},
      {"continuous off, not ready", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner.reset();
    app.clear_calls();
    log.clear();
    pipeline->runs = 0;
    frames->captures = 0;
    windows.mark_scanner_not_ready();
    if (c.ready) windows.mark_scanner_ready();
    change([&](AppSettings& s) { s.continuous_mode = c.continuous; });
    frames->set_frame(solid_frame(static_cast<std::uint8_t>(c.want_runs + c.continuous * 2 + c.ready * 4)));
    start();
    runner->trigger_manual_run();
    change([](AppSettings& s) { s.dual_window = !s.dual_window; });
    ASSERT_TRUE(settled(1, 1));
    EXPECT_EQ(pipeline->runs.load(), c.want_runs);
    EXPECT_EQ(count("running false"), static_cast<std::size_t>(c.want_runs));
    if (!c.ready) {
      EXPECT_TRUE(events().empty());
      EXPECT_EQ(frames->captures.load(), 0);
    }
  }
}

// A manual run asked for while a live iteration is in flight, whose capture may predate a change of
// the screen or a move of the scanner: it runs once that iteration has ended, over the screen as it is
// then, and the asks made meanwhile are that one run.
TEST_F(PipelineRunnerTest, AManualRunAskedForDuringALiveIterationRunsOnceAfterIt) {
  windows.mark_scanner_ready();
  pipeline->set_script([](const CapturedFrame& frame, const RunSettings&) -> AppResult<GroupList> {
    return GroupList{group("shade " + std::to_string(frame.rgba[0]), 1, std::nullopt)};
  });
  const auto gate = pipeline->hold();
  start();
  runner->trigger_manual_run();
  ASSERT_TRUE(wait_until([&] { return gate->waiting.load() == 1; }));
  const auto before = events();
  frames->set_frame(solid_frame(33));
  for (int i = 0; i < 3; ++i) runner->trigger_manual_run();
  ASSERT_TRUE(wait_until([&] { return runner->progress().manual_asks == 3; }));
  const auto skipped = log.with_message("Skipping run: already in-flight");
  ASSERT_EQ(skipped.size(), 3u);
  EXPECT_EQ(*skipped[0].field_value("reason"), "manual-invoke");
  EXPECT_EQ(events(), before);  // nothing until the iteration in flight ends, not even "running false"
  EXPECT_TRUE(runner->progress().busy);

  pipeline->hold(false);
  gate->open();
  ASSERT_TRUE(settled(4));
  EXPECT_EQ(pipeline->runs.load(), 2);
  EXPECT_EQ(count("running false"), 2u);
  EXPECT_EQ(count("image"), 2u);
  EXPECT_EQ(last_groups()[0]["text"], "shade 33");
  EXPECT_EQ(finished("manual-invoke"), 2u);
}

// As the language commands do it: cancel, then ask for a run at once, while the cancelled iteration
// is still ending. The new run must happen, once, with the new language.
TEST_F(PipelineRunnerTest, ARunAskedForRightAfterACancelRunsOnceTheCancelledOneEnded) {
  windows.mark_scanner_ready();
  start();
  runner->trigger_manual_run();
  ASSERT_TRUE(iterations_ended(1));
  std::uint64_t asks = 1, changes = 0;
  struct Case {
    const char* name;
    bool hold_capture;  // else the pipeline run is held
  };
  for (const Case c : {Case{"during the pipeline run", false}, Case{"during the capture", true}}) {
    SCOPED_TRACE(c.name);
    const int runs_before = pipeline->runs.load();
    frames->set_frame(solid_frame(c.hold_capture ? 77 : 66));  // new pixels: the run reaches the pipeline
    const auto gate = c.hold_capture ? frames->hold() : pipeline->hold();
    runner->trigger_manual_run();
    ASSERT_TRUE(wait_until([&] { return gate->waiting.load() == 1; }));
    app.clear_calls();
    log.clear();
    const std::string lang = c.hold_capture ? "fr" : "de";
    change([&](AppSettings& s) { s.target_language = lang; });
    if (c.hold_capture) {
      std::lock_guard lock(frames->mutex);
      frames->gate_.reset();
    } else {
      pipeline->hold(false);
    }
    runner->cancel_and_reset();
    runner->trigger_manual_run();
    ASSERT_TRUE(iterations_ended(2));
    gate->open();
    EXPECT_EQ(last_groups()[0]["translated_text"], lang + ":Hallo");
    EXPECT_EQ(pipeline->runs.load(), runs_before + (c.hold_capture ? 1 : 2));
    EXPECT_EQ(finished("manual-invoke"), 2u);
    // Nothing more follows.
    asks += 2;
    ASSERT_TRUE(settled(asks, ++changes));
    EXPECT_EQ(count("running false"), 2u);
    EXPECT_EQ(count("image"), 1u);
  }
}

TEST_F(PipelineRunnerTest, NothingIsCapturedOrSentWhileNoWindowShowsResults) {
  windows.mark_scanner_ready();
  windows.mark_hidden(window_manager::WindowKind::Scanner);  // scanner hidden, Results not shown
  change([](AppSettings& s) { s.continuous_mode = true; });
  start();
  runner->trigger_manual_run();
  change([](AppSettings& s) { s.target_language = "de"; });
  ASSERT_TRUE(settled(1, 1));
  EXPECT_EQ(frames->captures.load(), 0);
  EXPECT_TRUE(events().empty());

  // Results shown again: the runner resumes by itself.
  windows.mark_visible(window_manager::WindowKind::Results);
  ASSERT_TRUE(wait_until([&] { return count("groups") >= 1; }));
  EXPECT_EQ(last_groups()[0]["translated_text"], "de:Hallo");
}

TEST_F(PipelineRunnerTest, AnUnchangedFrameSkipsThePipeline) {
  windows.mark_scanner_ready();
  start();
  runner->trigger_manual_run();
  ASSERT_TRUE(iterations_ended(1));
  app.clear_calls();
  runner->trigger_manual_run();
  ASSERT_TRUE(iterations_ended(1));
  EXPECT_EQ(events(), std::vector<std::string>{"running false"});
  EXPECT_EQ(pipeline->runs.load(), 1);
  EXPECT_EQ(log.with_message("frame unchanged since last emit; skipping").size(), 1u);

  // Other pixels, or another translation setting: a new result.
  const std::function<void()> changes[] = {
      [&] { frames->set_frame(solid_frame(99)); },
      [&] { change([](AppSettings& s) { s.translation_context = "games"; }); },
      [&] { change([](AppSettings& s) { s.subtitle_mode = true; }); },
  };
  int want_runs = 1;
  for (const auto& apply : changes) {
    // Only this iteration's final "running false" counts: the next trigger must find it ended.
    app.clear_calls();
    apply();
    runner->trigger_manual_run();
    ++want_runs;
    ASSERT_TRUE(wait_until([&] { return pipeline->runs.load() == want_runs && count("running false") >= 1; }));
  }
  // The token alone does not count.
  app.clear_calls();
  change([](AppSettings& s) { s.auth_token = "another"; });
  runner->trigger_manual_run();
  ASSERT_TRUE(iterations_ended(1));
  EXPECT_EQ(pipeline->runs.load(), want_runs);
}

TEST_F(PipelineRunnerTest, ARegionKnownUnchangedIsNotCapturedAgain) {
  frames->tells_changes = true;
  windows.mark_scanner_ready();
  start();
  const auto run_once = [&] {
    app.clear_calls();
    runner->trigger_manual_run();
    return iterations_ended(1);
  };
  ASSERT_TRUE(run_once());
  ASSERT_TRUE(run_once());
  EXPECT_EQ(frames->captures.load(), 1);
  EXPECT_EQ(pipeline->runs.load(), 1);
  EXPECT_EQ(events(), std::vector<std::string>{"running false"});
  EXPECT_EQ(log.with_message("frame unchanged since last emit; skipping").size(), 1u);

  // What needs the pixels again: another translation setting, other pixels, a reset; then an
  // unchanged pass skips without capturing once more.
  struct Case {
    const char* name;
    std::function<void()> apply;
  };
  const Case cases[] = {
      {"another context", [&] { change([](AppSettings& s) { s.translation_context = "games"; }); }},
      {"other pixels", [&] { frames->set_frame(solid_frame(42)); }},
      {"cancel and reset", [&] { runner->cancel_and_reset(); }},
  };
  int want = 1;
  for (const auto& c : cases) {
    c.apply();
    ASSERT_TRUE(run_once()) << c.name;
    ++want;
    EXPECT_EQ(frames->captures.load(), want) << c.name;
    EXPECT_EQ(pipeline->runs.load(), want) << c.name;
    ASSERT_TRUE(run_once()) << c.name;
    EXPECT_EQ(frames->captures.load(), want) << c.name;
    EXPECT_EQ(pipeline->runs.load(), want) << c.name;
  }
  // The auth token is not part of the fingerprint: still no capture.
  change([](AppSettings& s) { s.auth_token = "another"; });
  ASSERT_TRUE(run_once());
  EXPECT_EQ(frames->captures.load(), want);
}

TEST_F(PipelineRunnerTest, ContinuousModeWakesOnSettingsChangesAndSkipsAnUnchangedScreen) {
  windows.mark_scanner_ready();
  change([](AppSettings& s) { s.continuous_mode = true; });
  start();
  ASSERT_TRUE(wait_until([&] { return finished("tick") >= 3; }));  // the first processes, the rest skip
  EXPECT_EQ(pipeline->runs.load(), 1);
  change([](AppSettings& s) { s.dual_window = true; });
  ASSERT_TRUE(wait_until([&] { return finished("settings-change") >= 1; }));
  EXPECT_EQ(pipeline->runs.load(), 1);
  EXPECT_EQ(count("image"), 1u);
}

TEST_F(PipelineRunnerTest, CancelAndResetEndsTheRunQuietlyAndForgetsTheLastResult) {
  windows.mark_scanner_ready();
  start();
  runner->trigger_manual_run();
  ASSERT_TRUE(iterations_ended(1));
  app.clear_calls();

  // A language command mid-run: cancel, change, run again over the same pixels.
  const auto gate = pipeline->hold();
  frames->set_frame(solid_frame(50));
  runner->trigger_manual_run();
  ASSERT_TRUE(wait_until([&] { return gate->waiting.load() == 1; }));
  runner->cancel_and_reset();
  ASSERT_TRUE(iterations_ended(1));
  EXPECT_EQ(events(), (std::vector<std::string>{"running true", "running false"}));
  EXPECT_EQ(log.with_message("pipeline iteration cancelled before pipeline.run").size(), 1u);
  pipeline->hold(false);
  gate->open();  // the abandoned fake has gone already; the gate is simply released

  app.clear_calls();
  change([](AppSettings& s) { s.target_language = "de"; });
  runner->trigger_manual_run();
  ASSERT_TRUE(iterations_ended(1));
  EXPECT_EQ(pipeline->runs.load(), 3);
  EXPECT_EQ(last_groups()[0]["translated_text"], "de:Hallo");

  // The same frame again after a reset: processed, not skipped.
  runner->cancel_and_reset();
  runner->trigger_manual_run();
  ASSERT_TRUE(iterations_ended(2));
  EXPECT_EQ(pipeline->runs.load(), 4);
}

TEST_F(PipelineRunnerTest, MovingTheScannerDuringTheCaptureCancelsIt) {
  windows.mark_scanner_ready();
  const auto gate = frames->hold();
  start();
  runner->trigger_manual_run();
  ASSERT_TRUE(wait_until([&] { return gate->waiting.load() == 1; }));
  runner->cancel_and_reset();
  ASSERT_TRUE(iterations_ended(1));
  EXPECT_EQ(events(), std::vector<std::string>{"running false"});
  EXPECT_EQ(log.with_message("pipeline iteration cancelled before capture").size(), 1u);
  EXPECT_EQ(finished("manual-invoke"), 1u);
  EXPECT_EQ(pipeline->runs.load(), 0);
  gate->open();
}

TEST_F(PipelineRunnerTest, AbandonedWorkCannotShowRunningAfterTheIterationEnded) {
  windows.mark_scanner_ready();
  const auto gate = pipeline->hold();
  start();
  runner->trigger_manual_run();
  ASSERT_TRUE(wait_until([&] { return gate->waiting.load() == 1; }));
  runner->cancel_and_reset();
  ASSERT_TRUE(iterations_ended(1));
  // What the abandoned run still holds (as OCR work on the blocking pool would) announces late.
  core::pipeline::SharedRunningEmitter late;
  {
    std::lock_guard lock(pipeline->mutex);
    late = pipeline->last_emitter;
  }
  ASSERT_TRUE(late);
  late->emit_pipeline_running(true);
  EXPECT_EQ(events(), (std::vector<std::string>{"running true", "running false"}));
  gate->open();
}

TEST_F(PipelineRunnerTest, StoredGroupsStayWhileTheTextsAndTranslationSettingsStay) {
  windows.mark_scanner_ready();
  start();
  std::uint8_t shade = 100;
  const auto run_with = [&](GroupList groups) {
    pipeline->set_script([groups](const CapturedFrame&, const RunSettings&) -> AppResult<GroupList> { return groups; });
    frames->set_frame(solid_frame(++shade));
    app.clear_calls();
    runner->trigger_manual_run();
    EXPECT_TRUE(iterations_ended(1));
    return last_groups();
  };
  const GroupList first{group("Hello", 1, "Hallo"), group("world", 60, "Welt")};
  EXPECT_EQ(run_with(first)[0]["x"], 1);
  // Same texts, moved boxes, other translations: the stored groups are sent.
  const auto moved = run_with({group("Hello", 9, "Servus"), group("world", 70, "Erde")});
  EXPECT_EQ(moved[0]["x"], 1);
  EXPECT_EQ(moved[0]["translated_text"], "Hallo");
  // One text different: the new groups.
  const auto other = run_with({group("Hello", 9, "Servus"), group("there", 70, "da")});
  EXPECT_EQ(other[1]["text"], "there");
  EXPECT_EQ(other[0]["x"], 9);
  // Same texts but another target language: the fresh translations are sent and stored.
  change([](AppSettings& s) { s.target_language = "fr"; });
  const auto french = run_with({group("Hello", 9, "Bonjour"), group("there", 70, "la")});
  EXPECT_EQ(french[0]["translated_text"], "Bonjour");
  // Outside subtitle mode an empty result clears the display; in subtitle mode it keeps it.
  EXPECT_EQ(run_with({}).dump(), "[]");
  EXPECT_EQ(run_with({group("Line", 3, "Zeile")})[0]["text"], "Line");
  change([](AppSettings& s) { s.subtitle_mode = true; });
  EXPECT_EQ(run_with({group("Sub", 3, "Unter")})[0]["text"], "Sub");
  EXPECT_EQ(run_with({})[0]["text"], "Sub");
}

TEST(UpdateLastGroups, KeepsTheStoredListOnlyForTheSameTextsAndKey) {
  const TranslationKey en{"en", "general", "openai", ""};
  const TranslationKey de{"de", "general", "openai", ""};
  struct Case {
    const char* name;
    GroupList stored;
    std::optional<TranslationKey> stored_key;
    GroupList incoming;
    TranslationKey key;
    bool subtitle;
    bool want_stored;  // true: the stored list is returned and kept
  };
  const GroupList ab{group("a", 1, "A"), group("b", 2, "B")};
  const GroupList ab_moved{group("a", 5, "x"), group("b", 6, "y")};
  const GroupList ba{group("b", 1, "B"), group("a", 2, "A")};
  const GroupList a{group("a", 1, "A")};
  const Case cases[] = {
      {"same texts, same key", ab, en, ab_moved, en, false, true},
      {"same texts, other key", ab, en, ab_moved, de, false, false},
      {"other order", ab, en, ba, en, false, false},
      {"fewer groups", ab, en, a, en, false, false},
      {"both empty", {}, std::nullopt, {}, en, false, false},
      {"empty after text, subtitle", ab, en, {}, en, true, true},
      {"empty after text, subtitle, other key", ab, en, {}, de, true, true},
      {"empty after text", ab, en, {}, en, false, false},
  };
  for (const Case& c : cases) {
    StoredGroups stored{c.stored, c.stored_key};
    const GroupList sent = update_last_groups(stored, c.incoming, c.key, c.subtitle);
    const GroupList& want = c.want_stored ? c.stored : c.incoming;
    EXPECT_EQ(sent, want) << c.name;
    EXPECT_EQ(stored.groups, want) << c.name;
    if (!c.want_stored) {
      EXPECT_EQ(stored.key, c.key) << c.name;
    }
  }
}

TEST_F(PipelineRunnerTest, AnErrorIsShownPausesTheRunnerAndIsClearedBySuccess) {
  windows.mark_scanner_ready();
  pipeline->set_script([](const CapturedFrame&, const RunSettings&) -> AppResult<GroupList> {
    return std::unexpected(core::AppError("HTTP 401").context("translation service rejected the request"));
  });
  start();
  runner->trigger_manual_run();
  ASSERT_TRUE(wait_until([&] { return count("error ") >= 1; }));
  EXPECT_EQ(events(), (std::vector<std::string>{"running true", "error \"translation service rejected the request\""}));
  // During the pause nothing else starts: a manual run asked for meanwhile waits for its end, and
  // then clears the error.
  pipeline->set_script(FakePipeline{}.script);
  runner->trigger_manual_run();
  ASSERT_TRUE(wait_until([&] { return !log.with_message("Skipping run: already in-flight").empty(); }));
  ASSERT_TRUE(settled(2));
  const auto failed = log.with_message("pipeline run failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(*failed[0].field_value("e"), "translation service rejected the request: HTTP 401");
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "running true", "error \"translation service rejected the request\"", "running false",
                          "running true", "image",
                          R"(groups [{"id":0,"x":1,"y":5,"w":40,"h":10,"text":"Hello","translated_text":"en:Hallo","word_indices":[0]}])",
                          "error null", "running false"}));

  // A capture error takes the same road.
  {
    std::lock_guard lock(frames->mutex);
    frames->failure = "Scanner window not ready";
  }
  app.clear_calls();
  runner->trigger_manual_run();
  ASSERT_TRUE(iterations_ended(1));
  EXPECT_EQ(events(), (std::vector<std::string>{"error \"Scanner window not ready\"", "running false"}));
}

TEST_F(PipelineRunnerTest, WithoutTheResultsWindowOnlyTheEndOfTheRunIsSent) {
  platform::headless::HeadlessApp bare([] {
    platform::AppContext c;
    platform::WindowConfig w;
    w.label = "Scanner";
    c.windows.push_back(w);
    return c;
  }());
  windows.mark_scanner_ready();
  runner = std::make_unique<PipelineRunner>(std::make_shared<ResultsEmitter>(bare), pipeline, frames,
                                            settings->subscribe(), windows.receiver(), 0, runtime);
  runner->trigger_manual_run();
  ASSERT_TRUE(wait_until([&] { return bare.emitted().size() >= 2; }));
  runner->trigger_manual_run();
  ASSERT_TRUE(wait_until([&] { return bare.emitted().size() >= 3; }));
  std::vector<std::string> sent;
  for (const auto& e : bare.emitted()) sent.push_back(e.event + " " + e.payload.dump());
  EXPECT_EQ(sent, (std::vector<std::string>{"pipeline-running true", "pipeline-running false",
                                            "pipeline-running false"}));
  EXPECT_EQ(pipeline->runs.load(), 1);  // the same frame is not processed again
  EXPECT_TRUE(log.with_message("pipeline run failed").empty());
  runner.reset();
}

TEST_F(PipelineRunnerTest, TheImageGoesToTheResultsPageOnlyWhileItDrawsIt) {
  // A pipeline that keeps an image for the pixels it last saw, as the result cache does.
  struct KeepingPipeline final : FramePipeline {
    explicit KeepingPipeline(std::shared_ptr<FakePipeline> wrapped) : inner(std::move(wrapped)) {}
    Task<AppResult<GroupList>> run(const CapturedFrame& frame, RunSettings settings, CancellationToken cancel,
                                   core::pipeline::SharedRunningEmitter emitter) override {
      {
        std::lock_guard lock(mutex);
        seen = core::pipeline::frame_digest(frame);
      }
      co_return co_await inner->run(frame, std::move(settings), std::move(cancel), std::move(emitter));
    }
    core::pipeline::SharedFrameImage frame_image(const core::pipeline::FrameDigest& pixels) const override {
      std::lock_guard lock(mutex);
      return pixels == seen ? kept : nullptr;
    }
    std::shared_ptr<FakePipeline> inner;
    mutable std::mutex mutex;
    core::pipeline::FrameDigest seen{};
    core::pipeline::SharedFrameImage kept = std::make_shared<core::pipeline::FrameImage>();
  };
  const auto keeping = std::make_shared<KeepingPipeline>(pipeline);
  ASSERT_TRUE(keeping->kept->get_or_make([] { return AppResult<std::string>("data:image/png;base64,S0VQVA=="); }));
  const auto images = [&] {
    std::vector<std::string> out;
    for (const auto& e : app.emitted())
      if (e.event == "update-image") out.push_back(e.target.value_or("every page") + " " + e.payload.get<std::string>());
    return out;
  };

  change([](AppSettings& s) {
    s.dual_window = false;
    s.emit_image = true;
  });
  windows.mark_scanner_ready();
  runner = std::make_unique<PipelineRunner>(std::make_shared<ResultsEmitter>(app), keeping, frames,
                                            settings->subscribe(), windows.receiver(), 0, runtime,
                                            PipelineRunner::Options{.error_pause = 300ms});
  runner->trigger_manual_run();
  ASSERT_TRUE(iterations_ended(1));
  EXPECT_EQ(count("groups"), 1u);
  EXPECT_TRUE(images().empty());  // the scanner draws no image

  // Dual-window mode: the results page draws it now and gets the last result's, kept for its pixels,
  // without a run (continuous mode is off).
  change([](AppSettings& s) { s.dual_window = true; });
  ASSERT_TRUE(wait_until([&] { return !images().empty(); }));
  EXPECT_EQ(images(), std::vector<std::string>{"Results data:image/png;base64,S0VQVA=="});
  EXPECT_EQ(pipeline->runs.load(), 1);

  // With the image off, a new result sends none.
  change([](AppSettings& s) { s.emit_image = false; });
  frames->set_frame(solid_frame(99));
  runner->trigger_manual_run();
  ASSERT_TRUE(iterations_ended(2));
  EXPECT_EQ(count("groups"), 2u);
  EXPECT_EQ(images().size(), 1u);
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::app_manager
