/*
 * Implements the application and its windows in memory, without a display, so that tests can drive
 * and inspect them. Most requests first pass through record(), which logs the call and may answer
 * with a preset failure; only then do they read or change state guarded by the app's one mutex.
 * The other side is played by methods such as inject_event(), load_page(), click_tray() and
 * page_call(), which invoke the registered handlers. Handlers are copied under the lock and run
 * after it is released, because the mutex is not recursive and a handler may call back into the
 * app.
 */
#include "platform/headless/headless_app.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <future>

#include "platform/bridge.hpp"
#include "platform/capture_geometry.hpp"

namespace platform::headless {
namespace {

// Rounds to the nearest whole pixel, halves away from zero, and clamps to the range of the result:
// 100.5 at scale 1.0 gives 101, a negative size gives 0, and anything too large gives 4294967295.
std::uint32_t scaled(double logical, double scale) {
  const double v = std::round(logical * scale);
  return v <= 0 ? 0u : v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

}  // namespace

// --- window ---------------------------------------------------------------------------------------


namespace {
// Runs `f` with the lock held, so `f` must not call anything that takes the mutex again. The
// result is returned by value, which lets it outlive the lock. A label with no state yet gets a
// default one from operator[].
template <class F>
auto with_state(std::mutex& m, std::map<std::string, WindowState, std::less<>>& states, const std::string& label, F f) {
  std::lock_guard lock(m);
  return f(states[label]);
}
}  // namespace

// The pattern of the window's requests: record() comes first, so a call set to fail is still
// logged but leaves the state as it was. record() has released the mutex by the time with_state()
// takes it, so the two are separate critical sections.
Result<void> HeadlessWindow::show() {
  if (auto f = app_.record(label_ + ".show")) return std::unexpected(*f);
  with_state(app_.mutex_, app_.states_, label_, [](WindowState& s) { s.visible = true; });
  return {};
}
Result<void> HeadlessWindow::hide() {
  if (auto f = app_.record(label_ + ".hide")) return std::unexpected(*f);
  // A hidden window cannot keep the focus, so both flags fall together.
  with_state(app_.mutex_, app_.states_, label_, [](WindowState& s) { s.visible = false; s.focused = false; });
  return {};
}
Result<void> HeadlessWindow::set_focus() {
  if (auto f = app_.record(label_ + ".set_focus")) return std::unexpected(*f);
  with_state(app_.mutex_, app_.states_, label_, [](WindowState& s) { s.focused = true; });
  return {};
}
Result<void> HeadlessWindow::unmaximize() {
  if (auto f = app_.record(label_ + ".unmaximize")) return std::unexpected(*f);
  with_state(app_.mutex_, app_.states_, label_, [](WindowState& s) { s.maximized = false; });
  return {};
}
// There is no pointer to follow, so the call leaves only its log entry.
Result<void> HeadlessWindow::begin_move_drag() {
  if (auto f = app_.record(label_ + ".begin_move_drag")) return std::unexpected(*f);
  return {};
}
Result<void> HeadlessWindow::set_fullscreen(bool fullscreen) {
  // The log text carries the argument while the failure key does not, so one failure preset under
  // the label plus ".set_fullscreen" covers both true and false. The other setters with arguments
  // do the same.
  if (auto f = app_.record(label_ + ".set_fullscreen " + (fullscreen ? "true" : "false"), label_ + ".set_fullscreen"))
    return std::unexpected(*f);
  with_state(app_.mutex_, app_.states_, label_, [&](WindowState& s) { s.fullscreen = fullscreen; });
  return {};
}
Result<void> HeadlessWindow::set_position(PhysicalPosition position) {
  if (auto f = app_.record(label_ + ".set_position " + std::to_string(position.x) + " " + std::to_string(position.y),
                           label_ + ".set_position"))
    return std::unexpected(*f);
  // exchange() stores the new position and yields the old one, so setting the same position twice
  // sends a single Moved event at most.
  const bool changed = with_state(app_.mutex_, app_.states_, label_, [&](WindowState& s) {
    return std::exchange(s.position, position) != position;
  });
  if (changed) {
    WindowEvent event(WindowEventKind::Moved, position);
    // Sent after with_state() has released the mutex, since deliver() takes it itself.
    app_.deliver(*this, event);
  }
  return {};
}
Result<void> HeadlessWindow::set_size(PhysicalSize size) {
  if (auto f = app_.record(label_ + ".set_size " + std::to_string(size.width) + " " + std::to_string(size.height),
                           label_ + ".set_size"))
    return std::unexpected(*f);
  // As with the position, an unchanged size sends no event.
  const bool changed =
      with_state(app_.mutex_, app_.states_, label_, [&](WindowState& s) { return std::exchange(s.size, size) != size; });
  if (changed) {
    WindowEvent event(WindowEventKind::Resized, {}, size);
    app_.deliver(*this, event);
  }
  return {};
}
Result<void> HeadlessWindow::set_content_protected(bool protect) {
  if (auto f = app_.record(label_ + ".set_content_protected " + (protect ? "true" : "false"),
                           label_ + ".set_content_protected"))
    return std::unexpected(*f);
  with_state(app_.mutex_, app_.states_, label_, [&](WindowState& s) { s.content_protected = protect; });
  return {};
}
Result<void> HeadlessWindow::set_edges_resizable(bool resizable) {
  if (auto f = app_.record(label_ + ".set_edges_resizable " + (resizable ? "true" : "false"),
                           label_ + ".set_edges_resizable"))
    return std::unexpected(*f);
  with_state(app_.mutex_, app_.states_, label_, [&](WindowState& s) { s.edges_resizable = resizable; });
  return {};
}
Result<void> HeadlessWindow::set_drawn_parts(std::optional<std::vector<PageRect>> parts) {
  // Counted before `parts` is moved into the state. The log tells an absent list, "none", from an
  // empty one, "0".
  const std::string count = parts ? std::to_string(parts->size()) : std::string("none");
  if (auto f = app_.record(label_ + ".set_drawn_parts " + count, label_ + ".set_drawn_parts")) return std::unexpected(*f);
  with_state(app_.mutex_, app_.states_, label_, [&](WindowState& s) { s.drawn_parts = std::move(parts); });
  return {};
}
// Asks the handlers first, then removes the window and announces it as destroyed. A close that a
// handler prevents still returns success, and the window stays as it was.
Result<void> HeadlessWindow::request_close() {
  if (auto f = app_.record(label_ + ".request_close")) return std::unexpected(*f);
  WindowEvent event(WindowEventKind::CloseRequested);
  app_.deliver(*this, event);
  if (event.close_prevented()) return {};
  auto self = app_.get_window(label_);  // keeps this window alive while it is removed
  {
    // The window, its state and the log entry change under one lock, so no other thread sees a
    // window without its state halfway through.
    std::lock_guard lock(app_.mutex_);
    std::erase_if(app_.windows_, [&](const auto& w) { return w.get() == this; });
    app_.states_.erase(label_);
    app_.calls_.push_back(label_ + ".destroyed");
  }
  app_.event_subscriptions().forget_window(label_);
  WindowEvent destroyed(WindowEventKind::Destroyed);
  // By now the app no longer finds the window by its label, but `self` keeps the object and its
  // handlers alive for this last event.
  app_.deliver(*this, destroyed);
  return {};
}
// Reads go through record() too, so they appear in the log and can be made to fail like the
// setters.
Result<double> HeadlessWindow::scale_factor() {
  if (auto f = app_.record(label_ + ".scale_factor")) return std::unexpected(*f);
  return with_state(app_.mutex_, app_.states_, label_, [](WindowState& s) { return s.scale_factor; });
}
Result<PhysicalSize> HeadlessWindow::outer_size() {
  if (auto f = app_.record(label_ + ".outer_size")) return std::unexpected(*f);
  return with_state(app_.mutex_, app_.states_, label_, [](WindowState& s) { return s.size; });
}
Result<PhysicalSize> HeadlessWindow::inner_size() {
  if (auto f = app_.record(label_ + ".inner_size")) return std::unexpected(*f);
  return with_state(app_.mutex_, app_.states_, label_, [](WindowState& s) {
    // The sizes are unsigned, so the frame is capped at the outer size to keep the subtraction
    // from wrapping: 800 with a frame of 16 gives 784, and 10 with a frame of 16 gives 0.
    return PhysicalSize{s.size.width - std::min(s.frame.width, s.size.width),
                        s.size.height - std::min(s.frame.height, s.size.height)};
  });
}
Result<PhysicalPosition> HeadlessWindow::outer_position() {
  if (auto f = app_.record(label_ + ".outer_position")) return std::unexpected(*f);
  return with_state(app_.mutex_, app_.states_, label_, [](WindowState& s) { return s.position; });
}
Result<PhysicalPosition> HeadlessWindow::inner_position() {
  if (auto f = app_.record(label_ + ".inner_position")) return std::unexpected(*f);
  return with_state(app_.mutex_, app_.states_, label_, [](WindowState& s) {
    return PhysicalPosition{s.position.x + s.inner_offset.x, s.position.y + s.inner_offset.y};
  });
}
// The geometry itself stands for its count of changes: a value read holds while the geometry is equal.
std::uint64_t HeadlessWindow::geometry_changes() const {
  // Folds the fields into one number, where both value and order matter. It is not a counter:
  // moving the window away and back gives the earlier number again. Title, focus and the maximized
  // flag are left out, so changing them does not alter it.
  return with_state(app_.mutex_, app_.states_, label_, [](const WindowState& s) {
    std::uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](std::int64_t v) { h = (h ^ static_cast<std::uint64_t>(v)) * 1099511628211ull; };
    for (const std::int64_t v : {std::int64_t{s.visible}, std::int64_t{s.fullscreen}, std::int64_t{s.position.x},
                                 std::int64_t{s.position.y}, std::int64_t{s.size.width}, std::int64_t{s.size.height},
                                 std::int64_t{s.inner_offset.x}, std::int64_t{s.inner_offset.y},
                                 std::int64_t{s.frame.width}, std::int64_t{s.frame.height}})
      mix(v);
    // Mixed by its bit pattern, because a conversion to an integer would make 1.25 and 1.5 the
    // same.
    mix(std::bit_cast<std::int64_t>(s.scale_factor));
    return h;
  });
}
Result<bool> HeadlessWindow::is_visible() {
  if (auto f = app_.record(label_ + ".is_visible")) return std::unexpected(*f);
  return with_state(app_.mutex_, app_.states_, label_, [](WindowState& s) { return s.visible; });
}
Result<bool> HeadlessWindow::is_fullscreen() {
  if (auto f = app_.record(label_ + ".is_fullscreen")) return std::unexpected(*f);
  return with_state(app_.mutex_, app_.states_, label_, [](WindowState& s) { return s.fullscreen; });
}
Result<std::string> HeadlessWindow::title() {
  if (auto f = app_.record(label_ + ".title")) return std::unexpected(*f);
  return with_state(app_.mutex_, app_.states_, label_, [](WindowState& s) { return s.title; });
}
// Handlers add up and cannot be removed here. One added during a delivery is first called for the
// next event, as deliver() works on a copy of the list.
void HeadlessWindow::on_event(WindowEventHandler handler) {
  std::lock_guard lock(app_.mutex_);
  handlers_.push_back(std::move(handler));
}

// --- application ----------------------------------------------------------------------------------

HeadlessApp::HeadlessApp(AppContext context) : context_(std::move(context)) {
  // The one default monitor has scale 1.0, which matches the factor used for the configured window
  // sizes below.
  monitors_.push_back(Monitor{"headless-0", {0, 0}, {1920, 1080}, 1.0});
  for (const auto& config : context_.windows) {
    // A window configured without `create` gets neither an object nor a state, so lookups by its
    // label find nothing.
    if (!config.create) continue;
    windows_.push_back(std::make_shared<HeadlessWindow>(*this, config.label));
    WindowState state;
    state.visible = config.visible;
    state.fullscreen = config.fullscreen;
    state.maximized = config.maximized;
    state.content_protected = config.content_protected;
    state.size = {scaled(config.width, 1.0), scaled(config.height, 1.0)};
    // A coordinate missing from the configuration becomes 0, each axis on its own.
    state.position = {config.x.value_or(0), config.y.value_or(0)};
    state.title = config.title;
    states_[config.label] = state;
  }
}

// Logs the call and returns the failure preset for its key, if there is one. The failure is copied
// and stays in force for later calls until clear_failures().
std::optional<Error> HeadlessApp::record(std::string call, std::string_view key) {
  std::lock_guard lock(mutex_);
  // Without a key the whole call text is the key. It is then a view into `call`, so the lookup
  // must come before `call` is moved into the log.
  if (key.empty()) key = call;
  auto failure = failures_.find(key);
  calls_.push_back(std::move(call));
  if (failure != failures_.end()) return failure->second;
  return std::nullopt;
}

// Handlers run in the order they were registered, on the caller's thread, and share one event
// object, so what one of them sets on it is seen by the next and by the caller.
void HeadlessApp::deliver(HeadlessWindow& window, WindowEvent& event) {
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = window.handlers_;
  }
  for (auto& handler : handlers) handler(event);
}

