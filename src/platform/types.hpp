#pragma once
// Value types shared by the desktop layer and its users: errors, geometry in physical pixels, monitors,
// screens, captured images, window declarations and the application context the shell starts from.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> error(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// Physical pixels of the virtual desktop.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct CursorPosition {
  double x = 0;
  double y = 0;
};

// A rectangle of a page in its CSS pixels, from the page's top-left corner.
struct PageRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const PageRect&, const PageRect&) = default;
};

// A monitor as windows see it. The list keeps a stable order: the primary monitor first, then by position.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// A screen as the capture facility sees it.
struct Screen {
  std::uint32_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
  bool is_primary = false;
  friend bool operator==(const Screen&, const Screen&) = default;
};

// RGBA8, rows top to bottom, no padding: exactly width * height * 4 bytes.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// One window the shell creates at start-up. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  std::string url;  // relative to the asset root, may carry a hash route
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  bool create = true;
  bool resizable = true;
  bool center = false;
  bool decorations = true;
  bool transparent = false;
  bool visible = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool content_protected = false;
  // Without a compositing manager a transparent window cannot show what lies below it: with this set
  // it shows, behind its page, the screen as it was when the window was shown (as screenshot tools
  // freeze it).
  bool screen_backdrop = false;
  bool drag_drop_enabled = true;
  std::optional<Rgba> background_color;
};

// The operations a page may ask of the shell, each refused unless granted to the page's window.
// Application commands are not shell operations: every window may call them.
enum class ShellOp : std::uint8_t {
  AppName, AppVersion, AppIdentifier, AppShellVersion, AppBundleType,
  EventListen, EventUnlisten, EventEmit, EventEmitTo,
  Image, Menu, Path, Resources, Tray,
  WindowAll, WindowCurrent, WindowInnerSize, WindowOuterSize, WindowInnerPosition, WindowOuterPosition,
  WindowScaleFactor, WindowMonitors, WindowCursorPosition, WindowIsVisible, WindowIsFullscreen,
  WindowIsFocused, WindowTitle, WindowTheme,
  WebviewAll, WebviewPosition, WebviewSize,
  WindowClose, WindowHide, WindowShow,
  WindowSetFocus, WindowSetPosition, WindowSetSize, WindowSetFullscreen, WindowSetAlwaysOnTop,
  WindowSetDecorations, WindowUnmaximize,
  OpenerOpenUrl, OpenerRevealItem,
  ProcessRestart, ProcessExit,
  UpdaterCheck, UpdaterDownload, UpdaterInstall, UpdaterDownloadAndInstall,
  GlobalShortcutRegister, GlobalShortcutUnregister,
};

// One granted set of operations for a list of windows (by label).
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<ShellOp> operations;
  // Glob patterns ("https://*") for URLs the opener may open.
  std::vector<std::string> opener_url_scope;
};

struct AppIdentity {
  std::string identifier;
  std::string product_name;
  std::string version;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// A front-end file embedded at build time: its request path and its brotli-compressed bytes.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

// The updater's configuration: where the manifest is read and the minisign public key packages must be
// signed with (Base64 of a key file). Empty: this build has no updater configured.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

// Everything the shell needs to start: fixed at build time.
struct AppContext {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  std::vector<PermissionSet> permissions;
  Icon default_window_icon;
  std::span<const EmbeddedAsset> assets;
  std::optional<std::string> content_security_policy;  // none: pages run without one
  UpdaterSettings updater;
};

}  // namespace platform
