#include <algorithm>
#include <array>
#include <string_view>

#include "base/expected.hpp"
#include "ocr_engine/core/inference/ort_infer.hpp"
#include "ocr_engine/core/inference/ort_infer_config.hpp"

namespace vorn_ocr::core::inference {
namespace {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (extra >= text.size() - i) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    constexpr std::array<std::uint32_t, 4> kMinimum{0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string default_model_name(const std::filesystem::path& model_path) {
  if (!model_path.has_filename()) return "unknown_model";
  const std::string stem = model_path.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return "unknown_model";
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
  for (std::size_t i = 0; i < pool_size; ++i) {
    OrtSessionOptionsPtr options = TRY(create_session_options());
    if (common.ort_session) options = TRY(apply_session_config(std::move(options), *common.ort_session));

    OrtSession* raw = nullptr;
    if (auto made = from_ort(api, api.CreateSession(env, model_path.c_str(), options.get(), &raw)); !made) {
      return std::unexpected(
          VORNOCRError::model_load(model_path, "failed to create ONNX session", suggestion, std::move(made).error()));
    }
    auto slot = std::make_unique<SessionSlot>();
    slot->session.reset(raw);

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
