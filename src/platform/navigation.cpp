/*
 * Judges a navigation from its URL text and click flags, keeping no state between calls.
 * decide_navigation sorts out requests for a new window first, then lets the view load only what
 * is_own_page accepts for the chosen PageSource. Both is_own_page and opens_in_browser work on
 * what scheme_of returns; its empty result matches neither, so a URL without a well-formed scheme
 * is refused.
 */
#include "platform/navigation.hpp"

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  // std::tolower is undefined for negative values other than EOF, hence the casts for bytes above
  // 0x7F.
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view scheme_of(std::string_view url) noexcept {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const auto scheme = url.substr(0, colon);
  const bool valid = std::ranges::all_of(scheme, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  return valid ? scheme : std::string_view{};
}

bool opens_in_browser(std::string_view scheme) noexcept {
  for (std::string_view allowed : {"http", "https", "mailto", "tel"})
    if (equals_ignoring_case(scheme, allowed)) return true;
  return false;
}

}  // namespace

bool is_own_page(std::string_view url, PageSource source) noexcept {
  const bool development = source == PageSource::DevelopmentServer;
  const std::string_view page_scheme = development ? kDevelopmentPagesScheme : kPageScheme;
  const std::string_view page_host = development ? kDevelopmentPagesHost : kPageHost;
  const auto scheme = scheme_of(url);
  if (!equals_ignoring_case(scheme, page_scheme)) return false;
  // The scheme matched a non-empty name, so a colon follows it and this substr cannot throw.
  auto rest = url.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // The host (with its port) ends the authority; anything else there (another port, user information,
  // a longer host name) names another origin.
  if (rest.size() < page_host.size() || !equals_ignoring_case(rest.substr(0, page_host.size()), page_host))
    return false;
  rest.remove_prefix(page_host.size());
  // After "localhost", a rest of "/index.html" passes, while ":80" or ".example" fails.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string page_url(std::string_view path, PageSource source) {
  const bool development = source == PageSource::DevelopmentServer;
  std::string url(development ? kDevelopmentPagesScheme : kPageScheme);
  url += "://";
  url += development ? kDevelopmentPagesHost : kPageHost;
  url += '/';
  // The path is appended unescaped after the slash, so a leading slash in it would be doubled.
  url += path;
  return url;
}

NavigationDecision decide_navigation(const NavigationRequest& request, PageSource source) noexcept {
  const bool wants_new_window = request.new_window || (request.link_click && request.ctrl_or_shift);
  // The own-page test matters with the development server, whose "http" scheme is also on the
  // browser list. A Ctrl-click on a "mailto:" link gets through here; a script's window.open of it
  // has link_click false and is refused below.
  if (request.link_click && wants_new_window && request.primary_button && !request.alt_or_super &&
      !is_own_page(request.url, source) && opens_in_browser(scheme_of(request.url)))
    return NavigationDecision::OpenInBrowser;
  // Our pages never open windows of their own: the shell creates every window at start-up.
  if (wants_new_window) return NavigationDecision::Refuse;
  return is_own_page(request.url, source) ? NavigationDecision::Allow : NavigationDecision::Refuse;
}

}  // namespace platform
