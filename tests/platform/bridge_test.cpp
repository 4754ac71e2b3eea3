/*
 * Drives the page-to-shell bridge through a headless application. A page message is parsed, then
 * names starting with "shell:" are checked against the calling window's grants and run by the
 * shell, while other names go to the installed command handler, which answers through a Responder.
 * Drag and drawn-part reports work without grants but act on the calling window. In the other
 * direction, events are recorded, routed by a per-window subscription table and turned into script
 * text. Malformed or too deeply nested messages must be answered with an error and leave no trace
 * in the recorded state.
 */
#include "platform/bridge.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app-config/app_context.hpp"
#include "platform/drawn_parts.hpp"
#include "platform/headless/headless_app.hpp"

namespace platform {
namespace {

using headless::HeadlessApp;
using nlohmann::json;

// Holds a headless app whose command handler knows a fixed set of names, logs each accepted call
// in seen as "window:command", and echoes the arguments with the caller's label. Tests can thus
// tell which window the bridge attributed a call to.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : app(ulmaren_lib::app_config::build_app_context()) {
    app.set_command_handler([this](CommandCall call) {
      // Returning false tells the bridge that the name is unknown; it then rejects the call
      // itself, so the responder is left alone here.
      if (call.name != "echo" && call.name != "create_selection_window" && call.name != "set_overlay_selection" &&
          call.name != "set_auth_token" && call.name != "request_settings" && call.name != "apply_settings")
        return false;
      seen.push_back(call.window_label + ":" + call.name);
      call.responder.resolve(json{{"args", std::get<json>(call.payload)}, {"from", call.window_label}});
      return true;
    });
  }
  HeadlessApp app;
  std::vector<std::string> seen;
};

TEST_F(BridgeTest, OverlayIsRefusedShellOperationsButMayCallCommands) {
  // The operations differ in kind, but the refusal must name the window in each case, which shows
  // that the grant check stopped the call and not an unknown name or a bad argument.
  for (const char* op : {"shell:event.listen", "shell:event.emit", "shell:window.inner_size", "shell:window.all",
                         "shell:window.hide", "shell:app.version"}) {
    const auto result = app.page_call("Overlay", op, {{"event", "x"}});
    ASSERT_FALSE(result) << op;
    EXPECT_NE(result.error().message.find("not allowed on window 'Overlay'"), std::string::npos) << op;
  }
  for (const char* cmd :
       {"create_selection_window", "set_overlay_selection", "set_auth_token", "request_settings", "apply_settings"}) {
    // Commands are not subject to the shell grants, so the same window that was refused above gets
    // through to the handler, and "from" confirms its label.
    const auto result = app.page_call("Overlay", cmd, {{"x", 1}});
    ASSERT_TRUE(result) << cmd << ": " << result.error().message;
    EXPECT_EQ((*result)["from"], "Overlay");
  }
  EXPECT_EQ(seen.size(), 5u);
  // The refused event.emit above must not have left an event behind.
  EXPECT_TRUE(app.emitted().empty());
}

