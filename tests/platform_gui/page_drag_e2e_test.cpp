// Our pages offer nothing to drag: in the program's own web view, a press on the left edge of a locked
// scanner that shows translation boxes and a drag across them, and a drag from the boxes' text while it
// is selected, start no drag and drop, so no drag image of ours follows the pointer over the scanned region (where
// the capture would read it back). Run in a session made by scripts/test (Xvfb, D-Bus, openbox).
#include <set>
#include <string>

#include "platform_gui/shell_session.hpp"
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "platform_gui/x11_desktop.hpp"

namespace platform {
namespace {

using namespace gui_test;
using nlohmann::json;

const json kLockedSettings = {{"target_language", "en"},     {"source_language", "general"}, {"continuous_mode", true},
                              {"dual_window", false},        {"scanner_locked", true},      {"scanner_hidden", false},
                              {"emit_image", false},         {"translation_provider", "openai"},
                              {"translation_context", ""},  {"subtitle_mode", false}};

const json kGroups = json::parse(R"([
  {"id":1,"x":4,"y":20,"w":300,"h":40,"text":"Guten Morgen","translated_text":"Good morning to everyone here","word_indices":[0,1]},
  {"id":2,"x":4,"y":80,"w":300,"h":40,"text":"Ein Satz","translated_text":"A sentence that can be selected","word_indices":[2]},
  {"id":3,"x":4,"y":140,"w":300,"h":40,"text":"Ausgang","translated_text":"Exit to the left","word_indices":[3]}
])");

// The top-level windows on screen now, managed or not (a drag image is an unmanaged popup).
std::set<::Window> viewable_top_levels(Display* dpy) {
  std::set<::Window> out;
  ::Window root_return = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(dpy, children[i], &attributes) && attributes.map_state == IsViewable) out.insert(children[i]);
  }
  if (children) XFree(children);
  return out;
}

// A window on screen now that was not before, described, or empty.
std::string new_window(Display* dpy, const std::set<::Window>& before) {
  for (const ::Window id : viewable_top_levels(dpy)) {
    if (before.contains(id)) continue;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, id, &attributes)) continue;
    return std::to_string(attributes.width) + "x" + std::to_string(attributes.height) + " at " +
           std::to_string(attributes.x) + "," + std::to_string(attributes.y) +
           (attributes.override_redirect ? " (unmanaged)" : "");
  }
  return {};
}

TEST(PageDrag, NoDragStartsFromALockedScannersBoxes) {
  SolidWindow below(0x336699);
  Compositor compositor;
  auto shell = create_shell();
  ASSERT_NE(shell, nullptr);
  App& app = *shell;
  app.set_command_handler([](CommandCall call) {
    call.responder.resolve(call.name == "request_settings" ? kLockedSettings : json());
    return true;
  });
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);

  const auto drive = [&] {
    // Locked: the top strip is empty and the edges resize nothing, as the core leaves the scanner.
    ASSERT_TRUE(wait_until([&] { return eval(app, "Scanner", "return !!document.querySelector('.selector-root');") == true; }, 30s));
    ASSERT_TRUE(wait_until([&] { return app.get_window("Login")->is_visible().value_or(false); }));
    auto scanner = app.get_window("Scanner");
    ASSERT_TRUE(scanner->set_size({480, 300}));
    ASSERT_TRUE(scanner->set_position({100, 100}));
    ASSERT_TRUE(scanner->set_edges_resizable(false));
    ASSERT_TRUE(scanner->show());
    ASSERT_TRUE(wait_until([&] {
      const auto at = scanner->inner_position();
      return eval(app, "Scanner", "return innerWidth;") == 480 && at && at->x == 100 && at->y == 100;
    }));
    ASSERT_TRUE(app.emit("update-translation-groups", kGroups));
    ASSERT_TRUE(wait_until([&] { return eval(app, "Scanner", "return document.querySelectorAll('.translation-box').length;") == 3; }));
    std::this_thread::sleep_for(700ms);  // the web view paints the boxes a little later

    struct Drag {
      const char* name;
      const char* before;  // script run in the page first
      int x0, y0, x1, y1;
    };
    // Screen y = 100 (the window) + 34 (the locked strip) + the group's y.
    const Drag drags[] = {
        {"from the left edge across the boxes", "return true;", 101, 100 + 34 + 100, 100 + 280, 100 + 34 + 50},
        {"from the boxes' text, all of it selected",
         "getSelection().selectAllChildren(document.body); return String(getSelection()).includes('Good morning');",
         100 + 40, 100 + 34 + 100, 100 + 300, 100 + 34 + 230},
    };
    int number = 0;
    for (const auto& d : drags) {
      SCOPED_TRACE(d.name);
      ASSERT_EQ(eval(app, "Scanner", d.before), true);
      const std::set<::Window> before = viewable_top_levels(dpy);
      std::string moves;
      for (int step = 1; step <= 10; ++step)
        moves += " mousemove " + std::to_string(d.x0 + (d.x1 - d.x0) * step / 10) + " " +
                 std::to_string(d.y0 + (d.y1 - d.y0) * step / 10) + " sleep 0.05";
      // Pressed, moved in steps as a hand would, and held while the screen is looked at.
      ASSERT_TRUE(xdotool("mousemove " + std::to_string(d.x0) + " " + std::to_string(d.y0) +
                          " sleep 0.2 mousedown 1 sleep 0.2" + moves));
      std::string appeared;
      const bool dragged = wait_until([&] { return !(appeared = new_window(dpy, before)).empty(); }, 3s);
      screenshot(app, "ulmaren-page-drag-" + std::to_string(++number));
      ASSERT_TRUE(xdotool("mouseup 1"));
      EXPECT_FALSE(dragged) << "a window of " << appeared << " followed the drag";
    }
  };
  EXPECT_EQ(run_loop(app, drive, LoopEnd::AfterDriver), 0);
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace platform
