/*
 * Carries messages from a page into the shell, answers them, and builds the script text that goes
 * the other way. handle_bridge_message parses a message and routes it by command name: two window
 * messages act on the calling window, names with the shell prefix pass a permission check and
 * reach run_shell_op or the updater, and other names go to the program's command handler. Replies
 * travel through a Responder, whose copies share one state that lets a single answer through. In
 * the page, the transport script posts the messages and keeps the listeners that
 * event_dispatch_script's output calls.
 */
#include "platform/bridge.hpp"

#include <atomic>

#include "platform/drawn_parts.hpp"
#include "platform/permissions.hpp"
#include "platform/updater.hpp"

namespace platform {
namespace {

using nlohmann::json;

// Each inner pair starts with a string, so the JSON library builds an object from the braces and
// not an array of arrays.
json to_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }
json to_json(PhysicalPosition pos) { return {{"x", pos.x}, {"y", pos.y}}; }

// A missing, null or unconvertible argument gives nothing, so callers cannot tell these cases
// apart and choose one default or error for them. Numbers convert between kinds: 2.7 read as an
// int gives 2, while the string "2" gives nothing.
template <class T>
std::optional<T> arg(const json& args, std::string_view name) {
  const auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::nullopt;
  try {
    return it->get<T>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The window an operation targets: the one named by "label", else the caller.
Result<std::shared_ptr<Window>> target_window(App& app, std::string_view caller, const json& args) {
  const std::string label = arg<std::string>(args, "label").value_or(std::string(caller));
  auto window = app.get_window(label);
  if (!window) return error("window '" + label + "' not found");
  return window;
}

// Passes an error through unchanged. Size and position need their own branch because the
// one-argument to_json above is not the form the JSON library looks up when it converts a value.
template <class T>
Result<json> wrap(Result<T> value) {
  if (!value) return std::unexpected(value.error());
  if constexpr (std::is_same_v<T, PhysicalSize> || std::is_same_v<T, PhysicalPosition>) return to_json(*value);
  else return json(*value);
}
// Success without a value is answered with null, so the page's promise still settles.
Result<json> wrap(Result<void> value) {
  if (!value) return std::unexpected(value.error());
  return json(nullptr);
}

// One counter serves the listeners of every window, so ids differ across pages as well as within
// one; atomic, so concurrent registrations cannot draw the same number.
std::atomic<std::uint64_t> g_next_listener{1};

// Expects the permission check for op to have been made by handle_bridge_message. The first switch
// answers what needs no target window; whatever it does not handle falls through to the second.
// Failures are returned, but JSON conversions may throw, which the caller catches.
Result<json> run_shell_op(App& app, std::string_view label, ShellOp op, const json& args) {
  const auto& identity = app.context().identity;
  switch (op) {
    case ShellOp::AppName: return json(identity.product_name);
    case ShellOp::AppVersion: return json(identity.version);
    case ShellOp::AppIdentifier: return json(identity.identifier);
    case ShellOp::AppShellVersion: return json("0.1.0");
    case ShellOp::AppBundleType: return json("deb");
    case ShellOp::EventListen: {
      const auto event = arg<std::string>(args, "event");
      if (!event) return error("event.listen needs an event name");
      // The page stores its handler under this id and sends it back to unlisten; the subscription
      // itself is filed under the calling window's label.
      const std::uint64_t id = g_next_listener.fetch_add(1);
      app.event_subscriptions().add(label, id, *event);
      return json(id);
    }
    case ShellOp::EventUnlisten: {
      // Without a usable id nothing is removed, and the page still gets a null answer.
      if (const auto id = arg<std::uint64_t>(args, "id")) app.event_subscriptions().remove(label, *id);
      return json(nullptr);
    }
    case ShellOp::EventEmit: {
      const auto event = arg<std::string>(args, "event");
      if (!event) return error("event.emit needs an event name");
      // A missing payload is sent as null. The arguments were parsed into plain json, which sorts
      // object members, so a page's payload goes out in sorted order even though emit takes
      // ordered_json.
      return wrap(app.emit(*event, args.value("payload", json(nullptr))));
    }
    case ShellOp::EventEmitTo: {
      const auto event = arg<std::string>(args, "event");
      const auto target = arg<std::string>(args, "target");
      if (!event || !target) return error("event.emit_to needs a target and an event name");
      return wrap(app.emit_to(*target, *event, args.value("payload", json(nullptr))));
    }
    case ShellOp::WindowAll: {
      json labels = json::array();
      for (const auto& w : app.windows()) labels.push_back(w->label());
      return labels;
    }
    case ShellOp::WindowCurrent: return json(std::string(label));
    case ShellOp::WindowCursorPosition: {
      auto pos = app.cursor_position();
      if (!pos) return std::unexpected(pos.error());
      return json{{"x", pos->x}, {"y", pos->y}};
    }
    case ShellOp::WindowMonitors: {
      auto monitors = app.available_monitors();
      if (!monitors) return std::unexpected(monitors.error());
      json list = json::array();
      for (const auto& m : *monitors)
        list.push_back({{"name", m.name}, {"position", to_json(m.position)}, {"size", to_json(m.size)},
                        {"scaleFactor", m.scale_factor}});
      return list;
    }
    default: break;
  }

  // Operations on one window.
  switch (op) {
    // This list shares the window lookup, and the inner switch picks the action. A new window
    // operation has to be added to both: listed here alone, it ends in the "not available" error
    // below.
    case ShellOp::WindowInnerSize:
    case ShellOp::WebviewSize:
    case ShellOp::WindowOuterSize:
    case ShellOp::WindowInnerPosition:
    case ShellOp::WebviewPosition:
    case ShellOp::WindowOuterPosition:
    case ShellOp::WindowScaleFactor:
    case ShellOp::WindowIsVisible:
    case ShellOp::WindowIsFullscreen:
    case ShellOp::WindowTitle:
    case ShellOp::WindowClose:
    case ShellOp::WindowHide:
    case ShellOp::WindowShow:
    case ShellOp::WindowSetFocus:
    case ShellOp::WindowSetPosition:
    case ShellOp::WindowSetSize:
    case ShellOp::WindowSetFullscreen:
    case ShellOp::WindowUnmaximize: {
      auto window = target_window(app, label, args);
      if (!window) return std::unexpected(window.error());
      // The reference stays valid because the shared pointer in window is held until the function
      // returns.
      Window& w = **window;
      switch (op) {
        case ShellOp::WindowInnerSize:
        case ShellOp::WebviewSize: return wrap(w.inner_size());
        case ShellOp::WindowOuterSize: return wrap(w.outer_size());
        case ShellOp::WindowInnerPosition:
        case ShellOp::WebviewPosition: return wrap(w.inner_position());
        case ShellOp::WindowOuterPosition: return wrap(w.outer_position());
        case ShellOp::WindowScaleFactor: return wrap(w.scale_factor());
        case ShellOp::WindowIsVisible: return wrap(w.is_visible());
        case ShellOp::WindowIsFullscreen: return wrap(w.is_fullscreen());
        case ShellOp::WindowTitle: return wrap(w.title());
        case ShellOp::WindowClose: return wrap(w.request_close());
        case ShellOp::WindowHide: return wrap(w.hide());
        case ShellOp::WindowShow: return wrap(w.show());
        case ShellOp::WindowSetFocus: return wrap(w.set_focus());
        case ShellOp::WindowUnmaximize: return wrap(w.unmaximize());
        // A call without a usable "fullscreen" argument turns fullscreen on; leaving it takes an
        // explicit false.
        case ShellOp::WindowSetFullscreen: return wrap(w.set_fullscreen(arg<bool>(args, "fullscreen").value_or(true)));
        // An absent coordinate counts as 0, not as the present one: {"x": 40} alone moves the
        // window to (40, 0). The size below treats its width and height the same way.
        case ShellOp::WindowSetPosition:
          return wrap(w.set_position({arg<std::int32_t>(args, "x").value_or(0), arg<std::int32_t>(args, "y").value_or(0)}));
        case ShellOp::WindowSetSize:
          return wrap(w.set_size({arg<std::uint32_t>(args, "width").value_or(0), arg<std::uint32_t>(args, "height").value_or(0)}));
        default: break;
      }
      break;
    }
    case ShellOp::OpenerOpenUrl: {
      const auto url = arg<std::string>(args, "url");
      if (!url) return error("opener.open_url needs a url");
      // A second check, on the address itself: permission for the operation does not yet mean that
      // this window may open this URL.
      if (auto allowed = check_opener_url(app.context().permissions, label, *url); !allowed)
        return std::unexpected(allowed.error());
      return wrap(app.open_url(*url));
    }
    case ShellOp::ProcessRestart:
      app.restart();
      return json(nullptr);
    case ShellOp::ProcessExit:
      app.exit(arg<int>(args, "code").value_or(0));
      return json(nullptr);
    default: break;
  }
  return error("shell operation " + std::string(shell_op_name(op)) + " is not available");
}

}  // namespace

// Shared by all copies of a Responder. Its destructor runs when the last copy goes, on whichever
// thread drops it, and reports an error if no answer was claimed. The sink must not throw there,
// since an exception leaving a destructor ends the program.
struct Responder::State {
  explicit State(OrderedSink s) : sink(std::move(s)) {}
  ~State() {
    if (!done.exchange(true) && sink) sink(error("command ended without a reply"));
  }
  std::atomic<bool> done{false};
  OrderedSink sink;
};

// Adapts a plain sink to the ordered one that State stores; the conversion to json is where
// members become sorted. An empty sink is kept empty on purpose: wrapped in the lambda it would
// pass the tests for a callable sink and then throw when called.
Responder::Responder(Sink sink)
    : state_(std::make_shared<State>(sink ? OrderedSink([sink = std::move(sink)](Result<nlohmann::ordered_json> r) {
                                              if (r) sink(json(*r));
                                              else sink(std::unexpected(std::move(r).error()));
                                            })
                                          : OrderedSink())) {}

Responder Responder::keeping_order(OrderedSink sink) { return Responder(std::make_shared<State>(std::move(sink))); }

// The members were already sorted when the json value was built, and the conversion keeps that
// order.
void Responder::resolve(nlohmann::json value) const { resolve_ordered(nlohmann::ordered_json(value)); }
void Responder::resolve_ordered(nlohmann::ordered_json value) const {
  // The exchange claims the answer before the sink runs, so when several threads resolve or reject
  // at once, one sees false and delivers while the others do nothing.
  if (!state_->done.exchange(true) && state_->sink) state_->sink(std::move(value));
}
void Responder::reject(std::string message) const {
  if (!state_->done.exchange(true) && state_->sink) state_->sink(error(std::move(message)));
}
// True once an answer has been claimed, which may be shortly before the sink has finished
// delivering it.
bool Responder::answered() const noexcept { return state_->done.load(); }

// Counts open brackets in the raw text without recursion or allocation. For [{"a":"]["}] the depth
// reaches 2, so a limit of 1 is exceeded and a limit of 2 is not; the brackets inside the string
// do not count. Malformed text is left for the parser to refuse.
bool json_nesting_exceeds(std::string_view text, std::size_t limit) noexcept {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return false;
}

// On success cmd is a non-empty string and args is an object, empty when the message gave none or
// null. The code behind handle_bridge_message relies on this when it looks up arguments by name.
Result<BridgeRequest> parse_bridge_message(std::string_view text) {
  // Has to come before json::parse, so that no deeply nested document is ever built.
  if (json_nesting_exceeds(text, kMaxMessageDepth))
    return error("bridge message is nested deeper than " + std::to_string(kMaxMessageDepth) + " levels");
  try {
    auto doc = json::parse(text);
    if (!doc.is_object()) return error("bridge message is not an object");
    const auto cmd = doc.find("cmd");
    // The type test must precede get_ref, which throws when the value is not a string.
    if (cmd == doc.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
      return error("bridge message has no command name");
    BridgeRequest request{cmd->get<std::string>(), json::object()};
    if (const auto args = doc.find("args"); args != doc.end() && !args->is_null()) {
      if (!args->is_object()) return error("bridge message arguments are not an object");
      request.args = std::move(*args);
    }
    return request;
  } catch (const std::exception& e) {
    return error(std::string("bridge message is not valid JSON: ") + e.what());
  }
}

// Every branch either answers the responder or hands it on. The label comes from the caller and
// not from the message text.
void handle_bridge_message(App& app, const CommandHandler& commands, std::string_view label, std::string_view text,
                           Responder responder) {
  auto request = parse_bridge_message(text);
  if (!request) return responder.reject(request.error().message);
  const std::string& cmd = request->cmd;

  // This message and the next are matched before the shell prefix, so they do not go through
  // check_access; they look up the window by the caller's label and ignore any label in the
  // arguments.
  if (cmd == kDragMessage) {
    auto window = app.get_window(label);
    if (!window) return responder.reject("window '" + std::string(label) + "' not found");
    auto started = window->begin_move_drag();
    if (started) responder.resolve(nullptr);
    else responder.reject(started.error().message);
    return;
  }

  if (cmd == kDrawnPartsMessage) {
    auto window = app.get_window(label);
    if (!window) return responder.reject("window '" + std::string(label) + "' not found");
    std::optional<std::vector<PageRect>> parts;
    const auto given = request->args.find("parts");
    // Absent and null differ: without "parts" the message is refused, while null leaves the
    // optional empty, which tells the window that its whole page draws.
    if (given == request->args.end()) return responder.reject("drawn parts need a list of parts, or null");
    if (!given->is_null()) {
      auto parsed = parse_drawn_parts(request->args);
      if (!parsed) return responder.reject(parsed.error().message);
      parts = std::move(*parsed);
    }
    auto set = window->set_drawn_parts(std::move(parts));
    if (set) responder.resolve(nullptr);
    else responder.reject(set.error().message);
    return;
  }

  if (cmd.starts_with(kShellPrefix)) {
    const auto op = parse_shell_op(std::string_view(cmd).substr(kShellPrefix.size()));
    if (!op) return responder.reject("unknown shell operation " + cmd);
    // Made before the branch to the updater, so updater operations need the permission too.
    if (auto allowed = check_access(app.context().permissions, label, *op); !allowed)
      return responder.reject(allowed.error().message);
    // The updater answers later, off the event loop.
    if (is_updater_op(*op)) return run_updater_op(app, *op, std::move(responder));
    // An exception becomes a rejection, so the page learns the reason. If the answer had already
    // been claimed, the reject has no effect.
    try {
      auto result = run_shell_op(app, label, *op, request->args);
      if (result) responder.resolve(std::move(*result));
      else responder.reject(result.error().message);
    } catch (const std::exception& e) {
      responder.reject(e.what());
    }
    return;
  }

  // The handler gets a copy of the responder, so this function can still reject after an exception
  // or an unknown name. The name is copied as well, because the last message needs it. A handler
  // that returns true may answer later through its copy; if it keeps none, State's destructor
  // answers.
  bool known = false;
  try {
    if (commands)
      known = commands(CommandCall{cmd, std::move(request->args), std::string(label), responder});
  } catch (const std::exception& e) {
    return responder.reject(e.what());
  }
  if (!known) responder.reject("Command " + cmd + " not found");
}

// The returned view refers to a string literal and stays valid for the whole run. Running the
// script again in the same page does nothing, as it returns once __ULMAREN_IPC__ exists. Its post
// function parses each reply as JSON, so the native side must reply with JSON text, not a
// converted value.
std::string_view transport_script() noexcept {
  // sentParts starts as "null", the text for a page without a data-drawn-parts element, so such a
  // page reports nothing. An element whose selector matches nothing visible gives "[]", which is
  // sent: no parts, as opposed to the whole page. partsQueued folds a burst of changes into one
  // report per frame. The sequence that closes the raw literal must not appear inside the script.
  return R"JS((() => {
  if (window.__ULMAREN_IPC__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.ulmaren;
  const listeners = new Map();
  // Answers come as JSON text, parsed here: an object handed over as a value would lose its members'
  // order on the way into the page.
  const post = (cmd, args) => channel
    ? channel.postMessage(JSON.stringify({ cmd, args: args ?? {} })).then((text) => JSON.parse(text))
    : Promise.reject(new Error("bridge unavailable"));
  const ipc = Object.freeze({
    invoke: (cmd, args) => post(cmd, args),
    async listen(event, handler) {
      const id = await post("shell:event.listen", { event });
      listeners.set(id, { event, handler });
      return id;
    },
    async unlisten(id) {
      listeners.delete(id);
      await post("shell:event.unlisten", { id });
    },
    dispatch(event, payload) {
      for (const [id, entry] of listeners) {
        if (entry.event !== event) continue;
        try { entry.handler({ event, id, payload }); } catch (e) { console.error(e); }
      }
    },
  });
  Object.defineProperty(window, "__ULMAREN_IPC__", { value: ipc, writable: false, configurable: false });

  // Drag regions: a primary-button press on an element marked data-drag-region (or inside one) moves
  // the window, unless it lands on a control or on a part marked data-drag-region="false".
  const controls = "select, button, input, textarea, a, [contenteditable]";
  window.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.detail > 1 || !(e.target instanceof Element)) return;
    const region = e.target.closest("[data-drag-region]");
    if (!region || region.getAttribute("data-drag-region") === "false") return;
    if (e.target.closest(controls)) return;
    e.preventDefault();
    post("shell:internal.begin_move_drag", {}).catch(() => {});
  }, true);

  // Our pages offer nothing to drag: a drag of selected text, an image or a link is cancelled before
  // it starts, so no drag image of ours ever follows the pointer (over the scanner it would be read
  // back as the screen's text). Drops from other programs still reach the page.
  window.addEventListener("dragstart", (e) => e.preventDefault(), true);

  // Drawn parts: an element marked data-drawn-parts="<selector>" names the elements that draw
  // something on a see-through page. Their rectangles go to the shell whenever the page's layout may
  // have changed (once per frame at most, never while the page is hidden), so that a window no
  // compositing manager can blend is cut to them.
  let sentParts = "null";
  let partsQueued = false;
  const reportParts = () => {
    partsQueued = false;
    const holder = document.querySelector("[data-drawn-parts]");
    let parts = null;
    if (holder) {
      parts = [];
      let selected = [];
      try { selected = document.querySelectorAll(holder.getAttribute("data-drawn-parts")); } catch (e) { console.error(e); }
      for (const element of selected) {
        if (element.checkVisibility && !element.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
        const r = element.getBoundingClientRect();
        if (r.width > 0 && r.height > 0) parts.push({ x: r.x, y: r.y, width: r.width, height: r.height });
      }
    }
    const text = JSON.stringify(parts);
    if (text === sentParts) return;
    sentParts = text;
    post("shell:internal.set_drawn_parts", { parts }).catch(() => {});
  };
  const queueParts = () => {
    if (partsQueued) return;
    partsQueued = true;
    requestAnimationFrame(reportParts);
  };
  new MutationObserver(queueParts).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  window.addEventListener("resize", queueParts);
})();)JS";
}

// The payload is inserted as it stands and must already be JSON text, such as event_payload_text
// returns; the name is quoted here. "tick" with {"n":1} ends in dispatch("tick",{"n":1}); and the
// leading test makes the script do nothing in a page without the transport.
std::string event_dispatch_script(std::string_view name, std::string_view payload) {
  return "window.__ULMAREN_IPC__&&window.__ULMAREN_IPC__.dispatch(" + json(name).dump(-1, ' ', false, json::error_handler_t::replace) +
         "," + std::string(payload) + ");";
}

// Compact text in the payload's own member order. Invalid UTF-8 is replaced with U+FFFD, where the
// default setting would throw.
std::string event_payload_text(const nlohmann::ordered_json& payload) {
  return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace platform
