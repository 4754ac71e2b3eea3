#pragma once
// The desktop shell on GTK3 + WebKitGTK 4.1 + X11. Only this factory and a few test hooks are public;
// GTK, WebKit and X11 types stay inside the library.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/navigation.hpp"

namespace platform::gtk {

struct Options {
  std::vector<std::string> argv;  // for restart
  // Single-instance identifier; none: no single-instance check (tests).
  std::optional<std::string> single_instance_id;
  // Folder for the web views' storage (local storage, IndexedDB); none: kept in memory only.
  std::optional<std::string> data_directory;
  // Where the windows' pages come from: the embedded assets, or the front-end's development server.
  PageSource pages = PageSource::Embedded;
};

// Creates every declared window (hidden unless declared visible) on the thread that will call run().
// Needs an X11 session: under Wayland it selects XWayland, and says so clearly when there is none.
// Returns nullptr when another instance is running: the launch was handed to it and this process
// should end.
[[nodiscard]] Result<std::unique_ptr<App>> create_app(AppContext context, Options options);

// --- test hooks -----------------------------------------------------------------------------------
// Runs `body` as the body of an async JavaScript function in the window's page and waits for its result
// (a promise is awaited), returned as JSON. From any thread but the main one.
[[nodiscard]] Result<nlohmann::json> evaluate_in_page(App& app, std::string_view label, std::string_view body,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The X window id of the window's top level.
[[nodiscard]] std::optional<std::uint64_t> native_window_id(App& app, std::string_view label);

}  // namespace platform::gtk
