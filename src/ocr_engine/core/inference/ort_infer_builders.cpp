#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>

#include "base/expected.hpp"
#include "base/utf8.hpp"
#include "ocr_engine/core/inference/ort_infer.hpp"
#include "ocr_engine/core/inference/ort_infer_config.hpp"
#include "ocr_engine/core/inference/model_rewrite.hpp"

namespace vorn_ocr::core::inference {
namespace {

// A session that draws from the environment's shared arena allocates each tensor as it is needed. The
// memory pattern would instead keep one block per input shape, sized for the whole run's peak, and
// with several sessions running at once (and every line width a shape of its own) those blocks
// stack up.
bool uses_env_allocators(const CommonBuilderConfig& common) {
  if (!common.ort_session || !common.ort_session->session_config_entries) return false;
  const auto& entries = *common.ort_session->session_config_entries;
  const auto it = entries.find("session.use_env_allocators");
  return it != entries.end() && it->second == "1";
}

// ONNX Runtime runs one session from several threads at once, each run with its own buffers. A run
// on one intra-op thread does all its work on the caller's thread, so slots of such runs can share
// one session: the model's weights and their prepacked forms (about 13 MB for the recogniser) are
// then held once instead of once per slot.
bool runs_share_one_session(const CommonBuilderConfig& common) {
  return common.ort_session && common.ort_session->intra_threads == std::optional<std::size_t>{1};
}

// The model file rewritten (`rewrite_model`); nothing when it cannot be read here or nothing applies.
std::optional<ModelRewrite> rewritten_model(const std::filesystem::path& model_path) {
  std::ifstream file(model_path, std::ios::binary | std::ios::ate);
  if (!file) return std::nullopt;
  const std::streamoff size = file.tellg();
  if (size <= 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!file.seekg(0) || !file.read(bytes.data(), size)) return std::nullopt;
  return rewrite_model(bytes);
}

}  // namespace

std::string default_model_name(const std::filesystem::path& model_path) {
  if (!model_path.has_filename()) return "unknown_model";
  const std::string stem = model_path.stem().string();
  if (stem.empty() || !base::utf8::is_valid(stem)) return "unknown_model";
  return stem;
}

std::string choose_input_name(const std::vector<std::string>& model_inputs) {
  for (const std::string_view candidate : {"x", "input", "images", "data", "image"}) {
    if (std::ranges::find(model_inputs, candidate) != model_inputs.end()) return std::string(candidate);
  }
  return "x";
}

OrtInfer::~OrtInfer() = default;

OcrResult<OrtInfer> OrtInfer::create(const CommonBuilderConfig& common, const std::filesystem::path& model_path,
                                     std::optional<std::string> input_name) {
  return build(common, model_path, std::move(input_name), InputNames::Given);
}

OcrResult<OrtInfer> OrtInfer::create_with_input_names(const CommonBuilderConfig& common,
                                                      const std::filesystem::path& model_path) {
  return build(common, model_path, std::nullopt, InputNames::FromModel);
}

OcrResult<OrtInfer> OrtInfer::build(const CommonBuilderConfig& common, const std::filesystem::path& model_path,
                                    std::optional<std::string> input_name, InputNames names) {
  const std::size_t pool_size = std::max<std::size_t>(common.session_pool_size.value_or(1), 1);
  const char* suggestion = names == InputNames::Given ? "check device/EP configuration and model file"
                                                      : "ensure model is compatible and file exists";

  const OrtApi& api = *TRY(ort_api());
  OrtEnv* env = TRY(shared_env());

  auto state = std::make_unique<State>();
  state->input_name = input_name.value_or("x");
  const bool shared = runs_share_one_session(common);
  for (std::size_t i = 0; i < pool_size; ++i) {
    auto slot = std::make_unique<SessionSlot>();
    if (shared && i > 0) {
      slot->session = state->sessions.front()->session;
      state->sessions.push_back(std::move(slot));
      continue;
    }
    OrtSessionOptionsPtr options = TRY(create_session_options());
    if (common.ort_session) options = TRY(apply_session_config(std::move(options), *common.ort_session));
    if (uses_env_allocators(common)) TRY(from_ort(api, api.DisableMemPattern(options.get())));

    OrtSession* raw = nullptr;
    // The model as rewritten to fewer passes when that applies; else the file as it is.
    const std::optional<ModelRewrite> rewritten = rewritten_model(model_path);
    auto made = from_ort(api, rewritten ? api.CreateSessionFromArray(env, rewritten->model.data(),
                                                                      rewritten->model.size(), options.get(), &raw)
                                        : api.CreateSession(env, model_path.c_str(), options.get(), &raw));
    if (!made) {
      return std::unexpected(
          VORNOCRError::model_load(model_path, "failed to create ONNX session", suggestion, std::move(made).error()));
    }
    slot->session = OrtSessionPtr(raw);

    if (i == 0) {
      if (names == InputNames::FromModel) {
        // A model whose inputs cannot be listed is treated like one without inputs.
        state->input_name = choose_input_name(session_input_names(*slot->session).value_or(std::vector<std::string>{}));
      }
      state->all_outputs = session_output_names(*slot->session).value_or(std::vector<std::string>{});
    }
    state->sessions.push_back(std::move(slot));
  }

  state->model_name = common.model_name.value_or(default_model_name(model_path));
  state->model_path = model_path;
  return OrtInfer(std::move(state));
}

}  // namespace vorn_ocr::core::inference