// Takes no lock: the caller must hold the mutex, unlike with get_window(), which locks and returns
// a shared owner.
HeadlessWindow* HeadlessApp::find(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

std::shared_ptr<Window> HeadlessApp::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

std::vector<std::shared_ptr<Window>> HeadlessApp::windows() {
  std::lock_guard lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

Result<CursorPosition> HeadlessApp::cursor_position() {
  if (auto f = record("cursor_position")) return std::unexpected(*f);
  std::lock_guard lock(mutex_);
  return cursor_;
}

Result<std::vector<Monitor>> HeadlessApp::available_monitors() {
  if (auto f = record("available_monitors")) return std::unexpected(*f);
  std::lock_guard lock(mutex_);
  return monitors_;
}

Result<void> HeadlessApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (auto f = record("emit " + std::string(event), "emit")) return std::unexpected(*f);
  std::lock_guard lock(mutex_);
  // The payload is kept twice: as nlohmann::json, which sorts object keys, and as text that keeps
  // the original key order. The replace handler puts U+FFFD for invalid UTF-8 where the default
  // would throw.
  emitted_.push_back({std::nullopt, std::string(event), nlohmann::json(payload),
                      payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)});
  return {};
}

// Logged under the same text and failure key as emit(), so a failure preset for "emit" hits both;
// only the final `true` in the stored entry tells them apart.
Result<void> HeadlessApp::emit_level(std::string_view event, const nlohmann::ordered_json& payload) {
  if (auto f = record("emit " + std::string(event), "emit")) return std::unexpected(*f);
  std::lock_guard lock(mutex_);
  emitted_.push_back({std::nullopt, std::string(event), nlohmann::json(payload),
                      payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), true});
  return {};
}

