#pragma once
// Which documents the web views may show. Every window stays on our own pages (the app scheme on
// localhost): a link, a redirect, a form or a script that leads elsewhere is refused, so no page of
// another origin ever reaches the bridge. A click on a web, mail or telephone link that asks for a new
// window (target "_blank", or Ctrl or Shift held) goes to the system browser instead.
// Only navigations pass through here: the pages' fetch, XHR and websocket requests are not affected.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The origin of our pages: app://localhost.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageHost = "localhost";

// The front-end's development server on this machine (`npm run dev` in ui/), whose pages a debug build
// shows instead of the embedded ones when asked to (see CONTRIBUTING.md).
inline constexpr std::string_view kDevelopmentPagesScheme = "http";
inline constexpr std::string_view kDevelopmentPagesHost = "localhost:1420";

// Where the windows' pages come from.
enum class PageSource : std::uint8_t {
  Embedded,           // app://localhost, served from the embedded assets
  DevelopmentServer,  // http://localhost:1420, and only that
};

// True for a URL of the pages' origin (scheme and host compared without regard to case).
[[nodiscard]] bool is_own_page(std::string_view url, PageSource source = PageSource::Embedded) noexcept;

// The address of a page (a path relative to the root, such as "index.html#/options") at `source`.
[[nodiscard]] std::string page_url(std::string_view path, PageSource source = PageSource::Embedded);

struct NavigationRequest {
  std::string_view url;
  bool new_window = false;    // target "_blank", window.open
  bool link_click = false;    // started by a click on a link
  bool primary_button = false;
  bool ctrl_or_shift = false;
  bool alt_or_super = false;  // Alt, Super, Meta: the click means something else to the desktop
};

enum class NavigationDecision : std::uint8_t {
  Allow,           // load it in the view
  OpenInBrowser,   // hand the URL to the system browser, load nothing
  Refuse,          // load nothing
};

[[nodiscard]] NavigationDecision decide_navigation(const NavigationRequest& request,
                                                   PageSource source = PageSource::Embedded) noexcept;

}  // namespace platform
