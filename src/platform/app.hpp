#pragma once
// The desktop application shell as the core sees it: windows hosting web views, looked up by label;
// commands from pages and events to pages; monitors, cursor, tray, global shortcut, single instance,
// screen capture. Two back-ends implement it: the GTK/WebKit/X11 one and a headless one for tests.
//
// Threads: the shell's main thread runs the event loop and delivers page commands, window events,
// tray, shortcut and second-launch callbacks. Every method may be called from any thread: changes are
// carried out by the main thread, queries from other threads block until the main thread answers
// (never hold a lock the main thread needs while calling one).
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/event_subscriptions.hpp"
#include "platform/types.hpp"

namespace platform {

enum class WindowEventKind : std::uint8_t {
  CloseRequested,  // preventable: call prevent_close() in the handler
  Moved,           // only on a real change of position
  Resized,         // only on a real change of size
  Destroyed,
  Focused,
  Unfocused,
  PageLoaded,      // the window's page finished loading
};

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind, PhysicalPosition position = {}, PhysicalSize size = {})
      : kind_(kind), position_(position), size_(size) {}
  [[nodiscard]] WindowEventKind kind() const noexcept { return kind_; }
  [[nodiscard]] PhysicalPosition position() const noexcept { return position_; }  // Moved
  [[nodiscard]] PhysicalSize size() const noexcept { return size_; }              // Resized
  // Keeps the window open; only meaningful for CloseRequested.
  void prevent_close() noexcept { prevented_ = true; }
  [[nodiscard]] bool close_prevented() const noexcept { return prevented_; }

 private:
  WindowEventKind kind_;
  PhysicalPosition position_;
  PhysicalSize size_;
  bool prevented_ = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

class Window {
 public:
  virtual ~Window() = default;
  [[nodiscard]] virtual const std::string& label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  virtual Result<void> set_position(PhysicalPosition position) = 0;
  virtual Result<void> set_size(PhysicalSize size) = 0;
  // A protected window's own pixels never appear in screen captures; the user still sees it.
  virtual Result<void> set_content_protected(bool protect) = 0;
  // Whether the user may resize the window by its edges (a frameless window's resize band). The
  // program still sets its size.
  virtual Result<void> set_edges_resizable(bool resizable) = 0;
  // The parts of the page that draw something, in page pixels (the page's transport reports them);
  // none: the whole page. Without a compositing manager a transparent window shows only these parts,
  // and the screen everywhere else; with one it shows its whole page. Opaque windows ignore them.
  virtual Result<void> set_drawn_parts(std::optional<std::vector<PageRect>> parts) = 0;
  // Asks the window to close as the user would: handlers may prevent it.
  virtual Result<void> request_close() = 0;
  // The user pressed the primary button on a drag region of the page: the window manager moves the
  // window with the pointer until the button is released. Does nothing when the button is no longer
  // held, so a page cannot move its window by itself.
  virtual Result<void> begin_move_drag() = 0;

  [[nodiscard]] virtual Result<double> scale_factor() = 0;
  [[nodiscard]] virtual Result<PhysicalSize> outer_size() = 0;
  [[nodiscard]] virtual Result<PhysicalSize> inner_size() = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> outer_position() = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> inner_position() = 0;
  // A number that changes whenever the window's size, position or scale may have changed: what a
  // caller read of them holds while the number does. Cheap, from any thread, without asking the
  // window system; a change is seen once the shell has handled the window system's report of it.
  [[nodiscard]] virtual std::uint64_t geometry_changes() const = 0;
  [[nodiscard]] virtual Result<bool> is_visible() = 0;
  [[nodiscard]] virtual Result<bool> is_fullscreen() = 0;
  [[nodiscard]] virtual Result<std::string> title() = 0;

  // Handlers run on the main thread, in registration order.
  virtual void on_event(WindowEventHandler handler) = 0;
};

// Answers one page command exactly once, from any thread. Copies share the answer; when the last copy
// goes away unanswered, the page gets an error instead of a promise that never settles.
class Responder {
 public:
  using Sink = std::function<void(Result<nlohmann::json>)>;
  // Receives answers with their object members in the order the command wrote them.
  using OrderedSink = std::function<void(Result<nlohmann::ordered_json>)>;
  explicit Responder(Sink sink);
  [[nodiscard]] static Responder keeping_order(OrderedSink sink);
  void resolve(nlohmann::json value) const;
  // An answer whose members reach the page in the order written (a plain Sink receives them sorted).
  void resolve_ordered(nlohmann::ordered_json value) const;
  void reject(std::string message) const;
  [[nodiscard]] bool answered() const noexcept;

 private:
  struct State;
  explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  // Pages send a JSON object of named arguments; a call may carry raw bytes instead.
  std::variant<nlohmann::json, std::vector<std::uint8_t>> payload;
  // The calling window, taken from the web view that sent the call, never from page data.
  std::string window_label;
  Responder responder;
};

// Returns false for an unknown command name; the shell then answers "Command <name> not found".
using CommandHandler = std::function<bool(CommandCall)>;

enum class MouseButton : std::uint8_t { Left, Right, Middle };
enum class ButtonState : std::uint8_t { Up, Down };
struct TrayEvent {
  enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};
struct TrayConfig {
  Icon icon;
  std::string quit_text = "Quit";  // the one menu item: ends the event loop with exit code 0
};
using TrayHandler = std::function<void(const TrayEvent&)>;