Result<void> HeadlessApp::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  if (auto f = record("emit_to " + std::string(label) + " " + std::string(event), "emit_to")) return std::unexpected(*f);
  std::lock_guard lock(mutex_);
  emitted_.push_back({std::string(label), std::string(event), nlohmann::json(payload),
                      payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)});
  return {};
}

void HeadlessApp::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  commands_ = std::move(handler);
}

Result<void> HeadlessApp::open_url(std::string_view url) {
  if (auto f = record("open_url " + std::string(url), "open_url")) return std::unexpected(*f);
  std::lock_guard lock(mutex_);
  opened_urls_.emplace_back(url);
  return {};
}

// Ends nothing by itself: the code is stored for run() and exit_code(), and a failure preset for
// this call is ignored.
void HeadlessApp::exit(int code) {
  record("exit " + std::to_string(code));
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

void HeadlessApp::restart() {
  record("restart");
  std::lock_guard lock(mutex_);
  restart_ = true;
}

Result<void> HeadlessApp::build_tray(TrayConfig config, TrayHandler handler) {
  if (auto f = record("build_tray")) return std::unexpected(*f);
  // Four bytes per pixel: a 16 by 16 icon needs 1024. The width is widened first so that the
  // product is computed in size_t. The call is already logged when a mismatch is refused.
  if (config.icon.rgba.size() != std::size_t{config.icon.width} * config.icon.height * 4)
    return error("tray icon pixels do not match its size");
  std::lock_guard lock(mutex_);
  tray_handler_ = std::move(handler);
  tray_built_ = true;
  return {};
}

Result<void> HeadlessApp::register_shortcut(Shortcut shortcut, ShortcutHandler handler) {
  if (auto f = record("register_shortcut")) return std::unexpected(*f);
  std::lock_guard lock(mutex_);
  // A second way to fail, set by fail_shortcut_registration() and checked after the general
  // failures.
  if (shortcut_failure_) return std::unexpected(*shortcut_failure_);
  // Only one shortcut is held, so a new registration replaces the earlier one and its handler.
  shortcut_.emplace(shortcut, std::move(handler));
  return {};
}

Result<void> HeadlessApp::unregister_shortcut(Shortcut shortcut) {
  if (auto f = record("unregister_shortcut")) return std::unexpected(*f);
  std::lock_guard lock(mutex_);
  // Both an empty slot and a different shortcut are errors, and neither changes what is
  // registered.
  if (!shortcut_ || !(shortcut_->first == shortcut)) return error("shortcut not registered");
  shortcut_.reset();
  return {};
}

void HeadlessApp::on_second_launch(SecondLaunchHandler handler) {
  std::lock_guard lock(mutex_);
  second_launch_ = std::move(handler);
}

void HeadlessApp::on_ending(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  ending_.push_back(std::move(work));
}

// There is no event loop: the ending work runs at once and the exit code is returned, 0 if exit()
// was never called. The list is emptied before the work runs, so a second run() does not repeat
// it, and work added meanwhile waits for a later run().
int HeadlessApp::run() {
  std::vector<std::function<void()>> ending;
  {
    std::lock_guard lock(mutex_);
    ending.swap(ending_);
  }
  for (auto& work : ending) work();
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

Result<std::vector<Screen>> HeadlessApp::screens() {
  if (auto f = record("screens")) return std::unexpected(*f);
  std::lock_guard lock(mutex_);
  std::vector<Screen> list;
  for (const auto& [screen, image] : screens_) list.push_back(screen);
  return list;
}

namespace {

// Compares version numbers instead of pixels. It keeps a reference to the app and must not outlive
// it.
class HeadlessWatchedArea final : public WatchedArea {
 public:
  using Version = std::function<std::uint64_t()>;
  HeadlessWatchedArea(HeadlessApp& app, Screen screen, ScreenRect rect, Version version)
      : app_(app), screen_(std::move(screen)), rect_(rect), version_(std::move(version)) {}
  Result<RgbaImage> capture() override {
    // Read before the pixels: if the screen is replaced in between, the stored number is older
    // than the image, and the next check reports a change instead of missing one.
    const std::uint64_t version = version_();
    auto image = app_.capture_area(screen_, rect_.x, rect_.y, rect_.width, rect_.height);
    // A failed capture clears the number, and an empty optional differs from every version, so the
    // area counts as changed until a capture succeeds.
    captured_ = image ? std::optional(version) : std::nullopt;
    return image;
  }
  bool may_have_changed() override { return captured_ != version_(); }

 private:
  HeadlessApp& app_;
  Screen screen_;
  ScreenRect rect_;
  Version version_;
  std::optional<std::uint64_t> captured_;  // the screens' version at the last successful capture
};

}  // namespace

// The version is shared by all screens, so replacing the contents of any screen makes every watch
// report a change, even one on another screen. The callback locks the mutex, so a watch must not
// be used while holding it.
std::unique_ptr<WatchedArea> HeadlessApp::watch_area(const Screen& screen, std::int32_t x, std::int32_t y,
                                                     std::uint32_t width, std::uint32_t height) {
  return std::make_unique<HeadlessWatchedArea>(*this, screen, ScreenRect{x, y, width, height}, [this] {
    std::lock_guard lock(mutex_);
    return screens_version_;
  });
}

Result<RgbaImage> HeadlessApp::capture_area(const Screen& screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                                            std::uint32_t height) {
  if (auto f = record("capture_area " + std::to_string(screen.id) + " " + std::to_string(x) + " " + std::to_string(y) +
                          " " + std::to_string(width) + " " + std::to_string(height),
                      "capture_area"))
    return std::unexpected(*f);
  std::lock_guard lock(mutex_);
  const auto it = std::ranges::find_if(screens_, [&](const auto& entry) { return entry.first.id == screen.id; });
  if (it == screens_.end()) return error("screen " + std::to_string(screen.id) + " not found");
  // From here on the clipped rectangle counts: the image may be smaller than requested, and an
  // error from the clipping is passed on.
  const auto rect = clip_to_screen(it->first, x, y, width, height);
  if (!rect) return std::unexpected(rect.error());
  const RgbaImage& source = it->second;
  RgbaImage image{rect->width, rect->height, std::vector<std::uint8_t>(std::size_t{rect->width} * rect->height * 4)};
  for (std::uint32_t row = 0; row < rect->height; ++row) {
    // Rows are packed with four bytes per pixel: on a source 1920 wide, x = 10 and y = 2 start at
    // (2 * 1920 + 10) * 4 = 15400.
    const std::size_t from = (std::size_t{static_cast<std::uint32_t>(rect->y) + row} * source.width + rect->x) * 4;
    std::memcpy(image.rgba.data() + std::size_t{row} * rect->width * 4, source.rgba.data() + from,
                std::size_t{rect->width} * 4);
  }
  return image;
}

std::vector<std::string> HeadlessApp::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
// Runs the work at once on the calling thread, whichever that is, unless the main thread is held;
// then the work is queued for release_main_thread(). The lock is released before the work runs, so
// the work may post more.
void HeadlessApp::run_on_main_thread(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (main_thread_held_) {
      held_work_.push_back(std::move(work));
      return;
    }
  }
  work();
}

void HeadlessApp::hold_main_thread() {
  std::lock_guard lock(mutex_);
  main_thread_held_ = true;
}

std::size_t HeadlessApp::held_main_thread_work() const {
  std::lock_guard lock(mutex_);
  return held_work_.size();
}

void HeadlessApp::release_main_thread() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(mutex_);
    // The flag falls and the queue is taken under one lock, so no work can slip into the queue and
    // stay behind. Work posted by a held item then runs at once, ahead of the remaining held
    // items.
    main_thread_held_ = false;
    held.swap(held_work_);
  }
  for (auto& work : held) work();
}

