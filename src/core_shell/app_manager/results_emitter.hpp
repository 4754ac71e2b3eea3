#pragma once
// The one sender of the pipeline's events to the pages: "update-image", "update-translation-groups",
// "pipeline-running" and "pipeline-error". Every event goes to every web view; the results window only
// has to exist for results to be sent at all.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/captured_frame.hpp"
#include "core/pipeline/pipeline.hpp"
#include "core/translation_groups.hpp"
#include "platform/app.hpp"

namespace ulmaren_lib::core_shell::app_manager {

class ResultsEmitter final : public core::pipeline::RunningEmitter {
 public:
  // `app` outlives the emitter.
  explicit ResultsEmitter(platform::App& app, std::string results_label = "Results")
      : app_(app), results_label_(std::move(results_label)) {}

  // "update-image" (the frame as a PNG data URL), then "update-translation-groups", then
  // "pipeline-error" null. Nothing is sent when the frame cannot be encoded or the results window is
  // missing; a failed image send stops before the groups.
  [[nodiscard]] core::AppResult<void> emit_results(
      const core::CapturedFrame& frame, std::span<const core::translation_groups::TranslationGroup> groups) const;
  // Failures to send are swallowed.
  void emit_pipeline_running(bool running) override;
  void emit_pipeline_error(std::string_view message) const;

 private:
  platform::App& app_;
  std::string results_label_;
};

using SharedResultsEmitter = std::shared_ptr<ResultsEmitter>;

}  // namespace ulmaren_lib::core_shell::app_manager