enum class Modifier : std::uint8_t { Control = 1, Shift = 2, Alt = 4, Super = 8 };
struct Shortcut {
  std::uint8_t modifiers = 0;  // Modifier bits
  char key = 0;                // 'A'..'Z' or '0'..'9'
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};
enum class ShortcutState : std::uint8_t { Pressed, Released };
using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

// Arguments and working folder of a later launch, handed to the first instance.
struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};
using SecondLaunchHandler = std::function<void(const SecondLaunch&)>;

// A rectangle of a screen watched for changes between its captures, so that a caller polling it can
// learn that nothing changed without copying the pixels again.
class WatchedArea {
 public:
  virtual ~WatchedArea() = default;
  // Captures the rectangle as capture_area does and watches it from this capture on.
  [[nodiscard]] virtual Result<RgbaImage> capture() = 0;
  // False only when a capture now is known to give the pixels of the last successful capture(); true
  // when something in the rectangle, or deciding what a capture shows there (windows moved, mapped,
  // content protection changed), may have changed, and when the facility cannot tell. Meant to be asked
  // often: a change made a moment before the call may show only at a later call.
  [[nodiscard]] virtual bool may_have_changed() = 0;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  [[nodiscard]] virtual Result<std::vector<Screen>> screens() = 0;
  // The screen containing the point (right and bottom edges excluded), or an error when none does.
  [[nodiscard]] virtual Result<Screen> screen_at(std::int32_t x, std::int32_t y);
  // A rectangle relative to the screen's top-left corner, clipped to the screen, as RGBA8. A
  // rectangle with no pixel on the screen is an error. Content-protected windows are left out.
  [[nodiscard]] virtual Result<RgbaImage> capture_area(const Screen& screen, std::int32_t x, std::int32_t y,
                                                       std::uint32_t width, std::uint32_t height) = 0;
  // A watch over the rectangle (arguments as capture_area). The default one cannot tell: every
  // may_have_changed() is true.
  [[nodiscard]] virtual std::unique_ptr<WatchedArea> watch_area(const Screen& screen, std::int32_t x, std::int32_t y,
                                                                std::uint32_t width, std::uint32_t height);
};

class App {
 public:
  virtual ~App() = default;

  [[nodiscard]] virtual const AppContext& context() const = 0;
  [[nodiscard]] virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  [[nodiscard]] virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  [[nodiscard]] virtual Result<CursorPosition> cursor_position() = 0;
  [[nodiscard]] virtual Result<std::vector<Monitor>> available_monitors() = 0;

  // Sends a named event to every web view (or to the window with the label) whose page listens to it;
  // any thread. Object members reach the pages in the payload's order.
  virtual Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  virtual Result<void> emit_to(std::string_view label, std::string_view event,
                               const nlohmann::ordered_json& payload) = 0;
  // As emit, for an event whose payload is a state that holds until the next one: a page that last
  // received this same value of the event is not sent it again.
  virtual Result<void> emit_level(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;

  // Opens a URL in the system browser (program started with an argument list, never through a shell).
  virtual Result<void> open_url(std::string_view url) = 0;
  // Ends the event loop; run() then returns the code.
  virtual void exit(int code) = 0;
  // Ends the event loop and starts the program again in place.
  virtual void restart() = 0;
  // Work for the end: run once, after the event loop has ended and before run() returns or the
  // program starts again in place, whatever ended the loop (exit(), restart(), or a request to
  // terminate: SIGTERM, SIGINT or SIGHUP while the loop runs, which ends it with 128 + the signal's
  // number). In the order given.
  virtual void on_ending(std::function<void()> work) = 0;

  virtual Result<void> build_tray(TrayConfig config, TrayHandler handler) = 0;
  // Whether the desktop shows tray icons now (GNOME, for one, shows none by default).
  [[nodiscard]] virtual bool tray_host_present() = 0;
  // Fails with a clear error when the shortcut cannot be registered (another program holds it).
  virtual Result<void> register_shortcut(Shortcut shortcut, ShortcutHandler handler) = 0;
  virtual Result<void> unregister_shortcut(Shortcut shortcut) = 0;
  virtual void on_second_launch(SecondLaunchHandler handler) = 0;

  // Runs the function on the main thread, later (or inline when called there and `inline_ok`).
  virtual void run_on_main_thread(std::function<void()> work) = 0;
  // Runs the function on the main thread in a later turn of the event loop, never inline, and not
  // before `delay` has passed: work deferred while the loop handles a burst of events (a page's
  // calls) runs once they are handled.
  virtual void defer_on_main_thread(std::function<void()> work,
                                    std::chrono::milliseconds delay = std::chrono::milliseconds(0)) = 0;
  [[nodiscard]] virtual bool on_main_thread() const = 0;

  [[nodiscard]] virtual ScreenCapture& screen_capture() = 0;

  // The event names each window's page listens to (kept by the bridge); a back-end with pages delivers
  // an event only to the windows listening to it.
  [[nodiscard]] EventSubscriptions& event_subscriptions() { return subscriptions_; }

  // Runs the event loop until exit(); returns the exit code.
  virtual int run() = 0;

  // State shared with command handlers, one value per type.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::shared_ptr<void>(std::move(value));
  }
  template <class T>
  [[nodiscard]] std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  EventSubscriptions subscriptions_;
};

}  // namespace platform
