#pragma once
// The notification-area icon with its one-item menu. Where an XEmbed system tray runs (a manager owns
// _NET_SYSTEM_TRAY_S<screen>), the icon is an XEmbed client: it sees its own button presses and
// releases and reports them. Otherwise it is a status-notifier item (ayatana app-indicator), whose
// hosts show the menu but report no click; it moves to an XEmbed tray that starts later. No GTK or
// X11 header leaks. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/app.hpp"

namespace platform::gtk {

class Tray {
 public:
  enum class Kind : std::uint8_t { XEmbed, Indicator };

  // `identifier` names the icon for the tray (never shown); `on_quit` runs when the menu item is chosen;
  // `handler` gets the icon's click events (XEmbed only).
  [[nodiscard]] static Result<std::unique_ptr<Tray>> create(const TrayConfig& config, const std::string& identifier,
                                                            std::function<void()> on_quit, TrayHandler handler);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  [[nodiscard]] Kind kind() const noexcept;

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether a manager owns the XEmbed system-tray selection of the default screen.
[[nodiscard]] bool xembed_tray_present();
// Whether something shows tray icons: an XEmbed tray, or a status-notifier host registered with the
// session bus's watcher.
[[nodiscard]] bool tray_host_present();

}  // namespace platform::gtk
