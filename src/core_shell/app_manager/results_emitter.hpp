#pragma once
// The one sender of the pipeline's events to the pages: "update-image", "update-translation-groups",
// "pipeline-running" and "pipeline-error". The results window only has to exist for results to be sent
// at all. The image goes only to the page that draws it (the results window's, in dual-window mode
// with the image on); the groups, the running state and a cleared error reach a page only when they
// change what it last received: a screen that flips between a few states (a blinking cursor) then
// costs the pages nothing while its text stays the same.
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/captured_frame.hpp"
#include "core/pipeline/cache.hpp"
#include "core/pipeline/pipeline.hpp"
#include "core/translation_groups.hpp"
#include "platform/app.hpp"

namespace ulmaren_lib::core_shell::app_manager {

// What becomes of a result's image.
struct ResultImage {
  // The image kept for the result's pixels (with the result cache's entries): made once for all the
  // results of those pixels. None: made for this result alone.
  core::pipeline::SharedFrameImage kept;
  // Whether the results page draws it (dual-window mode with the image on).
  bool shown = false;
};

class ResultsEmitter final : public core::pipeline::RunningEmitter {
 public:
  // `app` outlives the emitter.
  explicit ResultsEmitter(platform::App& app, std::string results_label = "Results")
      : app_(app), results_label_(std::move(results_label)) {}

  // "update-image" (the frame as a PNG data URL) to the results window when it is shown there, then
  // "update-translation-groups", then "pipeline-error" null. Nothing is sent when the frame cannot be
  // encoded or the results window is missing; a failed image send stops before the groups.
  [[nodiscard]] core::AppResult<void> emit_results(const core::CapturedFrame& frame,
                                                   std::span<const core::translation_groups::TranslationGroup> groups,
                                                   const ResultImage& image = {});
  // Whether the results page draws the image from now on: a page that starts to draws it gets the last
  // result's image, unless it has it already. Failures to send are swallowed.
  void show_image(bool shown);
  // Failures to send are swallowed.
  void emit_pipeline_running(bool running) override;
  void emit_pipeline_error(std::string_view message) const;

 private:
  [[nodiscard]] platform::Result<void> send_image(const core::pipeline::FrameImage::Text& image);

  platform::App& app_;
  std::string results_label_;

  std::mutex image_mutex_;  // held while an image is sent, so the page gets them in order
  core::pipeline::FrameImage::Text last_image_;     // of the last result
  core::pipeline::FrameImage::Text results_image_;  // the last one the results page was sent
  bool image_shown_ = false;
};

using SharedResultsEmitter = std::shared_ptr<ResultsEmitter>;

}  // namespace ulmaren_lib::core_shell::app_manager
