#include "app-config/app_context.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/permissions.hpp"

namespace ulmaren_lib::app_config {
namespace {

using platform::Rgba;
using platform::ShellOp;
using platform::WindowConfig;

constexpr Rgba kTransparent{0, 0, 0, 0};

// Keys not listed here keep the declaration defaults: created at start-up, no position, maximizable,
// minimizable, closable, focusable, not fullscreen, not maximized, not content-protected, drag and drop on.
std::vector<WindowConfig> window_declarations() {
  std::vector<WindowConfig> windows;

  WindowConfig results;
  results.label = "Results";
  results.url = "index.html";
  results.title = "Ulmaren";
  results.width = 800;
  results.height = 600;
  results.resizable = true;
  results.center = false;
  results.decorations = false;
  results.transparent = true;
  results.visible = false;
  results.background_color = kTransparent;
  windows.push_back(results);

  WindowConfig login;
  login.label = "Login";
  login.url = "index.html#/login";
  login.title = "Quessa Oculet";
  login.width = 420;
  login.height = 520;
  login.resizable = false;
  login.center = true;
  login.decorations = true;
  login.transparent = false;
  // Created hidden: its page shows it once the account listener knows that nobody is signed in, so a
  // kept sign-in goes straight to Options without Login on screen first.
  login.visible = false;
  windows.push_back(login);

  WindowConfig options;
  options.label = "Options";
  options.url = "index.html#/options";
  options.title = "";
  options.width = 460;
  options.height = 750;
  options.min_width = 460;
  options.min_height = 420;
  options.resizable = true;
  options.decorations = false;
  options.transparent = false;
  options.visible = false;
  options.background_color = kTransparent;
  windows.push_back(options);

  WindowConfig scanner;
  scanner.label = "Scanner";
  scanner.url = "index.html#/selector";
  scanner.title = "Ulmaren";
  scanner.width = 800;
  scanner.height = 600;
  scanner.min_width = 80;
  scanner.resizable = true;
  scanner.decorations = false;
  scanner.transparent = true;
  scanner.visible = false;
  scanner.always_on_top = true;
  scanner.background_color = kTransparent;
  windows.push_back(scanner);

  WindowConfig overlay;
  overlay.label = "Overlay";
  overlay.url = "index.html#/overlay";
  overlay.title = "";
  overlay.width = 800;
  overlay.height = 600;
  overlay.resizable = false;
  overlay.decorations = false;
  overlay.transparent = true;
  overlay.visible = false;
  overlay.always_on_top = true;
  overlay.visible_on_all_workspaces = true;
  overlay.skip_taskbar = true;
  overlay.background_color = kTransparent;
  // Without a compositing manager the user still selects on the screen, frozen as it was opened.
  overlay.screen_backdrop = true;
  windows.push_back(overlay);

  return windows;
}

// One set, for every window but Overlay: the shell's read-only defaults, closing, hiding and showing
// windows, the opener for web, mail and telephone links, restart (not exit) and the updater.
platform::PermissionSet default_permissions() {
  platform::PermissionSet set;
  set.identifier = "default";
  set.windows = {"Login", "Options", "Results", "Scanner"};
  const auto defaults = platform::core_default_operations();
  set.operations.assign(defaults.begin(), defaults.end());
  for (ShellOp op : {ShellOp::WindowClose, ShellOp::WindowHide, ShellOp::WindowShow, ShellOp::OpenerOpenUrl,
                     ShellOp::OpenerRevealItem, ShellOp::ProcessRestart, ShellOp::UpdaterCheck,
                     ShellOp::UpdaterDownload, ShellOp::UpdaterInstall, ShellOp::UpdaterDownloadAndInstall})
    set.operations.push_back(op);
  set.opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return set;
}

// The update host and the public key are build settings (ULMAREN_UPDATE_HOST, ULMAREN_UPDATE_PUBKEY);
// a build without them has no updater configured.
platform::UpdaterSettings updater_settings() {
  platform::UpdaterSettings settings;
  constexpr std::string_view host = ULMAREN_UPDATE_HOST;
  if (!host.empty()) settings.endpoints.push_back(std::string(host) + "/updates/latest.json");
  settings.pubkey = ULMAREN_UPDATE_PUBKEY;
  return settings;
}

}  // namespace

std::string_view app_version() noexcept { return "0.3.0"; }

platform::AppContext build_app_context() {
  platform::AppContext context;
  context.identity = {"com.dalvet.ulmaren", "ulmaren", std::string(app_version())};
  context.windows = window_declarations();
  context.permissions = {default_permissions()};
  context.default_window_icon = default_window_icon();
  context.assets = embedded_assets();
  context.content_security_policy = std::nullopt;
  context.updater = updater_settings();
  return context;
}

}  // namespace ulmaren_lib::app_config
