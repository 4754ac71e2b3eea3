#include "core_shell/app_manager/results_emitter.hpp"

#include <exception>
#include <utility>

#include "base/expected.hpp"
#include "base/format.hpp"
#include "core_shell/app_manager/png_data_url.hpp"

namespace ulmaren_lib::core_shell::app_manager {
namespace {

core::AppError shell_error(const platform::Error& error) { return core::AppError(error.message); }

}  // namespace

core::AppResult<void> ResultsEmitter::emit_results(const core::CapturedFrame& frame,
                                                   std::span<const core::translation_groups::TranslationGroup> groups,
                                                   const ResultImage& image) {
  const auto encode = [&frame] { return png_data_url(frame); };
  core::pipeline::FrameImage::Text url;
  if (image.kept) {
    url = TRY(image.kept->get_or_make(encode));
  } else {
    url = std::make_shared<const std::string>(TRY(encode()));
  }

  if (!app_.get_window(results_label_)) {
    return core::app_error(base::format("window '{}' not found", results_label_));
  }

  nlohmann::ordered_json group_list;  // keeps each group's member order
  try {
    group_list = nlohmann::ordered_json::parse(core::translation_groups::serialize_translation_groups(groups));
  } catch (const std::exception& error) {
    return core::app_error(base::format("building event payloads failed: {}", error.what()));
  }

  {
    std::lock_guard lock(image_mutex_);
    last_image_ = url;
    image_shown_ = image.shown;
    if (image.shown) {
      if (auto sent = send_image(url); !sent) {
        return std::unexpected(shell_error(sent.error()).context("emitting update-image event"));
      }
    }
  }
  // Equal groups change nothing on a page that has them: its boxes are left alone.
  if (auto sent = app_.emit_level("update-translation-groups", group_list); !sent) {
    return std::unexpected(shell_error(sent.error()).context("emitting update-translation-groups event"));
  }
  (void)app_.emit_level("pipeline-error", nullptr);  // a failure here is ignored on purpose
  return {};
}

void ResultsEmitter::show_image(bool shown) {
  std::lock_guard lock(image_mutex_);
  image_shown_ = shown;
  if (shown && last_image_ && last_image_ != results_image_) (void)send_image(last_image_);  // ignored on purpose
}

platform::Result<void> ResultsEmitter::send_image(const core::pipeline::FrameImage::Text& image) {
  if (image == results_image_) return {};  // the page has this very image
  nlohmann::ordered_json payload = *image;
  auto sent = app_.emit_to(results_label_, "update-image", payload);
  if (sent) results_image_ = image;
  return sent;
}

void ResultsEmitter::emit_pipeline_running(bool running) {
  // A state: the pass after every tick ends with it, and a page that has it already is spared the repeat.
  (void)app_.emit_level("pipeline-running", running);  // ignored on purpose
}

void ResultsEmitter::emit_pipeline_error(std::string_view message) const {
  (void)app_.emit("pipeline-error", std::string(message));  // ignored on purpose
}

}  // namespace ulmaren_lib::core_shell::app_manager
