/*
 * Routes the four updater operations to the application's Updater, which takes over the responder
 * and with it the answer; a missing Updater or any other operation is rejected here.
 */
#include "platform/updater.hpp"

namespace platform {

void run_updater_op(App& app, ShellOp op, Responder responder) {
  const auto updater = app.state<Updater>();
  if (!updater) return responder.reject("the updater is not available");
  switch (op) {
    case ShellOp::UpdaterCheck: return updater->check(std::move(responder));
    case ShellOp::UpdaterDownload: return updater->download(std::move(responder));
    case ShellOp::UpdaterInstall: return updater->install(std::move(responder));
    case ShellOp::UpdaterDownloadAndInstall: return updater->download_and_install(std::move(responder));
    default: return responder.reject("not an updater operation");
  }
}

}  // namespace platform
