// The Scanner and Overlay pages in the program's own web views (WebKitGTK), with a command handler
// standing in for the core: the translation boxes the core's event carries are drawn where the groups
// say with their text fitted, the title bar hides the language at 219 px, and the overlay, which may
// not use the shell, still sends its selection. Saves a screenshot of the scanner over a magenta
// desktop (ulmaren-scanner-e2e.png in the temp folder).
// Run in a session made by scripts/test (Xvfb, D-Bus, openbox).
#include <mutex>
#include <string>
#include <vector>

#include "platform_gui/shell_session.hpp"
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "platform_gui/x11_desktop.hpp"

namespace platform {
namespace {

using namespace gui_test;
using nlohmann::json;

// Commands the pages sent, as the core would receive them.
struct Core {
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> calls;

  std::vector<json> args_of(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<json> out;
    for (const auto& [n, a] : calls)
      if (n == name) out.push_back(a);
    return out;
  }
};

const json kSettings = {{"target_language", "de"},    {"source_language", "general"}, {"continuous_mode", true},
                        {"dual_window", false},       {"scanner_locked", false},     {"scanner_hidden", false},
                        {"emit_image", true},         {"translation_provider", "google"},
                        {"translation_context", ""}, {"subtitle_mode", false}};

const json kGroups = json::parse(R"([
  {"id":1,"x":10,"y":12,"w":140,"h":60,"text":"Guten Morgen","translated_text":"Good morning","word_indices":[0,1]},
  {"id":2,"x":260,"y":20,"w":120,"h":90,"text":"Ein langer Satz",
   "translated_text":"A rather long sentence that has to wrap over several lines in its box","word_indices":[2]},
  {"id":3,"x":30,"y":140,"w":60,"h":22,"text":"Ausgang","translated_text":null,"word_indices":[3]},
  {"id":4,"x":120,"y":150,"w":300,"h":90,"text":"Hi","translated_text":"Hi","word_indices":[4]}
])");

TEST(TranslationPagesEndToEnd, ScannerDrawsFittedBoxesAndOverlaySendsItsSelection) {
  SolidWindow below(0xff00ff);
  Compositor compositor;
  auto shell = create_shell();
  ASSERT_NE(shell, nullptr);
  App& app = *shell;
  Core core;
  app.set_command_handler([&core](CommandCall call) {
    const json args = std::holds_alternative<json>(call.payload) ? std::get<json>(call.payload) : json();
    {
      std::lock_guard lock(core.mutex);
      core.calls.emplace_back(call.name, args);
    }
    call.responder.resolve(call.name == "request_settings" ? kSettings : json());
    return true;
  });

  // ASSERTs end the driver early; the event loop ends with it either way.
  const auto drive = [&] {
    // The scanner has its settings once its title bar carries the language select.
    ASSERT_TRUE(wait_until([&] { return eval(app, "Scanner", "return !!document.querySelector('.titlebar select');") == true; }, 30s));
    auto scanner = app.get_window("Scanner");
    ASSERT_TRUE(scanner->set_size({480, 300}));
    ASSERT_TRUE(scanner->set_position({40, 40}));
    ASSERT_TRUE(scanner->show());
    ASSERT_TRUE(wait_until([&] { return eval(app, "Scanner", "return innerWidth;") == 480; }));

    // The core's event reaches the page; the boxes sit at the groups' coordinates below the 34 px bar.
    ASSERT_TRUE(app.emit("update-translation-groups", kGroups));
    ASSERT_TRUE(wait_until([&] { return eval(app, "Scanner", "return document.querySelectorAll('.translation-box').length;") == 4; }));
    const json boxes = eval(app, "Scanner", R"(
      return [...document.querySelectorAll('.translation-box')].map((box) => {
        const r = box.getBoundingClientRect();
        const outer = box.querySelector('.autofit');
        const inner = box.querySelector('.autofit-text');
        return { at: [r.left, r.top, r.width, r.height], text: inner.textContent,
          size: parseFloat(getComputedStyle(inner).fontSize),
          overflows: inner.scrollHeight > outer.clientHeight || inner.scrollWidth > outer.clientWidth };
      });)");
    ASSERT_TRUE(boxes.is_array()) << boxes.dump();
    ASSERT_EQ(boxes.size(), kGroups.size());
    for (std::size_t i = 0; i < kGroups.size(); ++i) {
      const auto& g = kGroups[i];
      SCOPED_TRACE(boxes[i].dump());
      EXPECT_EQ(boxes[i]["at"], (json{g["x"], g["y"].get<int>() + 34, g["w"], g["h"]}));
      EXPECT_EQ(boxes[i]["overflows"], false);
      EXPECT_GE(boxes[i]["size"].get<double>(), 6);
      EXPECT_LE(boxes[i]["size"].get<double>(), 60);
    }
    EXPECT_EQ(boxes[2]["text"], "Ausgang");
    EXPECT_EQ(boxes[3]["size"], 60);
    EXPECT_LT(boxes[1]["size"].get<double>(), 20);

    std::this_thread::sleep_for(700ms);
    auto screens = app.screen_capture().screens();
    const auto at = scanner->inner_position();
    if (screens && !screens->empty() && at)
      if (auto shot = app.screen_capture().capture_area(screens->front(), at->x, at->y, 480, 300))
        save_png(*shot, "ulmaren-scanner-e2e");

    // The language select goes with a title bar of 219 px and comes back at 220 px.
    const auto select_display = [&] {
      return eval(app, "Scanner", "return getComputedStyle(document.querySelector('.language-select-wrapper')).display;");
    };
    ASSERT_TRUE(scanner->set_size({219, 300}));
    EXPECT_TRUE(wait_until([&] { return select_display() == "none"; })) << select_display().dump();
    ASSERT_TRUE(scanner->set_size({220, 300}));
    EXPECT_TRUE(wait_until([&] { return select_display() != "none"; })) << select_display().dump();

    // The overlay may not use the shell, but its selection reaches the core: a drag from bottom-right to
    // top-left in page pixels (whole ones: WebKit's pointer events carry integer coordinates), then Escape.
    const json dragged = eval(app, "Overlay", R"(
      const root = document.querySelector('.overlay-root');
      const at = (type, x, y) => root.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, buttons: 1,
        clientX: x, clientY: y, pointerId: 1, isPrimary: true, pointerType: 'mouse' }));
      at('pointerdown', 300, 250);
      at('pointermove', 200, 220);
      at('pointerup', 100, 200);
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      return true;)");
    EXPECT_EQ(dragged, true) << dragged.dump();
    EXPECT_TRUE(wait_until([&] { return !core.args_of("set_overlay_selection").empty(); }));
    EXPECT_EQ(core.args_of("create_selection_window"), (std::vector<json>{{{"x", 100}, {"y", 200}, {"w", 200}, {"h", 50}}}));
    EXPECT_EQ(core.args_of("set_overlay_selection"), (std::vector<json>{{{"show", false}}}));
  };
  EXPECT_EQ(run_loop(app, drive, LoopEnd::AfterDriver), 0);
}

}  // namespace
}  // namespace platform
