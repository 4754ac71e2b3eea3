/*
 * Turns an `OrtSessionConfig` into calls on a `SessionOptionsTarget`, whose ONNX Runtime
 * implementation forwards each call to the C function for the options it refers to.
 * `apply_session_config` walks the present fields in a fixed order and stops at the first error,
 * except that a failed provider registration is ignored. Providers take two passes: `request_for`
 * first translates the whole list without touching the target, then the requests are registered.
 * The overload taking an owning pointer wraps it in a target and hands it back once configured.
 */
#include "ocr_engine/core/inference/ort_infer_config.hpp"

#include <cpu_provider_factory.h>

#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/numeric.hpp"

namespace vorn_ocr::core::inference {
namespace {

// Joins several lambdas into one visitor whose call operators overload each other, so `std::visit`
// picks by alternative. An alternative that no lambda accepts is a compile error.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// The provider request of one entry, or the error of an unsupported one.
struct ProviderRequest {
  // False stands for the CPU provider, so a default request is a CPU request. `device_id` is read
  // only for CUDA.
  bool cuda = false;
  std::optional<int> device_id;
};

// Depends on the entry alone and changes no options, which lets the caller check a whole list
// before it registers anything.
std::expected<ProviderRequest, OrtError> request_for(const ExecutionProvider& provider) {
  using Result = std::expected<ProviderRequest, OrtError>;
  return std::visit(
      Overloaded{
          [](const ExecutionProvider::CPU&) -> Result { return ProviderRequest{}; },
          [](const ExecutionProvider::CUDA& cuda) -> Result {
            return ProviderRequest{.cuda = true, .device_id = cuda.device_id};
          },
          [](const ExecutionProvider::DirectML&) -> Result {
            return std::unexpected(
                ort_fail("DirectML execution provider requested but directml feature is not enabled"));
          },
          [](const ExecutionProvider::OpenVINO&) -> Result {
            return std::unexpected(
                ort_fail("OpenVINO execution provider requested but openvino feature is not enabled"));
          },
          [](const ExecutionProvider::TensorRT&) -> Result {
            return std::unexpected(
                ort_fail("TensorRT execution provider requested but tensorrt feature is not enabled"));
          },
          [](const ExecutionProvider::CoreML&) -> Result {
            return std::unexpected(ort_fail("CoreML execution provider requested but coreml feature is not enabled"));
          },
          [](const ExecutionProvider::WebGPU&) -> Result {
            return std::unexpected(ort_fail("WebGPU execution provider requested but webgpu feature is not enabled"));
          },
      },
      provider.value);
}

// Level3 and All give the same runtime level, so choosing between them changes nothing.
int optimization_level_value(OptimizationLevel level) {
  switch (level) {
    case OptimizationLevel::DisableAll:
      return ORT_DISABLE_ALL;
    case OptimizationLevel::Level1:
      return ORT_ENABLE_BASIC;
    case OptimizationLevel::Level2:
      return ORT_ENABLE_EXTENDED;
    case OptimizationLevel::Level3:
    case OptimizationLevel::All:
      return ORT_ENABLE_ALL;
  }
  // Reached only by a value that has no case above; it is treated as full optimisation.
  return ORT_ENABLE_ALL;
}

}  // namespace

std::expected<void, OrtError> OrtSessionOptionsTarget::set_intra_op_threads(int threads) {
  const OrtApi& api = *TRY(ort_api());
  return from_ort(api, api.SetIntraOpNumThreads(&options_, threads));
}

std::expected<void, OrtError> OrtSessionOptionsTarget::set_inter_op_threads(int threads) {
  const OrtApi& api = *TRY(ort_api());
  return from_ort(api, api.SetInterOpNumThreads(&options_, threads));
}

std::expected<void, OrtError> OrtSessionOptionsTarget::set_parallel_execution(bool parallel) {
  const OrtApi& api = *TRY(ort_api());
  // The runtime uses its inter-op threads only in parallel mode, so that thread count has no
  // effect on a sequential session.
  return from_ort(api, api.SetSessionExecutionMode(&options_, parallel ? ORT_PARALLEL : ORT_SEQUENTIAL));
}

std::expected<void, OrtError> OrtSessionOptionsTarget::set_graph_optimization_level(int level) {
  const OrtApi& api = *TRY(ort_api());
  return from_ort(api, api.SetSessionGraphOptimizationLevel(&options_, static_cast<GraphOptimizationLevel>(level)));
}

std::expected<void, OrtError> OrtSessionOptionsTarget::add_config_entry(const std::string& key,
                                                                       const std::string& value) {
  const OrtApi& api = *TRY(ort_api());
  return from_ort(api, api.AddSessionConfigEntry(&options_, key.c_str(), value.c_str()));
}

bool OrtSessionOptionsTarget::register_cpu_provider_without_arena() {
  const auto api = ort_api();
  if (!api) return false;
  // The 0 switches the provider's arena off. `from_ort` still frees a failed status, though only
  // true or false is passed on.
  return from_ort(**api, OrtSessionOptionsAppendExecutionProvider_CPU(&options_, 0)).has_value();
}

bool OrtSessionOptionsTarget::register_cuda_provider(std::optional<int> device_id) {
  const auto api = ort_api();
  if (!api) return false;
  OrtCUDAProviderOptions cuda{};
  // Without a configured id, the first device is used.
  cuda.device_id = device_id.value_or(0);
  return from_ort(**api, (*api)->SessionOptionsAppendExecutionProvider_CUDA(&options_, &cuda)).has_value();
}

std::expected<void, OrtError> apply_session_config(SessionOptionsTarget& target, const OrtSessionConfig& config) {
  if (config.intra_threads) {
    // The configured count is wider than the `int` the runtime takes, so it goes through a
    // saturating cast; a plain one could make a huge count negative.
    TRY(target.set_intra_op_threads(base::saturating_int_cast<int>(*config.intra_threads)));
  }
  if (config.inter_threads) {
    TRY(target.set_inter_op_threads(base::saturating_int_cast<int>(*config.inter_threads)));
  }
  if (config.parallel_execution) TRY(target.set_parallel_execution(*config.parallel_execution));
  if (config.optimization_level) {
    TRY(target.set_graph_optimization_level(optimization_level_value(*config.optimization_level)));
  }
  // An empty list counts as an absent one: nothing is registered, and the runtime falls back to
  // its default CPU provider.
  if (config.execution_providers && !config.execution_providers->empty()) {
    // With the list CUDA, DirectML, the second entry fails here, before CUDA has been registered.
    std::vector<ProviderRequest> requests;
    requests.reserve(config.execution_providers->size());
    for (const ExecutionProvider& provider : *config.execution_providers)
      requests.push_back(TRY(request_for(provider)));
    // A provider the runtime cannot register (CUDA without a GPU) is skipped: the session runs on
    // what did register, or on the default CPU provider.
    for (const ProviderRequest& request : requests) {
      // Requests are registered in list order, which the runtime takes as its order of preference.
      if (request.cuda) {
        (void)target.register_cuda_provider(request.device_id);
      } else {
        (void)target.register_cpu_provider_without_arena();
      }
    }
  }
  // Unlike a provider, an entry that the target rejects fails the whole call.
  if (config.session_config_entries) {
    for (const auto& [key, value] : *config.session_config_entries) TRY(target.add_config_entry(key, value));
  }
  return {};
}

std::expected<OrtSessionOptionsPtr, OrtError> apply_session_config(OrtSessionOptionsPtr options,
                                                                   const OrtSessionConfig& config) {
  // The target only refers to the options. Ownership stays with the `options` parameter, which
  // frees them if a setting fails.
  OrtSessionOptionsTarget target(*options);
  TRY(apply_session_config(target, config));
  return options;
}

}  // namespace vorn_ocr::core::inference
