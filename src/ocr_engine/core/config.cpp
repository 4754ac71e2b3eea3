/*
 * Builds the engine's default configuration, checks the settings that the predictors share, and
 * turns configuration records into one line of debugging text. Text flows from `debug_string` or
 * `append_value` into an overload of `put`, which opens a `Record` and calls `put` again for each
 * field, down to numbers and strings. The whole walk appends to a single string passed by
 * reference, so the order of calls is the order of the output. Construction and checking are
 * separate: the constructor stores paths without looking at the disk, and `validate` has to be
 * called by whoever uses the settings.
 */
#include "ocr_engine/core/config.hpp"

#include <system_error>
#include <utility>

namespace vorn_ocr::core {

// The paths are taken by value and moved into place. `detection` and `recognition` are already
// default-constructed when the body runs, so a field not assigned here, such as `thresh` or
// `ort_session`, stays absent. The dictionary is kept as a path only; `recognition.character_dict`
// is not filled.
VORNOCRConfig::VORNOCRConfig(std::filesystem::path text_detection_model, std::filesystem::path text_recognition_model,
                             std::filesystem::path character_dict)
    : character_dict_path(std::move(character_dict)) {
  detection.common.model_path = std::move(text_detection_model);
  detection.common.batch_size = 1;
  detection.common.enable_logging = true;
  // One session each for detection and recognition to start with. `VORNOCRBuilder::cpu_threads`
  // later replaces the recogniser's count and leaves this one alone.
  detection.common.session_pool_size = 1;
  // These three limits are the values that the builder's `text_det_...` setters overwrite; without
  // those calls they reach the engine as set here.
  detection.limit_side_len = 736;
  detection.limit_type = LimitType::Max;
  detection.max_side_limit = 4000;

  recognition.common.model_path = std::move(text_recognition_model);
  recognition.common.model_name = "crnn";
  recognition.common.batch_size = 1;
  recognition.common.enable_logging = true;
  recognition.common.session_pool_size = 1;
  // The order matters: 3 channels, then height 48, then width 320.
  recognition.model_input_shape = std::array<std::size_t, 3>{3, 48, 320};
}

// Each failure returns at once, so a caller learns of one problem per call. The path check queries
// the file system every time and does not open the file, so a pass describes only the file's
// presence and kind at that moment.
std::expected<void, ConfigValidationError> CommonBuilderConfig::validate() const {
  // The limit is inclusive: 1000 passes, while 1001 yields "Batch size 1001 exceeds maximum
  // allowed batch size 1000".
  constexpr std::size_t kMaxBatchSize = 1000;
  if (batch_size) {
    if (*batch_size == 0) return std::unexpected(ConfigValidationError::InvalidBatchSize{});
    if (*batch_size > kMaxBatchSize) {
      return std::unexpected(ConfigValidationError::ResourceLimitExceeded{
          base::format("Batch size {} exceeds maximum allowed batch size {}", *batch_size, kMaxBatchSize)});
    }
  }
  if (model_path) {
    // The overload taking an error code keeps `status` from throwing on a file system error, so
    // such failures come back through the return value like the others.
    std::error_code ec;
    const auto status = std::filesystem::status(*model_path, ec);
    // Both tests lead to the same error: a path that cannot be queried, for instance because a
    // parent folder denies access, is reported as not found too.
    if (ec || !std::filesystem::exists(status)) {
      return std::unexpected(ConfigValidationError::ModelPathNotFound{*model_path});
    }
    // Reuses the status already fetched instead of asking the disk again. `status` follows
    // symbolic links, so a link to a regular file passes and a directory is refused here.
    if (!std::filesystem::is_regular_file(status)) {
      return std::unexpected(
          ConfigValidationError::InvalidConfig{base::format("Model path is not a file: {}", model_path->string())});
    }
  }
  // The presence test must come first, since dereferencing an empty optional is undefined
  // behaviour.
  if (session_pool_size && *session_pool_size == 0) {
    return std::unexpected(ConfigValidationError::InvalidConfig{"session_pool_size must be >= 1"});
  }
  // For `std::expected<void, ...>` the empty braces are the success value, not an error.
  return {};
}

// The switch has no default label, which lets a compiler warn when a new enumerator has no case
// here.
std::string_view variant_name(LimitType value) noexcept {
  switch (value) {
    case LimitType::Min:
      return "Min";
    case LimitType::Max:
      return "Max";
    case LimitType::ResizeLong:
      return "ResizeLong";
  }
  // Reached only for a value outside the enumerators, for instance one made by a cast from 7.
  // Without it the function would run off its end, which is undefined behaviour.
  return "Max";
}

std::string_view variant_name(OptimizationLevel value) noexcept {
  switch (value) {
    case OptimizationLevel::DisableAll:
      return "DisableAll";
    case OptimizationLevel::Level1:
      return "Level1";
    case OptimizationLevel::Level2:
      return "Level2";
    case OptimizationLevel::Level3:
      return "Level3";
    case OptimizationLevel::All:
      return "All";
  }
  // As above, this answers only for values that name no enumerator; `All` itself returns inside
  // the switch.
  return "All";
}

namespace {

// Writes the debugging form of one value. All overloads are declared before any is defined so that
// nested records and containers find each other.
void put(std::string& out, bool v);
void put(std::string& out, float v);
void put(std::string& out, std::int32_t v);
void put(std::string& out, std::uint8_t v);
void put(std::string& out, std::uint32_t v);
void put(std::string& out, std::size_t v);
// Pass a real `std::string` here. A bare string literal would pick the `bool` overload, because
// pointer to bool is a built-in conversion and is preferred over building a string, and the text
// would come out as "true".
void put(std::string& out, const std::string& v);
void put(std::string& out, const std::filesystem::path& v);
void put(std::string& out, LimitType v);
void put(std::string& out, OptimizationLevel v);
void put(std::string& out, const ExecutionProvider& v);
void put(std::string& out, const OrtSessionConfig& v);
void put(std::string& out, const CommonBuilderConfig& v);
void put(std::string& out, const TextDetPredictorConfig& v);
void put(std::string& out, const TextRecPredictorConfig& v);
void put(std::string& out, const DocOrientationClassifierConfig& v);
void put(std::string& out, const TextLineClasPredictorConfig& v);
void put(std::string& out, const DoctrRectifierPredictorConfig& v);
void put(std::string& out, const OrientationConfig& v);
void put(std::string& out, const TextLineOrientationConfig& v);
void put(std::string& out, const AspectRatioBucket& v);
void put(std::string& out, const AspectRatioBucketingConfig& v);
void put(std::string& out, const ShapeCompatibility& v);
void put(std::string& out, const PaddingStrategy& v);
void put(std::string& out, const DynamicBatchConfig& v);
void put(std::string& out, const OnnxThreadingConfig& v);
void put(std::string& out, const ParallelPolicy& v);
void put(std::string& out, const VORNOCRConfig& v);
// The container templates are declared here as well, because they nest in each other:
// `execution_providers` is an optional holding a vector of variants, and each layer calls `put`
// for the next.
template <class T>
void put(std::string& out, const std::optional<T>& v);
template <class T>
void put(std::string& out, const std::vector<T>& v);
template <class T, std::size_t N>
void put(std::string& out, const std::array<T, N>& v);
void put(std::string& out, const std::map<std::string, std::string>& v);

// "Name { a: 1, b: None }".
class Record {
 public:
  // Keeps a reference to the caller's string, which must outlive the record. No space follows the
  // brace yet: the first field adds it, so a record without fields would read "Name {}".
  Record(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " {";
  }
  // The closing brace is written on destruction. The `put` functions use an unnamed temporary,
  // which dies at the end of the full expression, hence after the last chained field. A named
  // `Record` would hold the brace back until its scope ended, and anything appended in between
  // would land inside the braces.
  ~Record() { out_ += first_ ? "}" : " }"; }
  // A copy would have its own destructor and write a second closing brace.
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  template <class T>
  Record& field(std::string_view name, const T& value) {
    // The separator goes before a field, so none is left over at the end. For an
    // `OrientationConfig` without a threshold the pieces are "OrientationConfig {", "
    // confidence_threshold: None" and " }".
    out_ += first_ ? " " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    // Overloads in this unnamed namespace are visible here only if declared above this point, as
    // argument-dependent lookup does not search it. A new field type therefore needs its
    // declaration in the list above, not just a definition further down.
    put(out_, value);
    return *this;
  }

