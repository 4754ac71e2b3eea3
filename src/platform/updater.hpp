#pragma once
// The shell's updater as pages reach it (updater.check, updater.download, updater.install,
// updater.download_and_install). The application registers its implementation as shared state,
// app.manage<platform::Updater>(...); without one every operation answers that the updater is not
// available. Operations answer through the responder, later and from any thread: a check or a download
// must not hold up the event loop.
#include "platform/app.hpp"

namespace platform {

class Updater {
 public:
  virtual ~Updater() = default;
  // null when this program is up to date, else {"version": text} of the update found.
  virtual void check(Responder responder) = 0;
  // Downloads and verifies the update the last check found; null.
  virtual void download(Responder responder) = 0;
  // Installs the downloaded update; null once installed (it runs from the next start).
  virtual void install(Responder responder) = 0;
  virtual void download_and_install(Responder responder) = 0;
};

[[nodiscard]] constexpr bool is_updater_op(ShellOp op) noexcept {
  return op == ShellOp::UpdaterCheck || op == ShellOp::UpdaterDownload || op == ShellOp::UpdaterInstall ||
         op == ShellOp::UpdaterDownloadAndInstall;
}

// Hands an updater operation (already access-checked) to the registered updater.
void run_updater_op(App& app, ShellOp op, Responder responder);

}  // namespace platform