TEST_F(BridgeTest, GrantedWindowsUseShellOperations) {
  for (const char* label : {"Login", "Options", "Results", "Scanner"}) {
    EXPECT_EQ(app.page_call(label, "shell:app.version").value(), "0.3.0") << label;
    // The window is taken from the call itself, so each page gets its own label back.
    EXPECT_EQ(app.page_call(label, "shell:window.current").value(), label);
    EXPECT_TRUE(app.page_call(label, "shell:event.listen", {{"event", "settings:updated"}})) << label;
  }
  ASSERT_TRUE(app.page_call("Options", "shell:event.emit", {{"event", "overlay-colour"}, {"payload", "#fff"}}));
  ASSERT_TRUE(app.page_call("Options", "shell:event.emit_to",
                            {{"target", "Scanner"}, {"event", "text-colour"}, {"payload", 3}}));
  // A plain emit is recorded without a target, while emit_to keeps the named one; the payload
  // arrives with its JSON type, here a string and then a number.
  const auto events = app.emitted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "overlay-colour");
  EXPECT_EQ(events[0].target, std::nullopt);
  EXPECT_EQ(events[1].target, "Scanner");
  EXPECT_EQ(events[1].payload, 3);

  // Login shows Options by label; a page may not move or resize windows.
  ASSERT_TRUE(app.page_call("Login", "shell:window.show", {{"label", "Options"}}));
  EXPECT_TRUE(app.window_state("Options")->visible);
  // Moving, focusing and registering shortcuts are refused even to a window that holds other
  // grants. The last check differs: showing a window is granted, but no window is called "Nope".
  EXPECT_FALSE(app.page_call("Options", "shell:window.set_position", {{"x", 1}, {"y", 2}}));
  EXPECT_FALSE(app.page_call("Options", "shell:window.set_focus"));
  EXPECT_FALSE(app.page_call("Options", "shell:global_shortcut.register"));
  EXPECT_FALSE(app.page_call("Options", "shell:window.show", {{"label", "Nope"}}));
}

// The shell delivers an event only to the windows whose page listens to it: each window's listen and
// unlisten calls are kept under its own label.
TEST_F(BridgeTest, ListenersAreKeptPerWindowUntilTheirPageUnlistens) {
  // A reference to the live table, so each check below sees the effect of the calls before it.
  const EventSubscriptions& subscriptions = app.event_subscriptions();
  const auto running = app.page_call("Results", "shell:event.listen", {{"event", "pipeline-running"}});
  ASSERT_TRUE(running);
  // A second listen to the same event gets an id of its own. The window counts as listening until
  // both ids are gone, which the unlisten steps below go through one at a time.
  const auto second = app.page_call("Results", "shell:event.listen", {{"event", "pipeline-running"}});
  ASSERT_TRUE(second);
  ASSERT_TRUE(app.page_call("Scanner", "shell:event.listen", {{"event", "update-image"}}));
  ASSERT_FALSE(app.page_call("Overlay", "shell:event.listen", {{"event", "pipeline-running"}}));
  EXPECT_TRUE(subscriptions.listens("Results", "pipeline-running"));
  EXPECT_FALSE(subscriptions.listens("Results", "update-image"));
  EXPECT_TRUE(subscriptions.listens("Scanner", "update-image"));
  for (const char* label : {"Scanner", "Overlay", "Login", "Options"})
    EXPECT_FALSE(subscriptions.listens(label, "pipeline-running")) << label;

  // Another page naming Results' listener ends nothing; Results listens until its last one is gone.
  ASSERT_TRUE(app.page_call("Scanner", "shell:event.unlisten", {{"id", *running}}));
  EXPECT_TRUE(subscriptions.listens("Results", "pipeline-running"));
  ASSERT_TRUE(app.page_call("Results", "shell:event.unlisten", {{"id", *running}}));
  // Ending the first of the two listeners is not enough, since the second still stands.
  EXPECT_TRUE(subscriptions.listens("Results", "pipeline-running"));
  ASSERT_TRUE(app.page_call("Results", "shell:event.unlisten", {{"id", *second}}));
  EXPECT_FALSE(subscriptions.listens("Results", "pipeline-running"));
  EXPECT_TRUE(subscriptions.listens("Scanner", "update-image"));
}

