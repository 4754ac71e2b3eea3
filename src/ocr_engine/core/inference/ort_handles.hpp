#pragma once
// ONNX Runtime's C interface: one deleter per handle type, unique_ptr aliases, and the conversion of
// a failed status into an `OrtError` at the boundary.
#include <onnxruntime_c_api.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "ocr_engine/core/errors.hpp"

namespace vorn_ocr::core::inference {

// The runtime's function table; an error when the installed library is older than our headers.
[[nodiscard]] std::expected<const OrtApi*, OrtError> ort_api();

// Takes the status (released here); nothing for a null status (success).
[[nodiscard]] std::expected<void, OrtError> from_ort(const OrtApi& api, OrtStatus* status);

// An error raised on our side of the boundary, shaped like the runtime's own.
[[nodiscard]] OrtError ort_fail(std::string message);

struct OrtEnvDeleter {
  void operator()(OrtEnv* p) const noexcept;
};
struct OrtSessionOptionsDeleter {
  void operator()(OrtSessionOptions* p) const noexcept;
};
struct OrtSessionDeleter {
  void operator()(OrtSession* p) const noexcept;
};
struct OrtValueDeleter {
  void operator()(OrtValue* p) const noexcept;
};
struct OrtMemoryInfoDeleter {
  void operator()(OrtMemoryInfo* p) const noexcept;
};
struct OrtRunOptionsDeleter {
  void operator()(OrtRunOptions* p) const noexcept;
};
struct OrtTensorTypeAndShapeInfoDeleter {
  void operator()(OrtTensorTypeAndShapeInfo* p) const noexcept;
};

using OrtEnvPtr = std::unique_ptr<OrtEnv, OrtEnvDeleter>;
using OrtSessionOptionsPtr = std::unique_ptr<OrtSessionOptions, OrtSessionOptionsDeleter>;
using OrtSessionPtr = std::unique_ptr<OrtSession, OrtSessionDeleter>;
using OrtValuePtr = std::unique_ptr<OrtValue, OrtValueDeleter>;
using OrtMemoryInfoPtr = std::unique_ptr<OrtMemoryInfo, OrtMemoryInfoDeleter>;
using OrtRunOptionsPtr = std::unique_ptr<OrtRunOptions, OrtRunOptionsDeleter>;
using OrtTensorTypeAndShapeInfoPtr = std::unique_ptr<OrtTensorTypeAndShapeInfo, OrtTensorTypeAndShapeInfoDeleter>;

// The process-wide environment, made by the first call with the runtime's default settings and kept
// until the process ends. It holds one shared CPU arena, used by the sessions whose options set
// "session.use_env_allocators" to "1".
[[nodiscard]] std::expected<OrtEnv*, OrtError> shared_env();

[[nodiscard]] std::expected<OrtSessionOptionsPtr, OrtError> create_session_options();

// Options for a run at whose end the shared arena gives back the blocks that are wholly free, so the
// memory of a large frame is not held until the next reading.
[[nodiscard]] std::expected<OrtRunOptionsPtr, OrtError> create_arena_shrinking_run_options();

// The names of the model's inputs / outputs, in the model's order.
[[nodiscard]] std::expected<std::vector<std::string>, OrtError> session_input_names(const OrtSession& session);
[[nodiscard]] std::expected<std::vector<std::string>, OrtError> session_output_names(const OrtSession& session);

}  // namespace vorn_ocr::core::inference
