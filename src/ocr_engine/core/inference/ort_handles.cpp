/*
 * Wraps the ONNX Runtime C functions so that a returned status becomes a `std::expected` and a raw
 * handle gets an owner. Calls begin with `ort_api`, which looks the function table up once, and
 * pass each status through `from_ort`, which frees it. The factories receive a raw handle through
 * an out parameter, check the status and only then wrap the handle. `shared_env` builds the
 * environment under a mutex and publishes it after its arena is registered, so a caller gets a
 * complete environment or an error.
 */
#include "ocr_engine/core/inference/ort_handles.hpp"

#include <onnxruntime_run_options_config_keys.h>

#include <array>
#include <mutex>

#include "base/expected.hpp"
#include "base/format.hpp"

namespace vorn_ocr::core::inference {
namespace {

// The deleters run only for handles that the table made, so it exists.
const OrtApi& loaded_api() noexcept { return **ort_api(); }

using NameGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t, OrtAllocator*, char**);
using CountGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t*);

// Serves inputs and outputs alike: the two table functions passed in decide which side is listed.
// The first failing call ends the listing, and the names read so far are dropped.
std::expected<std::vector<std::string>, OrtError> names(const OrtSession& session, CountGetter count_of,
                                                        NameGetter name_of) {
  const OrtApi& api = *TRY(ort_api());
  std::size_t count = 0;
  TRY(from_ort(api, count_of(&session, &count)));
  OrtAllocator* allocator = nullptr;
  TRY(from_ort(api, api.GetAllocatorWithDefaultOptions(&allocator)));
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    TRY(from_ort(api, name_of(&session, i, allocator, &name)));
    // A null name becomes an empty string, so that position i in the result stays position i in
    // the model.
    out.emplace_back(name != nullptr ? name : "");
    // The runtime allocated the name with this allocator, so it goes back there once copied, not
    // to `free` or `delete`.
    TRY(from_ort(api, api.AllocatorFree(allocator, name)));
  }
  return out;
}

// One CPU arena for every session that asks for the environment's allocators: sessions that run one
// after another reuse the same blocks instead of each keeping its own high-water mark. The arena grows
// by what is asked, not to the next power of two, so a large frame does not leave twice its size
// behind.
std::expected<void, OrtError> register_shared_cpu_arena(const OrtApi& api, OrtEnv& env) {
  OrtMemoryInfo* raw_info = nullptr;
  TRY(from_ort(api, api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_info)));
  const OrtMemoryInfoPtr info(raw_info);
  // `keys` and `values` are parallel and share one length, so a further setting needs an entry at
  // the same index in both.
  const std::array<const char*, 1> keys{"arena_extend_strategy"};
  const std::array<std::size_t, 1> values{1};  // kSameAsRequested
  OrtArenaCfg* raw_cfg = nullptr;
  TRY(from_ort(api, api.CreateArenaCfgV2(keys.data(), values.data(), keys.size(), &raw_cfg)));
  // The config and the memory info are needed only for the registration; both are released on
  // return, whether it succeeded or not.
  const std::unique_ptr<OrtArenaCfg, void (*)(OrtArenaCfg*)> cfg(raw_cfg, [](OrtArenaCfg* p) {
    loaded_api().ReleaseArenaCfg(p);
  });
  return from_ort(api, api.CreateAndRegisterAllocator(&env, info.get(), cfg.get()));
}

}  // namespace

std::expected<const OrtApi*, OrtError> ort_api() {
  // Looked up once, by whichever thread comes first. A null result is kept too, so later calls
  // report the same error.
  static const OrtApi* const api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  if (api == nullptr) {
    return std::unexpected(ort_fail(base::format("ONNX Runtime API version {} is not available in {}",
                                                 ORT_API_VERSION, OrtGetApiBase()->GetVersionString())));
  }
  return api;
}

std::expected<void, OrtError> from_ort(const OrtApi& api, OrtStatus* status) {
  if (status == nullptr) return {};
  // The message text belongs to the status, so the error must be built before `ReleaseStatus`.
  OrtError error(static_cast<int>(api.GetErrorCode(status)), api.GetErrorMessage(status));
  api.ReleaseStatus(status);
  return std::unexpected(std::move(error));
}

OrtError ort_fail(std::string message) { return OrtError(ORT_FAIL, std::move(message)); }

// `unique_ptr` does not call its deleter for a null pointer, so these operators need no null check
// of their own.
void OrtEnvDeleter::operator()(OrtEnv* p) const noexcept { loaded_api().ReleaseEnv(p); }
void OrtSessionOptionsDeleter::operator()(OrtSessionOptions* p) const noexcept {
  loaded_api().ReleaseSessionOptions(p);
}
void OrtSessionDeleter::operator()(OrtSession* p) const noexcept { loaded_api().ReleaseSession(p); }
void OrtValueDeleter::operator()(OrtValue* p) const noexcept { loaded_api().ReleaseValue(p); }
void OrtMemoryInfoDeleter::operator()(OrtMemoryInfo* p) const noexcept { loaded_api().ReleaseMemoryInfo(p); }
void OrtRunOptionsDeleter::operator()(OrtRunOptions* p) const noexcept { loaded_api().ReleaseRunOptions(p); }
void OrtTensorTypeAndShapeInfoDeleter::operator()(OrtTensorTypeAndShapeInfo* p) const noexcept {
  loaded_api().ReleaseTensorTypeAndShapeInfo(p);
}

std::expected<OrtEnv*, OrtError> shared_env() {
  // Kept for the life of the process: sessions may outlive any owner we could give it.
  static std::mutex mutex;
  static OrtEnv* env = nullptr;
  const std::lock_guard lock(mutex);
  // After a failure `env` is still null, so the next call tries again from the beginning.
  if (env == nullptr) {
    const OrtApi& api = *TRY(ort_api());
    OrtEnv* made = nullptr;
    TRY(from_ort(api, api.CreateEnv(ORT_LOGGING_LEVEL_WARNING, "vorn_ocr", &made)));
    // Owned locally until the arena is registered: if that fails, the environment is released and
    // not published half set up.
    OrtEnvPtr owned(made);
    TRY(register_shared_cpu_arena(api, *owned));
    env = owned.release();
  }
  return env;
}

std::expected<OrtSessionOptionsPtr, OrtError> create_session_options() {
  const OrtApi& api = *TRY(ort_api());
  OrtSessionOptions* options = nullptr;
  TRY(from_ort(api, api.CreateSessionOptions(&options)));
  return OrtSessionOptionsPtr(options);
}

std::expected<OrtRunOptionsPtr, OrtError> create_arena_shrinking_run_options() {
  const OrtApi& api = *TRY(ort_api());
  OrtRunOptions* raw = nullptr;
  TRY(from_ort(api, api.CreateRunOptions(&raw)));
  OrtRunOptionsPtr options(raw);
  // The value names the arena to shrink by device and id, here CPU device 0. The entry belongs to
  // these run options, so runs made without them do not shrink it.
  TRY(from_ort(api, api.AddRunConfigEntry(options.get(), kOrtRunOptionsConfigEnableMemoryArenaShrinkage, "cpu:0")));
  return options;
}

std::expected<std::vector<std::string>, OrtError> session_input_names(const OrtSession& session) {
  const OrtApi& api = *TRY(ort_api());
  return names(session, api.SessionGetInputCount, api.SessionGetInputName);
}

std::expected<std::vector<std::string>, OrtError> session_output_names(const OrtSession& session) {
  const OrtApi& api = *TRY(ort_api());
  return names(session, api.SessionGetOutputCount, api.SessionGetOutputName);
}

}  // namespace vorn_ocr::core::inference
