#pragma once
// FIXME: stands in for the pipeline runner until it is merged: the commands, the window events and
// the selection reach the runner only through these two operations.
namespace ulmaren_lib::core_shell::app_manager {

class PipelineRunner {
 public:
  // Cancels the run in flight and forgets the last result's fingerprint and groups.
  void cancel_and_reset() {}
  // Starts one run with the reason "manual-invoke".
  void trigger_manual_run() {}
};

}  // namespace ulmaren_lib::core_shell::app_manager