// Clears only what was logged and emitted; preset failures, window states and opened addresses
// stay.
void HeadlessApp::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  emitted_.clear();
}
std::vector<EmittedEvent> HeadlessApp::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}
// `call` must equal the key that record() looks up, which for calls with arguments is the text
// without them. A second failure for the same key replaces the first.
void HeadlessApp::fail(std::string call, Error failure) {
  std::lock_guard lock(mutex_);
  failures_.insert_or_assign(std::move(call), std::move(failure));
}
void HeadlessApp::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}
void HeadlessApp::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}
void HeadlessApp::set_cursor(CursorPosition cursor) {
  std::lock_guard lock(mutex_);
  cursor_ = cursor;
}
void HeadlessApp::set_screen(Screen screen, RgbaImage contents) {
  std::lock_guard lock(mutex_);
  // Raised on each call, even if the new pixels equal the old, so the watches report a change
  // either way.
  ++screens_version_;
  if (contents.width != screen.width || contents.height != screen.height ||
      contents.rgba.size() != std::size_t{contents.width} * contents.height * 4)
    std::abort();  // a broken test fixture, not a runtime condition
  // A screen with the same id is replaced, and the new entry goes to the end, so the order given
  // by screens() can change.
  std::erase_if(screens_, [&](const auto& entry) { return entry.first.id == screen.id; });
  screens_.emplace_back(screen, std::move(contents));
}
std::optional<WindowState> HeadlessApp::window_state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}
// Writes the state directly, with no log entry and no Moved or Resized event. It also stores a
// state for a label that has no window.
void HeadlessApp::set_window_state(std::string_view label, WindowState state) {
  std::lock_guard lock(mutex_);
  states_.insert_or_assign(std::string(label), std::move(state));
}

