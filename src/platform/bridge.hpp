#pragma once
// The bridge between pages and the shell, shared by both back-ends. A page posts one JSON text per call,
// {"cmd": name, "args": {...}}: names starting with "shell:" are shell operations, checked against the
// permission sets for the label of the calling web view; every other name is an application command,
// handed to the command handler whatever the window.
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace platform {

inline constexpr std::string_view kShellPrefix = "shell:";
// Name of the script message handler the transport posts to.
inline constexpr std::string_view kMessageHandlerName = "ulmaren";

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

// JavaScript that delivers one event to the page's listeners.
[[nodiscard]] std::string event_dispatch_script(std::string_view event, const nlohmann::json& payload);

}  // namespace platform
