#pragma once
// An in-memory shell for tests of the core: windows, monitors, cursor and screens live in memory, every
// call and event is recorded in order, and events and failures can be injected. The calling thread
// counts as the main thread: work posted to it runs at once.
#include <condition_variable>
#include <map>
#include <optional>

#include "platform/app.hpp"

namespace platform::headless {

struct EmittedEvent {
  std::optional<std::string> target;  // nullopt: every web view
  std::string event;
  nlohmann::json payload;
  std::string payload_text;  // the payload as the pages receive it, members in the order sent
  bool level = false;        // sent by emit_level: a page that has this very value would be spared it
};

struct WindowState {
  bool visible = false;
  bool focused = false;
  bool fullscreen = false;
  bool maximized = false;
  bool content_protected = false;
  bool edges_resizable = true;
  std::optional<std::vector<PageRect>> drawn_parts;  // none: the whole page
  PhysicalPosition position;           // outer
  PhysicalSize size;                   // outer
  PhysicalPosition inner_offset{0, 0};  // inner area relative to the outer corner
  PhysicalSize frame{0, 0};             // outer size minus inner size
  double scale_factor = 1.0;
  std::string title;
};

class HeadlessApp;

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessApp& app, std::string label) : app_(app), label_(std::move(label)) {}
  [[nodiscard]] const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> unmaximize() override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<void> set_position(PhysicalPosition position) override;
  Result<void> set_size(PhysicalSize size) override;
  Result<void> set_content_protected(bool protect) override;
  Result<void> set_edges_resizable(bool resizable) override;
  Result<void> set_drawn_parts(std::optional<std::vector<PageRect>> parts) override;
  Result<void> request_close() override;
  Result<void> begin_move_drag() override;
  Result<double> scale_factor() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalPosition> inner_position() override;
  [[nodiscard]] std::uint64_t geometry_changes() const override;
  Result<bool> is_visible() override;
  Result<bool> is_fullscreen() override;
  Result<std::string> title() override;
  void on_event(WindowEventHandler handler) override;

 private:
  friend class HeadlessApp;
  HeadlessApp& app_;
  std::string label_;
  std::vector<WindowEventHandler> handlers_;
};

class HeadlessApp final : public App, public ScreenCapture {
 public:
  explicit HeadlessApp(AppContext context);

  // --- App ---
  [[nodiscard]] const AppContext& context() const override { return context_; }
  std::shared_ptr<Window> get_window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Result<CursorPosition> cursor_position() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override;
  // Recorded as emit (there are no pages to leave a repeat out for), marked as a level.
  Result<void> emit_level(std::string_view event, const nlohmann::ordered_json& payload) override;
  void set_command_handler(CommandHandler handler) override;
  Result<void> open_url(std::string_view url) override;
  void exit(int code) override;
  void restart() override;
  // Run by run(), which stands for the end of the event loop here.
  void on_ending(std::function<void()> work) override;
  Result<void> build_tray(TrayConfig config, TrayHandler handler) override;
  // As set by set_tray_host_present (true until then).
  bool tray_host_present() override;
  Result<void> register_shortcut(Shortcut shortcut, ShortcutHandler handler) override;
  Result<void> unregister_shortcut(Shortcut shortcut) override;
  void on_second_launch(SecondLaunchHandler handler) override;
  // At once, unless the main thread is held (hold_main_thread).
  void run_on_main_thread(std::function<void()> work) override;
  // No event loop here: at once.
  void defer_on_main_thread(std::function<void()> work, std::chrono::milliseconds /*delay*/) override { work(); }
  [[nodiscard]] bool on_main_thread() const override { return true; }
  ScreenCapture& screen_capture() override { return *this; }
  int run() override;

  // --- ScreenCapture ---
  Result<std::vector<Screen>> screens() override;
  Result<RgbaImage> capture_area(const Screen& screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                                 std::uint32_t height) override;
  // Knows the fake screens' contents: an area has changed when set_screen ran since its last capture.
  std::unique_ptr<WatchedArea> watch_area(const Screen& screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                                          std::uint32_t height) override;

  // --- test controls ---
  // Calls in order: "Scanner.show", "Scanner.set_position 10 20", "emit settings:updated", ...
  [[nodiscard]] std::vector<std::string> calls() const;
  void clear_calls();
  [[nodiscard]] std::vector<EmittedEvent> emitted() const;
  // Makes every later call with this name ("Scanner.show", "cursor_position", "screens", ...) fail.
  void fail(std::string call, Error failure);
  void clear_failures();
  void set_monitors(std::vector<Monitor> monitors);
  void set_cursor(CursorPosition cursor);
  // Screen contents: a capture copies from the screen's image (width x height of the screen).
  void set_screen(Screen screen, RgbaImage contents);
  [[nodiscard]] std::optional<WindowState> window_state(std::string_view label) const;
  void set_window_state(std::string_view label, WindowState state);
  // Delivers an event to the window's handlers; returns it as the handlers left it.
  WindowEvent inject_event(std::string_view label, WindowEvent event);
  // The window's page loads anew (a reload): what the old page listened to is forgotten when the new
  // load commits, then the window gets PageLoaded. Records "<label>.load_page".
  void load_page(std::string_view label);
  // A page in window `label` calls a command or shell operation; waits for the answer.
  Result<nlohmann::json> page_call(std::string_view label, std::string_view cmd, nlohmann::json args = nlohmann::json::object());
  // The same, answered with the JSON text the page receives (members in the order the command wrote).
  Result<std::string> page_call_text(std::string_view label, std::string_view cmd,
                                     nlohmann::json args = nlohmann::json::object());
  void click_tray(TrayEvent event);
  void set_tray_host_present(bool present);
  void press_shortcut(ShortcutState state);
  void launch_again(SecondLaunch launch);
  void fail_shortcut_registration(std::optional<Error> failure);
  [[nodiscard]] std::optional<int> exit_code() const;
  [[nodiscard]] bool restart_requested() const;
  [[nodiscard]] std::vector<std::string> opened_urls() const;
  [[nodiscard]] bool tray_built() const;
  // A busy event loop: work handed to run_on_main_thread waits, in order, until release_main_thread
  // runs it (on the calling thread) and lets later work run at once again.
  void hold_main_thread();
  [[nodiscard]] std::size_t held_main_thread_work() const;
  void release_main_thread();

 private:
  friend class HeadlessWindow;
  // Records the call; returns the injected failure for it, if any.
  std::optional<Error> record(std::string call, std::string_view key = {});
  void deliver(HeadlessWindow& window, WindowEvent& event);
  HeadlessWindow* find(std::string_view label);

  AppContext context_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  std::map<std::string, WindowState, std::less<>> states_;
  std::vector<std::string> calls_;
  std::vector<EmittedEvent> emitted_;
  std::map<std::string, Error, std::less<>> failures_;
  std::vector<Monitor> monitors_;
  CursorPosition cursor_;
  std::vector<std::pair<Screen, RgbaImage>> screens_;
  std::uint64_t screens_version_ = 0;  // counts set_screen calls
  CommandHandler commands_;
  TrayHandler tray_handler_;
  bool tray_built_ = false;
  bool tray_host_ = true;
  std::optional<std::pair<Shortcut, ShortcutHandler>> shortcut_;
  std::optional<Error> shortcut_failure_;
  SecondLaunchHandler second_launch_;
  std::optional<int> exit_code_;
  bool restart_ = false;
  std::vector<std::function<void()>> ending_;
  std::vector<std::string> opened_urls_;
  bool main_thread_held_ = false;
  std::vector<std::function<void()>> held_work_;
};

}  // namespace platform::headless