// The event is returned after the handlers have run, so the caller can see what they did to it,
// such as preventing a close. With an unknown label it comes back untouched.
WindowEvent HeadlessApp::inject_event(std::string_view label, WindowEvent event) {
  HeadlessWindow* window;
  {
    std::lock_guard lock(mutex_);
    window = find(label);
  }
  if (window) deliver(*window, event);
  return event;
}

void HeadlessApp::load_page(std::string_view label) {
  HeadlessWindow* window;
  {
    std::lock_guard lock(mutex_);
    window = find(label);
    // Logged even when no such window exists.
    calls_.push_back(std::string(label) + ".load_page");
  }
  if (!window) return;
  // The old page's subscriptions go before PageLoaded is delivered, so that any a handler makes
  // for the new page are not wiped.
  event_subscriptions().forget_window(label);
  WindowEvent loaded(WindowEventKind::PageLoaded);
  deliver(*window, loaded);
}

// Goes through the text form and parses it again, so the result has sorted keys; use
// page_call_text() where the order matters.
Result<nlohmann::json> HeadlessApp::page_call(std::string_view label, std::string_view cmd, nlohmann::json args) {
  auto answer = page_call_text(label, cmd, std::move(args));
  if (!answer) return std::unexpected(std::move(answer).error());
  return nlohmann::json::parse(*answer);
}

