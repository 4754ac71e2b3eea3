/*
 * Pins down what build_app_context and default_window_icon hand to the platform layer: identity,
 * window declarations, granted operations, the icon and the embedded front-end files. Each test
 * builds what it needs afresh, so the tests share no state and can run in any order. Most compare
 * declared values directly; one starts a headless app from the context, and the last serves the
 * embedded files and follows the references in the entry page.
 */
#include "app-config/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/assets.hpp"
#include "platform/headless/headless_app.hpp"
#include "platform/permissions.hpp"

namespace ulmaren_lib::app_config {
namespace {

using platform::Rgba;
using platform::ShellOp;

// Returns a reference into ctx.windows, so the context must outlive it. An unknown label aborts
// the whole test program instead of failing one test, because there is no window to return.
const platform::WindowConfig& window(const platform::AppContext& ctx, std::string_view label) {
  const auto it = std::ranges::find(ctx.windows, label, &platform::WindowConfig::label);
  if (it == ctx.windows.end()) std::abort();
  return *it;
}

TEST(AppContext, Identity) {
  const auto ctx = build_app_context();
  EXPECT_EQ(ctx.identity.identifier, "com.dalvet.ulmaren");
  EXPECT_EQ(ctx.identity.product_name, "ulmaren");
  EXPECT_EQ(ctx.identity.version, "0.3.0");
  EXPECT_EQ(ctx.content_security_policy, std::nullopt);
}

TEST(AppContext, WindowDeclarations) {
  const auto ctx = build_app_context();
  // The rows below are looked up by label, so a window without a row would go unnoticed but for
  // this count. Adding a window means changing the number and adding a row.
  ASSERT_EQ(ctx.windows.size(), 5u);
  struct Row {
    const char* label;
    const char* url;
    const char* title;
    double w, h;
    std::optional<double> min_w, min_h;
    bool resizable, center, decorations, transparent, visible, on_top, all_workspaces, skip_taskbar;
    std::optional<Rgba> background;
  };
  // A fully transparent colour is still a set value and differs from no colour at all: Login's {}
  // expects background_color to be empty, while the other rows expect four zeros.
  const Rgba clear{0, 0, 0, 0};
  // The values follow the order of Row's fields. In the Options row, 460, 750, 460, 420 means 460
  // by 750 with a minimum of 460 by 420; Scanner's 80, {} sets a minimum width and no minimum
  // height.
  const Row rows[] = {
      {"Results", "index.html", "Ulmaren", 800, 600, {}, {}, true, false, false, true, false, false, false, false, clear},
      {"Login", "index.html#/login", "Quessa Oculet", 420, 520, {}, {}, false, true, true, false, false, false, false, false, {}},
      {"Options", "index.html#/options", "", 460, 750, 460, 420, true, false, false, false, false, false, false, false, clear},
      {"Scanner", "index.html#/selector", "Ulmaren", 800, 600, 80, {}, true, false, false, true, false, true, false, false, clear},
      {"Overlay", "index.html#/overlay", "", 800, 600, {}, {}, false, false, false, true, false, true, true, true, clear},
  };
  for (const auto& r : rows) {
    // Adds the label to each failure message below, which would otherwise not tell which row
    // failed.
    SCOPED_TRACE(r.label);
    const auto& w = window(ctx, r.label);
    EXPECT_EQ(w.url, r.url);
    EXPECT_EQ(w.title, r.title);
    EXPECT_EQ(w.width, r.w);
    EXPECT_EQ(w.height, r.h);
    // An empty optional equals only another empty one, so a minimum added to a window that should
    // have none fails here too.
    EXPECT_EQ(w.min_width, r.min_w);
    EXPECT_EQ(w.min_height, r.min_h);
    EXPECT_EQ(w.max_width, std::nullopt);
    EXPECT_EQ(w.resizable, r.resizable);
    EXPECT_EQ(w.center, r.center);
    EXPECT_EQ(w.decorations, r.decorations);
    EXPECT_EQ(w.transparent, r.transparent);
    EXPECT_EQ(w.visible, r.visible);
    EXPECT_EQ(w.always_on_top, r.on_top);
    EXPECT_EQ(w.visible_on_all_workspaces, r.all_workspaces);
    EXPECT_EQ(w.skip_taskbar, r.skip_taskbar);
    EXPECT_EQ(w.background_color, r.background);
    // Only the overlay stands in the screen where no compositor shows it through the window.
    EXPECT_EQ(w.screen_backdrop, std::string_view(r.label) == "Overlay");
    // Common to all five.
    EXPECT_TRUE(w.create && w.maximizable && w.minimizable && w.closable && w.focus && w.focusable && w.drag_drop_enabled);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_bottom || w.content_protected);
    EXPECT_FALSE(w.x || w.y);
  }
}

// Login too starts hidden: its page shows it once it knows that nobody is signed in.
TEST(AppContext, EveryWindowStartsHiddenAndIsFoundByLabel) {
  platform::headless::HeadlessApp app(build_app_context());
  for (const char* label : {"Results", "Login", "Options", "Scanner", "Overlay"}) {
    // Stops the test at a missing window, before its state is read through the pointer on the next
    // line.
    ASSERT_NE(app.get_window(label), nullptr) << label;
    EXPECT_FALSE(app.window_state(label)->visible) << label;
  }
}

TEST(AppContext, PermissionSetCoversEveryWindowButOverlay) {
  const auto ctx = build_app_context();
  ASSERT_EQ(ctx.permissions.size(), 1u);
  const auto& set = ctx.permissions.front();
  // Vectors compare element by element, so the order of the labels matters as well as the set; the
  // same holds for the URL patterns below.
  EXPECT_EQ(set.windows, (std::vector<std::string>{"Login", "Options", "Results", "Scanner"}));
  EXPECT_EQ(set.opener_url_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  const auto granted = [&](ShellOp op) { return std::ranges::find(set.operations, op) != set.operations.end(); };
  for (ShellOp op : platform::core_default_operations()) EXPECT_TRUE(granted(op)) << platform::shell_op_name(op);
  for (ShellOp op : {ShellOp::WindowClose, ShellOp::WindowHide, ShellOp::WindowShow, ShellOp::OpenerOpenUrl,
                     ShellOp::OpenerRevealItem, ShellOp::ProcessRestart, ShellOp::UpdaterCheck,
                     ShellOp::UpdaterDownloadAndInstall})
    EXPECT_TRUE(granted(op)) << platform::shell_op_name(op);
  // Operations the pages must not be granted. This list has to stay apart from
  // core_default_operations, since an operation in both would have to be granted and refused at
  // once.
  for (ShellOp op : {ShellOp::ProcessExit, ShellOp::WindowSetPosition, ShellOp::WindowSetSize, ShellOp::WindowSetFocus,
                     ShellOp::WindowSetAlwaysOnTop, ShellOp::WindowSetDecorations, ShellOp::WindowSetFullscreen,
                     ShellOp::WindowUnmaximize, ShellOp::GlobalShortcutRegister, ShellOp::GlobalShortcutUnregister})
    EXPECT_FALSE(granted(op)) << platform::shell_op_name(op);
}

TEST(AppContext, DefaultIconIs32By32Rgba) {
  const auto icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 * 32 pixels of four bytes each make 4096. Alpha is the fourth byte, so the first pixel's is
  // at index 3 and that of column 16, row 16 at (16 * 32 + 16) * 4 + 3 = 2115.
  EXPECT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba[3], 0);                     // corner transparent
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);  // centre opaque
}