 private:
  std::string& out_;
  // True until the first field is written; it selects both the separator and the form of the
  // closing brace.
  bool first_ = true;
};

void put(std::string& out, bool v) { out += v ? "true" : "false"; }
void put(std::string& out, float v) { out += base::format_float_debug(v); }
void put(std::string& out, std::int32_t v) { out += std::to_string(v); }
// `std::to_string` promotes the byte to `int`, so a colour channel of 255 prints as "255" and not
// as a character.
void put(std::string& out, std::uint8_t v) { out += std::to_string(v); }
void put(std::string& out, std::uint32_t v) { out += std::to_string(v); }
void put(std::string& out, std::size_t v) { out += std::to_string(v); }
void put(std::string& out, const std::string& v) { out += base::format_quoted(v); }
void put(std::string& out, const std::filesystem::path& v) { out += base::format_quoted(v.string()); }
void put(std::string& out, LimitType v) { out += variant_name(v); }
void put(std::string& out, OptimizationLevel v) { out += variant_name(v); }

// Wraps whatever the inner overload writes, so absent and present stay distinct even for text: an
// absent name gives None, the name None gives Some("None").
template <class T>
void put(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  put(out, *v);
  out += ')';
}

// Writes each element with no cap on length; a long `character_dict` appears in full. An empty
// vector gives "[]".
template <class T>
void put(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i != 0) out += ", ";
    put(out, v[i]);
  }
  out += ']';
}