// A page that loads anew or a window that is destroyed takes its listeners along, whatever it had
// unlistened: the table does not grow with reloads, and nothing is sent to listeners that are gone.
TEST_F(BridgeTest, AReloadedPageOrADestroyedWindowListensNoMore) {
  EventSubscriptions& subscriptions = app.event_subscriptions();
  for (const char* label : {"Results", "Scanner", "Login"}) {
    ASSERT_TRUE(app.page_call(label, "shell:event.listen", {{"event", "pipeline-running"}})) << label;
    ASSERT_TRUE(app.page_call(label, "shell:event.listen", {{"event", "settings:updated"}})) << label;
  }
  // Returns the windows that still need this value and remembers them as served. That is why
  // asking for "false" further down first yields Results and later, after Scanner has listened
  // anew, Scanner alone.
  ASSERT_EQ(subscriptions.level_receivers("pipeline-running", "true"), (std::vector<std::string>{"Results", "Scanner", "Login"}));

  struct Case {
    const char* name;
    const char* label;
    std::function<void()> end_page;
  };
  // ASSERT_TRUE inside the second lambda leaves just the lambda when it fails; the loop goes on,
  // and the checks after end_page then report the stale listeners.
  const Case cases[] = {
      {"a reload", "Scanner", [&] { app.load_page("Scanner"); }},
      {"a destroyed window", "Login", [&] { ASSERT_TRUE(app.get_window("Login")->request_close()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.end_page();
    // Both of the page's subscriptions must be gone, not just the one asked about last, while
    // Results keeps its own.
    for (const char* event : {"pipeline-running", "settings:updated"}) EXPECT_FALSE(subscriptions.listens(c.label, event));
    EXPECT_TRUE(subscriptions.listens("Results", "pipeline-running"));
  }
  EXPECT_EQ(subscriptions.level_receivers("pipeline-running", "false"), std::vector<std::string>{"Results"});

  // The reloaded page listens again: only its new listener counts, and it gets the current value.
  for (int reload = 0; reload < 3; ++reload) {
    // Three reloads with one listen each must still list Scanner once, which shows that old
    // entries are dropped and not piled up.
    app.load_page("Scanner");
    ASSERT_TRUE(app.page_call("Scanner", "shell:event.listen", {{"event", "pipeline-running"}}));
  }
  EXPECT_EQ(subscriptions.level_receivers("pipeline-running", "false"), std::vector<std::string>{"Scanner"});
  // Ending a listener touches its own event alone; the pipeline-running listener of the same page
  // stays.
  const auto listener = app.page_call("Scanner", "shell:event.listen", {{"event", "update-image"}});
  ASSERT_TRUE(listener);
  ASSERT_TRUE(app.page_call("Scanner", "shell:event.unlisten", {{"id", *listener}}));
  EXPECT_FALSE(subscriptions.listens("Scanner", "update-image"));
  EXPECT_TRUE(subscriptions.listens("Scanner", "pipeline-running"));
}

TEST_F(BridgeTest, OpenerScopeAllowsWebMailAndPhoneOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // Permission depends on the address and not just on the window: Options holds the opener grant,
  // yet file, javascript and ftp addresses are refused, and so is the last one, although it begins
  // with HTTPS in capitals.
  const Case cases[] = {{"https://example.com/help", true}, {"http://example.com", true}, {"mailto:a@b.c", true},
                        {"tel:+123", true},                 {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
                        {"ftp://x", false},                 {"HTTPS://x; rm -rf /", false}};
  for (const auto& c : cases)
    EXPECT_EQ(app.page_call("Options", "shell:opener.open_url", {{"url", c.url}}).has_value(), c.allowed) << c.url;
  // The list holds the four accepted addresses in call order, so a refused one never reached the
  // opener.
  EXPECT_EQ(app.opened_urls(), (std::vector<std::string>{"https://example.com/help", "http://example.com",
                                                          "mailto:a@b.c", "tel:+123"}));
  // An acceptable address does not help a window without the grant.
  EXPECT_FALSE(app.page_call("Overlay", "shell:opener.open_url", {{"url", "https://x"}}));
}

TEST_F(BridgeTest, RestartIsAllowedExitIsNot) {
  EXPECT_FALSE(app.page_call("Options", "shell:process.exit", {{"code", 3}}));
  // The refusal must take effect before anything happens, so no exit code may have been stored.
  EXPECT_EQ(app.exit_code(), std::nullopt);
  EXPECT_TRUE(app.page_call("Options", "shell:process.restart"));
  EXPECT_TRUE(app.restart_requested());
}

TEST_F(BridgeTest, UnknownNamesAndBadMessages) {
  // Names are case-sensitive: the handler knows "echo" but not "Echo". The next check shows that
  // unknown names with the shell: prefix get a different message.
  const auto missing = app.page_call("Options", "Echo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Command Echo not found");
  EXPECT_EQ(app.page_call("Options", "shell:nope").error().message, "unknown shell operation shell:nope");

  struct Case {
    const char* text;
    bool ok;
  };
  // Arguments may be left out, null or an object, but not an array. The command must be a
  // non-empty string, and the message itself an object.
  const Case cases[] = {{R"({"cmd":"a"})", true},          {R"({"cmd":"a","args":null})", true},
                        {R"({"cmd":"a","args":{}})", true}, {R"({"cmd":"a","args":[1]})", false},
                        {R"({"cmd":""})", false},           {R"({"cmd":3})", false},
                        {R"([1,2])", false},                {"not json", false},
                        {"", false}};
  for (const auto& c : cases) EXPECT_EQ(parse_bridge_message(c.text).has_value(), c.ok) << c.text;
}

// Copies of a Responder share one answer. The first resolve or reject wins, later ones are
// ignored, and if the last copy goes away unanswered, the caller gets a rejection and is not left
// waiting.
TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
  std::vector<Result<json>> answers;
  {
    Responder responder([&](Result<json> r) { answers.push_back(std::move(r)); });
    // The answer is given through the copy, and the original must then refuse its own "late"
    // reject and report itself as answered.
    Responder copy = responder;
    copy.resolve(1);
    responder.reject("late");
    EXPECT_TRUE(responder.answered());
  }
  {
    Responder dropped([&](Result<json> r) { answers.push_back(std::move(r)); });
  }
  // One answer per block: a second one in the first block, or none in the other, would change this
  // count.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].value(), 1);
  EXPECT_EQ(answers[1].error().message, "command ended without a reply");
}

TEST(Bridge, AnswerFromAnotherThreadReachesThePage) {
  HeadlessApp app(ulmaren_lib::app_config::build_app_context());
  std::vector<std::thread> workers;
  app.set_command_handler([&](CommandCall call) {
    // The worker captures its own copy of the responder. Without it, the last copy could vanish
    // when the handler returns, and the page would receive the dropped-command error.
    workers.emplace_back([responder = call.responder] { responder.resolve("later"); });
    return true;
  });
  EXPECT_EQ(app.page_call("Scanner", "google_sign_in").value(), "later");
  // The threads must be joined before the vector is destroyed, because destroying a joinable
  // std::thread ends the program.
  for (auto& t : workers) t.join();
}

TEST(Bridge, EventPayloadIsWellFormedJsonText) {
  // The text is JSON, not HTML: </script> and U+2028 stay as they are, so whoever embeds it has to
  // suit its surroundings.
  EXPECT_EQ(event_payload_text(json{{"t", "</script>\u2028"}}), "{\"t\":\"</script>\u2028\"}");
  EXPECT_EQ(event_payload_text(json(nullptr)), "null");
  // Invalid UTF-8 in a payload is replaced, so the text still parses.
  const std::string replaced = event_payload_text(json(std::string("a\xff\xfe")));
  // Each of the two bad bytes becomes its own U+FFFD, written here as EF BF BD, so the a is
  // followed by two replacements.
  EXPECT_EQ(json::parse(replaced), json("a\xEF\xBF\xBD\xEF\xBF\xBD"));
}

// A small payload travels inside the script: the name is quoted as a JSON string whatever it holds,
// and the payload's JSON text stands as the literal it is.
TEST(Bridge, EventDispatchScriptQuotesTheNameAndKeepsThePayload) {
  // The && guard makes the script do nothing on a page where the bridge object does not exist.
  const std::string_view call = "window.__ULMAREN_IPC__&&window.__ULMAREN_IPC__.dispatch(";
  // In the third case the name tries to close the string and the call. Its quote must come out as
  // \" so that all of it stays inside the first argument.
  const std::vector<std::tuple<std::string, nlohmann::ordered_json, std::string>> cases = {
      {"pipeline-running", false, R"("pipeline-running",false);)"},
      {"pipeline-error", nullptr, R"("pipeline-error",null);)"},
      {"x\");alert(1);//", "a\"b\u2028", "\"x\\\");alert(1);//\",\"a\\\"b\u2028\");"},
  };
  for (const auto& [name, payload, tail] : cases)
    EXPECT_EQ(event_dispatch_script(name, event_payload_text(payload)), std::string(call) + tail) << name;
}

// Moving a window by its drag region is the layer's own business, not a page grant: even Overlay,
// which has no grants, may ask, and the request names the calling window only.
TEST_F(BridgeTest, DragRegionMessageReachesTheCallingWindowWhateverItsGrants) {
  for (const char* label : {"Overlay", "Scanner"}) {
    // Clearing per window means the recorded list must hold this one call and nothing from the
    // previous window.
    app.clear_calls();
    // The "Options" label in the arguments is a decoy: the move must start on the window that sent
    // the message.
    ASSERT_TRUE(app.page_call(label, std::string(kDragMessage), {{"label", "Options"}})) << label;
    EXPECT_EQ(app.calls(), std::vector<std::string>{std::string(label) + ".begin_move_drag"});
  }
  // The exception covers the drag message alone; Overlay still may not place its window directly.
  EXPECT_FALSE(app.page_call("Overlay", "shell:window.set_position", {{"x", 1}, {"y", 2}}));
}

// The parts a page draws are the layer's own business too: any window may report them, for itself only,
// and a malformed report leaves the window as it was.
TEST_F(BridgeTest, DrawnPartsReachTheCallingWindowAndMalformedOnesAreRefused) {
  const std::string cmd(kDrawnPartsMessage);
  // Fractional values are included because page coordinates need not be whole and must arrive
  // unrounded.
  const json two = json::array({{{"x", 0}, {"y", 0}, {"width", 300.5}, {"height", 34}},
                                {{"x", 12}, {"y", 40.25}, {"width", 80}, {"height", 20}}});
  // As with dragging, the label argument must not redirect the report, which the check on Options
  // below confirms.
  ASSERT_TRUE(app.page_call("Scanner", cmd, {{"label", "Options"}, {"parts", two}}));
  EXPECT_EQ(app.calls(), std::vector<std::string>{"Scanner.set_drawn_parts 2"});
  const std::vector<PageRect> expected = {{0, 0, 300.5, 34}, {12, 40.25, 80, 20}};
  EXPECT_EQ(app.window_state("Scanner")->drawn_parts, expected);
  EXPECT_EQ(app.window_state("Options")->drawn_parts, std::nullopt);

  // Each entry breaks one rule. In the last one every part is well formed, so the count, one above
  // kMaxDrawnParts, is the sole reason for refusal.
  const std::vector<std::pair<const char*, json>> malformed = {
      {"no list", json::object()},
      {"not a list", {{"parts", "everything"}}},
      {"a part that is not an object", {{"parts", json::array({1})}}},
      {"a coordinate missing", {{"parts", json::array({{{"x", 0}, {"y", 0}, {"width", 5}}})}}},
      {"a coordinate as text", {{"parts", json::array({{{"x", "0"}, {"y", 0}, {"width", 5}, {"height", 5}}})}}},
      {"too many parts", {{"parts", json(std::vector<json>(kMaxDrawnParts + 1, {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}))}}},
  };
  for (const auto& [what, args] : malformed) {
    app.clear_calls();
    EXPECT_FALSE(app.page_call("Scanner", cmd, args)) << what;
    EXPECT_TRUE(app.calls().empty()) << what;
    // The earlier valid report must still stand, so a list has to be checked in full before any of
    // it is applied.
    EXPECT_EQ(app.window_state("Scanner")->drawn_parts, expected) << what;
  }

  // A page that no longer names its parts gives the whole window back.
  app.clear_calls();
  // An explicit null resets the report, whereas leaving "parts" out altogether is refused, as the
  // first malformed case shows.
  ASSERT_TRUE(app.page_call("Scanner", cmd, {{"parts", nullptr}}));
  EXPECT_EQ(app.calls(), std::vector<std::string>{"Scanner.set_drawn_parts none"});
  EXPECT_EQ(app.window_state("Scanner")->drawn_parts, std::nullopt);
}

// A granted page could send a payload nested a hundred thousand deep in a few hundred kilobytes; copying
// or writing it out recurses per level. It is refused before anything is copied, and the shell runs on.
TEST_F(BridgeTest, DeeplyNestedMessagesAreRefused) {
  constexpr std::size_t kDeep = 100'000;
  // Opening and closing brackets balance, so the text is valid JSON and depth is the one thing
  // wrong with it.
  const std::string nested = std::string(kDeep, '[') + std::string(kDeep, ']');
  // Covers both routes, a granted shell operation and a handler command, since the depth check has
  // to come before the two part.
  for (const std::string& text : {R"({"cmd":"shell:event.emit","args":{"event":"x","payload":)" + nested + "}}",
                                  R"({"cmd":"echo","args":{"a":)" + nested + "}}"}) {
    std::vector<Result<json>> answers;
    // Passes the raw text straight to the entry point. The handler notes a name in seen and
    // accepts, so a message that slipped through would be visible afterwards.
    handle_bridge_message(app, [&](CommandCall call) { return seen.emplace_back(call.name), true; }, "Options", text,
                          Responder([&](Result<json> r) { answers.push_back(std::move(r)); }));
    // A refusal still has to answer, and exactly once, or the page would wait for its reply.
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_FALSE(answers[0]);
    EXPECT_EQ(answers[0].error().message, "bridge message is nested deeper than 64 levels");
  }
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(app.emitted().empty());
  // The shell still answers.
  EXPECT_EQ(app.page_call("Options", "shell:app.version").value(), "0.3.0");
}

TEST(Bridge, NestingDepthIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    bool deeper_than_3;
  };
  // Depth is the most brackets open at once, not their total: the sixth text opens seven but never
  // more than three together. An escaped quote keeps the string going, while in the fifth text the
  // backslash is itself escaped, so the string ends and the later brackets count. Surplus closing
  // brackets must not upset the count for what follows.
  const Case cases[] = {
      {R"({"a":[{"b":1}]})", false},
      {R"({"a":[{"b":[1]}]})", true},
      {R"({"a":"[[[[[[[[{{{{{"})", false},
      {R"({"a":"\"[[[[[["})", false},
      {R"({"a":"\\",  "b":[[[[1]]]]})", true},
      {R"([[[]],[[]],[[]]])", false},
      {"]]]]]][[[", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_exceeds(c.text, 3), c.deeper_than_3) << c.text;
  // The message object and its arguments count as two levels.
  const auto message_nested = [](std::size_t levels) {
    return R"({"cmd":"x","args":{"a":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
  };
  // The limit is inclusive: kMaxMessageDepth - 2 arrays plus the two outer levels reach it exactly
  // and pass, and one more is refused.
  EXPECT_TRUE(parse_bridge_message(message_nested(kMaxMessageDepth - 2)));
  EXPECT_FALSE(parse_bridge_message(message_nested(kMaxMessageDepth - 1)));
}

}  // namespace
}  // namespace platform