Result<std::string> HeadlessApp::page_call_text(std::string_view label, std::string_view cmd, nlohmann::json args) {
  // Shared with the responder, so an answer arriving after the time limit still finds a live
  // promise.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = promise->get_future();
  CommandHandler commands;
  {
    std::lock_guard lock(mutex_);
    commands = commands_;
  }
  const nlohmann::json message{{"cmd", std::string(cmd)}, {"args", std::move(args)}};
  // The arguments are serialised to text first, so the command takes the path of a message from a
  // page, parsing included.
  handle_bridge_message(*this, commands, label, message.dump(),
                        Responder::keeping_order([promise](Result<nlohmann::ordered_json> r) {
                          if (r) promise->set_value(r->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
                          else promise->set_value(std::unexpected(std::move(r).error()));
                        }));
  // Blocks the calling thread for up to 30 seconds; the handler may answer from another thread in
  // that time.
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return error("page call timed out");
  return answer.get();
}

void HeadlessApp::click_tray(TrayEvent event) {
  TrayHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = tray_handler_;
  }
  if (handler) handler(event);
}
bool HeadlessApp::tray_host_present() {
  std::lock_guard lock(mutex_);
  return tray_host_;
}
void HeadlessApp::set_tray_host_present(bool present) {
  std::lock_guard lock(mutex_);
  tray_host_ = present;
}
void HeadlessApp::press_shortcut(ShortcutState state) {
  std::optional<std::pair<Shortcut, ShortcutHandler>> shortcut;
  {
    std::lock_guard lock(mutex_);
    // A copy of the pair, so the handler can unregister or replace the shortcut while it is
    // running.
    shortcut = shortcut_;
  }
  if (shortcut) shortcut->second(shortcut->first, state);
}
void HeadlessApp::launch_again(SecondLaunch launch) {
  SecondLaunchHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = second_launch_;
  }
  if (handler) handler(launch);
}
// Applies to register_shortcut() alone and lasts until it is called with nullopt; a shortcut
// already registered stays.
void HeadlessApp::fail_shortcut_registration(std::optional<Error> failure) {
  std::lock_guard lock(mutex_);
  shortcut_failure_ = std::move(failure);
}
// Empty until exit() is called, which tells "no exit asked for" from exit(0); run() returns 0 in
// both cases.
std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}
bool HeadlessApp::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}
std::vector<std::string> HeadlessApp::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}
bool HeadlessApp::tray_built() const {
  std::lock_guard lock(mutex_);
  return tray_built_;
}

}  // namespace platform::headless
