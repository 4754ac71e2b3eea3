#include "ocr_engine/core/builder.hpp"

#include <string>

#include "base/format.hpp"
#include "base/log.hpp"
#include "ocr_engine/core/thread_plan.hpp"

namespace vorn_ocr::core {

std::uint32_t validate_positive_limit(std::uint32_t value, std::string_view name) {
  if (value >= 1) return value;
  LOG_WARN("vorn_ocr::pipeline::vornocr::builder", base::format("{} must be >= 1, got {}; using 1", name, value));
  return 1;
}

VORNOCRBuilder VORNOCRBuilder::text_det_limit_side_len(std::uint32_t value) && {
  config_.detection.limit_side_len = validate_positive_limit(value, "text_det_limit_side_len");
  return std::move(*this);
}

VORNOCRBuilder VORNOCRBuilder::text_det_max_side_limit(std::uint32_t value) && {
  config_.detection.max_side_limit = validate_positive_limit(value, "text_det_max_side_limit");
  return std::move(*this);
}

VORNOCRBuilder VORNOCRBuilder::text_det_limit_type(LimitType value) && {
  config_.detection.limit_type = value;
  return std::move(*this);
}

VORNOCRBuilder VORNOCRBuilder::cpu_threads(std::size_t cores) && {
  const ThreadPlan plan = thread_plan(cores);
  // One model run at a time per session: no inter-op parallelism.
  const auto set_threads = [](std::optional<OrtSessionConfig>& session, std::size_t intra) {
    if (!session) session.emplace();
    session->intra_threads = intra;
    session->inter_threads = 1;
    session->parallel_execution = false;
    // All sessions draw from the environment's one arena rather than each growing its own.
    auto& entries = session->session_config_entries;
    if (!entries) entries.emplace();
    entries->insert_or_assign(std::string("session.use_env_allocators"), std::string("1"));
  };
  set_threads(config_.detection.common.ort_session, plan.detection_threads);
  // Detection's threads sleep when a run ends instead of spinning for more work: right after it the
  // lines are read on every core.
  config_.detection.common.ort_session->session_config_entries->insert_or_assign(
      std::string("session.intra_op.allow_spinning"), std::string("0"));
  set_threads(config_.recognition.common.ort_session, 1);
  config_.recognition.common.session_pool_size = plan.recognition_sessions;
  return std::move(*this);
}

}  // namespace vorn_ocr::core
