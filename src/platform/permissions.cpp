/*
 * Decides whether a window may run a shell operation or hand a URL to the opener, and translates
 * operations to and from their names. Both decisions scan the permission sets in order and stop at
 * the first one that lists the window and grants the request. Sets only add rights, so their order
 * does not change the outcome, and no match means refusal. The tables are compile-time constants
 * and no state is kept between calls.
 */
#include "platform/permissions.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace platform {
namespace {

// One table serves both directions of the translation. Its size is spelled out: too many entries
// fail to compile, but too few leave zero-filled pairs, AppName with an empty name, which
// parse_shell_op would then return for empty input. A new operation needs an entry here and a
// larger count.
constexpr std::array<std::pair<ShellOp, std::string_view>, 51> kNames{{
    {ShellOp::AppName, "app.name"},
    {ShellOp::AppVersion, "app.version"},
    {ShellOp::AppIdentifier, "app.identifier"},
    {ShellOp::AppShellVersion, "app.shell_version"},
    {ShellOp::AppBundleType, "app.bundle_type"},
    {ShellOp::EventListen, "event.listen"},
    {ShellOp::EventUnlisten, "event.unlisten"},
    {ShellOp::EventEmit, "event.emit"},
    {ShellOp::EventEmitTo, "event.emit_to"},
    {ShellOp::Image, "image"},
    {ShellOp::Menu, "menu"},
    {ShellOp::Path, "path"},
    {ShellOp::Resources, "resources"},
    {ShellOp::Tray, "tray"},
    {ShellOp::WindowAll, "window.all"},
    {ShellOp::WindowCurrent, "window.current"},
    {ShellOp::WindowInnerSize, "window.inner_size"},
    {ShellOp::WindowOuterSize, "window.outer_size"},
    {ShellOp::WindowInnerPosition, "window.inner_position"},
    {ShellOp::WindowOuterPosition, "window.outer_position"},
    {ShellOp::WindowScaleFactor, "window.scale_factor"},
    {ShellOp::WindowMonitors, "window.monitors"},
    {ShellOp::WindowCursorPosition, "window.cursor_position"},
    {ShellOp::WindowIsVisible, "window.is_visible"},
    {ShellOp::WindowIsFullscreen, "window.is_fullscreen"},
    {ShellOp::WindowIsFocused, "window.is_focused"},
    {ShellOp::WindowTitle, "window.title"},
    {ShellOp::WindowTheme, "window.theme"},
    {ShellOp::WebviewAll, "webview.all"},
    {ShellOp::WebviewPosition, "webview.position"},
    {ShellOp::WebviewSize, "webview.size"},
    {ShellOp::WindowClose, "window.close"},
    {ShellOp::WindowHide, "window.hide"},
    {ShellOp::WindowShow, "window.show"},
    {ShellOp::WindowSetFocus, "window.set_focus"},
    {ShellOp::WindowSetPosition, "window.set_position"},
    {ShellOp::WindowSetSize, "window.set_size"},
    {ShellOp::WindowSetFullscreen, "window.set_fullscreen"},
    {ShellOp::WindowSetAlwaysOnTop, "window.set_always_on_top"},
    {ShellOp::WindowSetDecorations, "window.set_decorations"},
    {ShellOp::WindowUnmaximize, "window.unmaximize"},
    {ShellOp::OpenerOpenUrl, "opener.open_url"},
    {ShellOp::OpenerRevealItem, "opener.reveal_item"},
    {ShellOp::ProcessRestart, "process.restart"},
    {ShellOp::ProcessExit, "process.exit"},
    {ShellOp::UpdaterCheck, "updater.check"},
    {ShellOp::UpdaterDownload, "updater.download"},
    {ShellOp::UpdaterInstall, "updater.install"},
    {ShellOp::UpdaterDownloadAndInstall, "updater.download_and_install"},
    {ShellOp::GlobalShortcutRegister, "global_shortcut.register"},
    {ShellOp::GlobalShortcutUnregister, "global_shortcut.unregister"},
}};

constexpr std::array kCoreDefaults{
    ShellOp::AppName, ShellOp::AppVersion, ShellOp::AppIdentifier, ShellOp::AppShellVersion,
    ShellOp::AppBundleType, ShellOp::EventListen, ShellOp::EventUnlisten, ShellOp::EventEmit,
    ShellOp::EventEmitTo, ShellOp::Image, ShellOp::Menu, ShellOp::Path, ShellOp::Resources, ShellOp::Tray,
    ShellOp::WindowAll, ShellOp::WindowCurrent, ShellOp::WindowInnerSize, ShellOp::WindowOuterSize,
    ShellOp::WindowInnerPosition, ShellOp::WindowOuterPosition, ShellOp::WindowScaleFactor,
    ShellOp::WindowMonitors, ShellOp::WindowCursorPosition, ShellOp::WindowIsVisible,
    ShellOp::WindowIsFullscreen, ShellOp::WindowIsFocused, ShellOp::WindowTitle, ShellOp::WindowTheme,
    ShellOp::WebviewAll, ShellOp::WebviewPosition, ShellOp::WebviewSize,
};

// Labels must be equal as a whole, case included; a '*' in this list is an ordinary character,
// unlike in the URL scope.
bool window_in(const PermissionSet& set, std::string_view label) {
  return std::ranges::find(set.windows, label) != set.windows.end();
}

}  // namespace

std::string_view shell_op_name(ShellOp op) noexcept {
  for (const auto& [value, name] : kNames)
    if (value == op) return name;
  return "unknown";
}

std::optional<ShellOp> parse_shell_op(std::string_view name) noexcept {
  for (const auto& [value, text] : kNames)
    if (text == name) return value;
  return std::nullopt;
}

// The span points at a constant with static storage, so callers may keep it.
std::span<const ShellOp> core_default_operations() noexcept { return kCoreDefaults; }

bool glob_matches(std::string_view pattern, std::string_view text) noexcept {
  // Iterative wildcard match with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // The star is tested before the literal comparison: otherwise the pattern "*" would use up its
    // star on the first character of "*a" and then fail on the 'a'.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Let the last star swallow one more character and try again behind it. With "a*bc" on
      // "abbc" the star first takes nothing, 'c' fails against the second 'b', then the star takes
      // the first 'b' and the rest matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Label and operation must meet in the same set: a window listed in one set gains nothing from an
// operation granted only in another.
Result<void> check_access(std::span<const PermissionSet> sets, std::string_view label, ShellOp op) {
  for (const auto& set : sets)
    if (window_in(set, label) && std::ranges::find(set.operations, op) != set.operations.end()) return {};
  return error("shell operation " + std::string(shell_op_name(op)) + " not allowed on window '" +
               std::string(label) + "'");
}

// The cast to unsigned matters where char is signed: UTF-8 bytes from 0x80 up would be negative
// and count as control characters.
Result<void> check_opener_url(std::span<const PermissionSet> sets, std::string_view label, std::string_view url) {
  // Control characters and spaces never belong in a URL handed to another program.
  const bool clean = std::ranges::none_of(url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
  // An empty URL is refused here because a pattern made only of stars would match it.
  if (clean && !url.empty()) {
    for (const auto& set : sets) {
      if (!window_in(set, label)) continue;
      for (const auto& pattern : set.opener_url_scope)
        if (glob_matches(pattern, url)) return {};
    }
  }
  return error("url not allowed by the opener scope of window '" + std::string(label) + "'");
}

}  // namespace platform