// Tuples: "(3, 48, 320)".
template <class T, std::size_t N>
void put(std::string& out, const std::array<T, N>& v) {
  out += '(';
  for (std::size_t i = 0; i < N; ++i) {
    if (i != 0) out += ", ";
    put(out, v[i]);
  }
  out += ')';
}

// `std::map` iterates in key order, so equal maps give equal text whatever the order of insertion.
// The detection entries set by `cpu_threads` read {"session.intra_op.allow_spinning": "0",
// "session.use_env_allocators": "1"}.
void put(std::string& out, const std::map<std::string, std::string>& v) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : v) {
    if (!first) out += ", ";
    first = false;
    put(out, key);
    out += ": ";
    put(out, value);
  }
  out += '}';
}

// Merges several lambdas into one callable by inheriting from them and exposing each call
// operator. `std::visit` must compile for every alternative, so adding one to a variant without a
// lambda for it stops the build instead of printing nothing.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// Only the alternative's own name is printed, without "ExecutionProvider" around it. Alternatives
// that carry no data are bare words, so a list may read "[DirectML { device_id: Some(0) }, CPU]".
void put(std::string& out, const ExecutionProvider& v) {
  std::visit(Overloaded{
                 [&](const ExecutionProvider::CPU&) { out += "CPU"; },
                 [&](const ExecutionProvider::CUDA& p) {
                   Record(out, "CUDA")
                       .field("device_id", p.device_id)
                       .field("gpu_mem_limit", p.gpu_mem_limit)
                       .field("arena_extend_strategy", p.arena_extend_strategy)
                       .field("cudnn_conv_algo_search", p.cudnn_conv_algo_search)
                       .field("do_copy_in_default_stream", p.do_copy_in_default_stream)
                       .field("cudnn_conv_use_max_workspace", p.cudnn_conv_use_max_workspace);
                 },
                 [&](const ExecutionProvider::DirectML& p) { Record(out, "DirectML").field("device_id", p.device_id); },
                 [&](const ExecutionProvider::OpenVINO& p) {
                   Record(out, "OpenVINO").field("device_type", p.device_type).field("num_threads", p.num_threads);
                 },
                 [&](const ExecutionProvider::TensorRT& p) {
                   Record(out, "TensorRT")
                       .field("device_id", p.device_id)
                       .field("max_workspace_size", p.max_workspace_size)
                       .field("max_batch_size", p.max_batch_size)
                       .field("min_subgraph_size", p.min_subgraph_size)
                       .field("fp16_enable", p.fp16_enable);
                 },
                 [&](const ExecutionProvider::CoreML& p) {
                   Record(out, "CoreML").field("ane_only", p.ane_only).field("subgraphs", p.subgraphs);
                 },
                 [&](const ExecutionProvider::WebGPU&) { out += "WebGPU"; },
             },
             v.value);
}

// Field names and their order are written by hand in this and the following overloads. A member
// added to a struct is picked up by its defaulted comparison at once, but shows up in the text
// only after a line is added here.
void put(std::string& out, const OrtSessionConfig& v) {
  Record(out, "OrtSessionConfig")
      .field("intra_threads", v.intra_threads)
      .field("inter_threads", v.inter_threads)
      .field("parallel_execution", v.parallel_execution)
      .field("optimization_level", v.optimization_level)
      .field("execution_providers", v.execution_providers)
      .field("enable_mem_pattern", v.enable_mem_pattern)
      .field("enable_cpu_mem_arena", v.enable_cpu_mem_arena)
      .field("memory_arena_extend_strategy", v.memory_arena_extend_strategy)
      .field("log_severity_level", v.log_severity_level)
      .field("log_verbosity_level", v.log_verbosity_level)
      .field("session_config_entries", v.session_config_entries);
}