TEST(AppContext, EveryEmbeddedAssetDecompressesAndTheEntryPageNamesItsFiles) {
  const auto ctx = build_app_context();
  ASSERT_FALSE(ctx.assets.empty());
  bool has_index = false;
  for (const auto& asset : ctx.assets) {
    // The references gathered below are looked up with a leading slash, so the keys must have one
    // too.
    EXPECT_EQ(asset.key.front(), '/') << asset.key;
    const auto served = platform::serve_asset(ctx.assets, asset.key);
    ASSERT_TRUE(served) << asset.key << ": " << served.error().message;
    EXPECT_FALSE(served->bytes.empty()) << asset.key;
    // The generic binary type would not tell a web view that a file is a script or a style sheet.
    EXPECT_NE(served->content_type, "application/octet-stream") << asset.key;
    has_index = has_index || asset.key == "/index.html";
  }
  EXPECT_TRUE(has_index);
  // Whatever the entry page references must be in the table, or a window shows a broken page. The
  // build names its files relative to the page ("./assets/…") or from the root ("/assets/…").
  const auto index = platform::serve_asset(ctx.assets, "/index.html").value();
  const std::string html(index.bytes.begin(), index.bytes.end());
  std::vector<std::string> references;
  for (const std::string attribute : {" src=\"", " href=\""}) {
    // The loop has no step of its own: find moves to the next match, and the body leaves the
    // position at the closing quote. The space that begins each pattern keeps longer attribute
    // names such as data-src from matching.
    for (std::size_t at = 0; (at = html.find(attribute, at)) != std::string::npos;) {
      at += attribute.size();
      const auto end = html.find('"', at);
      // Without a closing quote the end would be npos, and the search could not go on from there.
      ASSERT_NE(end, std::string::npos) << html;
      std::string ref = html.substr(at, end - at);
      // Brings each reference to the form of the keys: "./assets/a.js" becomes "/assets/a.js" and
      // "icon.svg" becomes "/icon.svg". A full web address gets a slash in front as well and then
      // fails the lookup, so the entry page has to name embedded files.
      if (ref.starts_with("./")) ref.erase(0, 1);
      else if (!ref.starts_with("/")) ref.insert(ref.begin(), '/');
      references.push_back(ref);
      at = end;
    }
  }
  for (const auto& ref : references) EXPECT_TRUE(platform::serve_asset(ctx.assets, ref)) << ref;
  // The script, the stylesheet and the page icon at least.
  const auto named = [&](std::string_view extension) {
    return std::ranges::count_if(references, [&](const std::string& r) { return r.ends_with(extension); });
  };
  // The counts are exact and repeated references are kept, so a second script, or a preload link
  // to the same one, fails here.
  EXPECT_EQ(named(".js"), 1) << html;
  EXPECT_EQ(named(".css"), 1) << html;
  EXPECT_EQ(named(".svg"), 1) << html;
}

}  // namespace
}  // namespace ulmaren_lib::app_config
