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

core::AppResult<void> ResultsEmitter::emit_results(
    const core::CapturedFrame& frame, std::span<const core::translation_groups::TranslationGroup> groups) const {
  std::string url = TRY(png_data_url(frame));

  if (!app_.get_window(results_label_)) {
    return core::app_error(base::format("window '{}' not found", results_label_));
  }

  nlohmann::ordered_json image;
  nlohmann::ordered_json group_list;  // keeps each group's member order
  try {
    image = std::move(url);
    group_list = nlohmann::ordered_json::parse(core::translation_groups::serialize_translation_groups(groups));
  } catch (const std::exception& error) {
    return core::app_error(base::format("building event payloads failed: {}", error.what()));
  }

  if (auto sent = app_.emit("update-image", image); !sent) {
    return std::unexpected(shell_error(sent.error()).context("emitting update-image event"));
  }
  if (auto sent = app_.emit("update-translation-groups", group_list); !sent) {
    return std::unexpected(shell_error(sent.error()).context("emitting update-translation-groups event"));
  }
  (void)app_.emit("pipeline-error", nullptr);  // a failure here is ignored on purpose
  return {};
}

void ResultsEmitter::emit_pipeline_running(bool running) {
  // A state: the pass after every tick ends with it, and a page that has it already is spared the repeat.
  (void)app_.emit_level("pipeline-running", running);  // ignored on purpose
}

void ResultsEmitter::emit_pipeline_error(std::string_view message) const {
  (void)app_.emit("pipeline-error", std::string(message));  // ignored on purpose
}

}  // namespace ulmaren_lib::core_shell::app_manager