// Every predictor record prints this one nested under `common`, so its braces appear inside
// theirs.
void put(std::string& out, const CommonBuilderConfig& v) {
  Record(out, "CommonBuilderConfig")
      .field("model_path", v.model_path)
      .field("model_name", v.model_name)
      .field("batch_size", v.batch_size)
      .field("enable_logging", v.enable_logging)
      .field("ort_session", v.ort_session)
      .field("session_pool_size", v.session_pool_size);
}

// With the constructor's defaults the middle part reads "limit_side_len: Some(736), limit_type:
// Some(Max), thresh: None".
void put(std::string& out, const TextDetPredictorConfig& v) {
  Record(out, "TextDetPredictorConfig")
      .field("common", v.common)
      .field("limit_side_len", v.limit_side_len)
      .field("limit_type", v.limit_type)
      .field("thresh", v.thresh)
      .field("box_thresh", v.box_thresh)
      .field("unclip_ratio", v.unclip_ratio)
      .field("input_shape", v.input_shape)
      .field("max_side_limit", v.max_side_limit);
}

// The default shape prints as "Some((3, 48, 320))": the outer parentheses come from the optional,
// the inner ones from the array.
void put(std::string& out, const TextRecPredictorConfig& v) {
  Record(out, "TextRecPredictorConfig")
      .field("common", v.common)
      .field("model_input_shape", v.model_input_shape)
      .field("character_dict", v.character_dict)
      .field("score_thresh", v.score_thresh);
}

void put(std::string& out, const DocOrientationClassifierConfig& v) {
  Record(out, "DocOrientationClassifierConfig")
      .field("common", v.common)
      .field("topk", v.topk)
      .field("input_shape", v.input_shape);
}

// Has the same fields as the document orientation record, so the record name is what tells the two
// apart in a log.
void put(std::string& out, const TextLineClasPredictorConfig& v) {
  Record(out, "TextLineClasPredictorConfig")
      .field("common", v.common)
      .field("topk", v.topk)
      .field("input_shape", v.input_shape);
}

void put(std::string& out, const DoctrRectifierPredictorConfig& v) {
  Record(out, "DoctrRectifierPredictorConfig").field("common", v.common).field("rec_image_shape", v.rec_image_shape);
}

void put(std::string& out, const OrientationConfig& v) {
  Record(out, "OrientationConfig").field("confidence_threshold", v.confidence_threshold);
}

void put(std::string& out, const TextLineOrientationConfig& v) {
  Record(out, "TextLineOrientationConfig").field("confidence_threshold", v.confidence_threshold);
}

// These fields are not optional, so they appear without "Some(...)"; target dimensions of 48 and
// 320 print as "(48, 320)".
void put(std::string& out, const AspectRatioBucket& v) {
  Record(out, "AspectRatioBucket")
      .field("min_ratio", v.min_ratio)
      .field("max_ratio", v.max_ratio)
      .field("target_dims", v.target_dims)
      .field("name", v.name);
}

void put(std::string& out, const AspectRatioBucketingConfig& v) {
  Record(out, "AspectRatioBucketingConfig")
      .field("buckets", v.buckets)
      .field("padding_color", v.padding_color)
      .field("fallback_to_exact", v.fallback_to_exact)
      .field("max_images_per_bucket", v.max_images_per_bucket);
}

// The same scheme as for execution providers. A `Custom` value with one target of 32 and 100
// begins "Custom { targets: [(32, 100)], tolerance: ".
void put(std::string& out, const ShapeCompatibility& v) {
  std::visit(
      Overloaded{
          [&](const ShapeCompatibility::Exact&) { out += "Exact"; },
          [&](const ShapeCompatibility::AspectRatio& s) { Record(out, "AspectRatio").field("tolerance", s.tolerance); },
          [&](const ShapeCompatibility::MaxDimension& s) {
            Record(out, "MaxDimension").field("bucket_size", s.bucket_size);
          },
          [&](const ShapeCompatibility::Custom& s) {
            Record(out, "Custom").field("targets", s.targets).field("tolerance", s.tolerance);
          },
      },
      v.value);
}

