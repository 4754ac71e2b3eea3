#pragma once
// Applying an `OrtSessionConfig` to ONNX Runtime session options. The settings go through a small
// target interface so that what is set (and in which order) does not depend on reading options back
// from the runtime, which its C interface cannot do.
#include <expected>
#include <optional>
#include <string>

#include "ocr_engine/core/config.hpp"
#include "ocr_engine/core/errors.hpp"
#include "ocr_engine/core/inference/ort_handles.hpp"

namespace vorn_ocr::core::inference {

class SessionOptionsTarget {
 public:
  SessionOptionsTarget() = default;
  SessionOptionsTarget(const SessionOptionsTarget&) = delete;
  SessionOptionsTarget& operator=(const SessionOptionsTarget&) = delete;
  virtual ~SessionOptionsTarget() = default;

  virtual std::expected<void, OrtError> set_intra_op_threads(int threads) = 0;
  virtual std::expected<void, OrtError> set_inter_op_threads(int threads) = 0;
  virtual std::expected<void, OrtError> set_parallel_execution(bool parallel) = 0;
  // 0 (all off), 1 (basic), 2 (extended) or 99 (all).
  virtual std::expected<void, OrtError> set_graph_optimization_level(int level) = 0;
  // False when the runtime cannot register the provider; the session then runs without it.
  virtual bool register_cpu_provider_without_arena() = 0;
  virtual bool register_cuda_provider(std::optional<int> device_id) = 0;
  // A named session setting of the runtime; a target without such settings ignores it.
  virtual std::expected<void, OrtError> add_config_entry(const std::string& /*key*/, const std::string& /*value*/) {
    return {};
  }
};

// Session options being built.
class OrtSessionOptionsTarget final : public SessionOptionsTarget {
 public:
  explicit OrtSessionOptionsTarget(OrtSessionOptions& options) : options_(options) {}

  std::expected<void, OrtError> set_intra_op_threads(int threads) override;
  std::expected<void, OrtError> set_inter_op_threads(int threads) override;
  std::expected<void, OrtError> set_parallel_execution(bool parallel) override;
  std::expected<void, OrtError> set_graph_optimization_level(int level) override;
  bool register_cpu_provider_without_arena() override;
  bool register_cuda_provider(std::optional<int> device_id) override;
  std::expected<void, OrtError> add_config_entry(const std::string& key, const std::string& value) override;

 private:
  OrtSessionOptions& options_;
};

// Sets, in this order and only when present: intra-op threads, inter-op threads, execution mode,
// optimisation level, execution providers, then the session configuration entries in key order. An
// execution provider this build does not support fails the whole call before any provider is
// registered. Other fields are not applied.
[[nodiscard]] std::expected<void, OrtError> apply_session_config(SessionOptionsTarget& target,
                                                                 const OrtSessionConfig& config);
[[nodiscard]] std::expected<OrtSessionOptionsPtr, OrtError> apply_session_config(OrtSessionOptionsPtr options,
                                                                                 const OrtSessionConfig& config);

}  // namespace vorn_ocr::core::inference
