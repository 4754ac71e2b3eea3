#pragma once
// The bridge between pages and the shell, shared by both back-ends. A page posts one JSON text per call,
// {"cmd": name, "args": {...}}: names starting with "shell:" are shell operations, checked against the
// permission sets for the label of the calling web view; every other name is an application command,
// handed to the command handler whatever the window. A success comes back to the page as JSON text too,
// which the transport parses, so that an object's members keep the order the answer wrote them in.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace platform {

inline constexpr std::string_view kShellPrefix = "shell:";
// Sent by the transport when the primary button goes down on a drag region. The layer's own: allowed
// to every one of our windows whatever its grants (the grants keep pages from placing windows, not
// the user from dragging them).
// Drag regions are elements marked data-drag-region (see the transport script).
inline constexpr std::string_view kDragMessage = "shell:internal.begin_move_drag";
// Sent by the transport when the parts a page draws changed (elements matching the selector a page
// names in data-drawn-parts), with {"parts": [{"x", "y", "width", "height"}, ...]} in page pixels, or
// {"parts": null} once no element names one. The layer's own as well, for the caller's window only.
inline constexpr std::string_view kDrawnPartsMessage = "shell:internal.set_drawn_parts";
// Name of the script message handler the transport posts to.
inline constexpr std::string_view kMessageHandlerName = "ulmaren";

// Deepest nesting of arrays and objects a page message may have. Copying and writing JSON recurse per
// level, so a deeper message (a few bytes per level) could overflow the stack; real payloads stay far
// below this.
inline constexpr std::size_t kMaxMessageDepth = 64;

// True when the JSON text nests arrays and objects deeper than `limit`; looks at the text only, so it
// is safe on any input.
[[nodiscard]] bool json_nesting_exceeds(std::string_view text, std::size_t limit) noexcept;

struct BridgeRequest {
  std::string cmd;
  nlohmann::json args;  // always an object (absent or null args become {})
};

[[nodiscard]] Result<BridgeRequest> parse_bridge_message(std::string_view text);

// Answers one page message from the window `label` through `responder` (possibly later, from another
// thread, for application commands).
void handle_bridge_message(App& app, const CommandHandler& commands, std::string_view label, std::string_view text,
                           Responder responder);

// The script injected into every page at document start: window.__ULMAREN_IPC__ with invoke, listen,
// unlisten and dispatch. Page code builds on it (the front-end's bridge module).
[[nodiscard]] std::string_view transport_script() noexcept;

// The body of the function that delivers one event to the page's listeners, called with the arguments
// `name` (the event's name) and `payload` (`event_payload_text`). The payload travels as an argument,
// not inside the source: a page keeps the sources it ran in its script cache, and with them every
// earlier frame's image.
inline constexpr std::string_view kEventDispatchBody =
    "window.__ULMAREN_IPC__&&window.__ULMAREN_IPC__.dispatch(name,JSON.parse(payload));";
// Payloads up to this many bytes of JSON text may travel inside a script source instead
// (`event_dispatch_script`): the few distinct small ones (true, false, null) stay in the script cache
// once, and a cached script costs the page less than a function called with arguments.
inline constexpr std::size_t kInlinePayloadLimit = 64;
// A script that delivers one event to the page's listeners, as `kEventDispatchBody` does; `payload` is
// `event_payload_text`, which is a JavaScript literal as it stands.
[[nodiscard]] std::string event_dispatch_script(std::string_view name, std::string_view payload);
// The payload as JSON text, invalid UTF-8 replaced so that the text stays well-formed.
[[nodiscard]] std::string event_payload_text(const nlohmann::ordered_json& payload);

}  // namespace platform