// `Center` is the only alternative with data and so the only one needing a `Record`: a fill of 10,
// 20, 30 gives "Center { fill_color: (10, 20, 30) }".
void put(std::string& out, const PaddingStrategy& v) {
  std::visit(Overloaded{
                 [&](const PaddingStrategy::Zero&) { out += "Zero"; },
                 [&](const PaddingStrategy::Center& s) { Record(out, "Center").field("fill_color", s.fill_color); },
                 [&](const PaddingStrategy::Edge&) { out += "Edge"; },
                 [&](const PaddingStrategy::Smart&) { out += "Smart"; },
             },
             v.value);
}

// A default-constructed value ends in "shape_compatibility: Exact, padding_strategy: Zero }", from
// the first alternative of each variant.
void put(std::string& out, const DynamicBatchConfig& v) {
  Record(out, "DynamicBatchConfig")
      .field("max_detection_batch_size", v.max_detection_batch_size)
      .field("max_recognition_batch_size", v.max_recognition_batch_size)
      .field("min_batch_size", v.min_batch_size)
      .field("shape_compatibility", v.shape_compatibility)
      .field("padding_strategy", v.padding_strategy);
}

void put(std::string& out, const OnnxThreadingConfig& v) {
  Record(out, "OnnxThreadingConfig")
      .field("intra_threads", v.intra_threads)
      .field("inter_threads", v.inter_threads)
      .field("parallel_execution", v.parallel_execution);
}

// `onnx_threading` is a plain member, so its record is printed even when all three of its fields
// are None.
void put(std::string& out, const ParallelPolicy& v) {
  Record(out, "ParallelPolicy")
      .field("max_threads", v.max_threads)
      .field("image_threshold", v.image_threshold)
      .field("text_box_threshold", v.text_box_threshold)
      .field("batch_threshold", v.batch_threshold)
      .field("utility_threshold", v.utility_threshold)
      .field("postprocess_pixel_threshold", v.postprocess_pixel_threshold)
      .field("onnx_threading", v.onnx_threading);
}

// The root of the walk. Detection and recognition are expanded every time, whereas an optional
// stage that was not configured shrinks to "None".
void put(std::string& out, const VORNOCRConfig& v) {
  Record(out, "VORNOCRConfig")
      .field("detection", v.detection)
      .field("recognition", v.recognition)
      .field("orientation", v.orientation)
      .field("rectification", v.rectification)
      .field("text_line_orientation", v.text_line_orientation)
      .field("orientation_stage", v.orientation_stage)
      .field("text_line_orientation_stage", v.text_line_orientation_stage)
      .field("character_dict_path", v.character_dict_path)
      .field("use_doc_orientation_classify", v.use_doc_orientation_classify)
      .field("use_doc_unwarping", v.use_doc_unwarping)
      .field("use_textline_orientation", v.use_textline_orientation)
      .field("aspect_ratio_bucketing", v.aspect_ratio_bucketing)
      .field("dynamic_batching", v.dynamic_batching)
      .field("parallel_policy", v.parallel_policy);
}

// Starts from an empty string, so the public functions return the record's text and nothing else.
// `put` is chosen by the static type of `value`.
template <class T>
std::string render(const T& value) {
  std::string out;
  put(out, value);
  return out;
}

}  // namespace

// `put` and `render` cannot be reached from other translation units, so each type that needs
// printing elsewhere has its own overload here, matched by a declaration in the header.
std::string debug_string(const VORNOCRConfig& config) { return render(config); }
std::string debug_string(const TextDetPredictorConfig& config) { return render(config); }
std::string debug_string(const TextRecPredictorConfig& config) { return render(config); }
std::string debug_string(const CommonBuilderConfig& config) { return render(config); }
std::string debug_string(const OrtSessionConfig& config) { return render(config); }
std::string debug_string(const ParallelPolicy& policy) { return render(policy); }
std::string debug_string(const DocOrientationClassifierConfig& config) { return render(config); }
std::string debug_string(const TextLineClasPredictorConfig& config) { return render(config); }
std::string debug_string(const DoctrRectifierPredictorConfig& config) { return render(config); }
std::string debug_string(const AspectRatioBucketingConfig& config) { return render(config); }
std::string debug_string(const DynamicBatchConfig& config) { return render(config); }
std::string debug_string(const ExecutionProvider& provider) { return render(provider); }

// Appends directly to the caller's string and leaves what is already there, which avoids the
// temporary that `debug_string` would make.
void append_value(std::string& out, const VORNOCRConfig& config, base::FormatSpec) { put(out, config); }
// Writes the bare variant name, such as Max, without quotes or the type's name.
void append_value(std::string& out, LimitType value, base::FormatSpec) { out += variant_name(value); }

}  // namespace vorn_ocr::core
