#pragma once
// The updater behind the shell's page operations (updater.check, ...): each runs as a task on the run
// time and answers the page when it ends, {"version"} or null for a check, null for the others, or the
// error's outermost message.
#include <memory>

#include "core/runtime/runtime.hpp"
#include "core_shell/updater/updater.hpp"
#include "platform/updater.hpp"

namespace ulmaren_lib::core_shell::updater {

class ShellUpdater final : public platform::Updater {
 public:
  // `runtime` must outlive this object.
  ShellUpdater(core::runtime::Runtime& runtime, UpdaterConfig config);
  void check(platform::Responder responder) override;
  void download(platform::Responder responder) override;
  void install(platform::Responder responder) override;
  void download_and_install(platform::Responder responder) override;

 private:
  core::runtime::Runtime& runtime_;
  std::shared_ptr<updater::Updater> updater_;
};

// The configuration of this build and program: the app context's updater settings and version, and the
// folder of the running executable.
[[nodiscard]] UpdaterConfig updater_config(const platform::AppContext& context);

// Registers the updater with the shell, so that the pages' update operations reach it.
void register_updater(platform::App& app, core::runtime::Runtime& runtime);

}  // namespace ulmaren_lib::core_shell::updater
