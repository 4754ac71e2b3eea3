/*
 * Defines the settings an engine is built from as a tree with `VORNOCRConfig` at its root, and
 * declares the functions that check and print them. A caller starts from three file paths, changes
 * fields directly or through `VORNOCRBuilder`, and hands the tree to engine construction. Each
 * predictor record embeds `CommonBuilderConfig`, whose `validate` covers those shared fields and
 * not the ones the predictor adds. Settings that are a choice between alternatives with their own
 * data wrap a `std::variant` and convert implicitly from any alternative.
 */
#pragma once
// The engine's configuration tree. Records are plain values; an absent optional field means that the
// consuming component's own default applies. `debug_string` renders the debugging form that
// construction logs: record name, then each field by name in declared order, absent values "None",
// present ones "Some(…)", texts and paths quoted, enumerations by variant name.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/format.hpp"
#include "ocr_engine/core/errors.hpp"

namespace vorn_ocr::core {

// Adding an enumerator also means adding a case in `variant_name`, which otherwise answers "Max"
// for it.
enum class LimitType : std::uint8_t { Min = 0, Max = 1, ResizeLong = 2 };

// Held as an optional in `OrtSessionConfig`, so leaving the level unset is distinct from choosing
// `DisableAll`.
enum class OptimizationLevel : std::uint8_t { DisableAll, Level1, Level2, Level3, All };

// Holds exactly one provider together with that provider's options. There is no default
// constructor, so a provider must be named whenever a value is created.
struct ExecutionProvider {
  struct CPU {
    // `std::variant` can be compared only if each alternative can, so even an empty struct needs
    // this; two such values are equal every time.
    friend bool operator==(const CPU&, const CPU&) = default;
  };
  struct CUDA {
    std::optional<std::int32_t> device_id;
    std::optional<std::size_t> gpu_mem_limit;
    std::optional<std::string> arena_extend_strategy;
    std::optional<std::string> cudnn_conv_algo_search;
    std::optional<bool> do_copy_in_default_stream;
    std::optional<bool> cudnn_conv_use_max_workspace;
    friend bool operator==(const CUDA&, const CUDA&) = default;
  };
  struct DirectML {
    std::optional<std::int32_t> device_id;
    friend bool operator==(const DirectML&, const DirectML&) = default;
  };
  struct OpenVINO {
    std::optional<std::string> device_type;
    std::optional<std::size_t> num_threads;
    friend bool operator==(const OpenVINO&, const OpenVINO&) = default;
  };
  struct TensorRT {
    std::optional<std::int32_t> device_id;
    std::optional<std::size_t> max_workspace_size;
    std::optional<std::size_t> max_batch_size;
    std::optional<std::size_t> min_subgraph_size;
    std::optional<bool> fp16_enable;
    friend bool operator==(const TensorRT&, const TensorRT&) = default;
  };
  struct CoreML {
    std::optional<bool> ane_only;
    std::optional<bool> subgraphs;
    friend bool operator==(const CoreML&, const CoreML&) = default;
  };
  struct WebGPU {
    friend bool operator==(const WebGPU&, const WebGPU&) = default;
  };
  using Variant = std::variant<CPU, CUDA, DirectML, OpenVINO, TensorRT, CoreML, WebGPU>;

  // Public, so readers visit it directly; the type held says which provider was chosen.
  Variant value;

  // Lets an alternative stand wherever a provider is expected, as when `ExecutionProvider::CPU{}`
  // is pushed into a vector of providers. The second condition excludes `ExecutionProvider`
  // itself: without it this template could compete with the ordinary copy constructor, being the
  // closer match for a non-const object.
  template <class V>
    requires std::constructible_from<Variant, V&&> && (!std::same_as<std::remove_cvref_t<V>, ExecutionProvider>)
  ExecutionProvider(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit on purpose
  // Values are equal when they hold the same alternative with equal fields, so an empty `CUDA`
  // differs from an empty `DirectML`.
  friend bool operator==(const ExecutionProvider&, const ExecutionProvider&) = default;
};

// ONNX Runtime session options; the inference layer applies them.
struct OrtSessionConfig {
  // `VORNOCRBuilder::cpu_threads` writes this and the next two fields: the planned thread count
  // for detection, 1 for recognition, and for both 1 inter-op thread with parallel execution off.
  std::optional<std::size_t> intra_threads;
  std::optional<std::size_t> inter_threads;
  std::optional<bool> parallel_execution;
  std::optional<OptimizationLevel> optimization_level;
  // An absent list and an empty one are different values: they compare unequal and print as "None"
  // and "Some([])".
  std::optional<std::vector<ExecutionProvider>> execution_providers;
  std::optional<bool> enable_mem_pattern;
  std::optional<bool> enable_cpu_mem_arena;
  std::optional<std::string> memory_arena_extend_strategy;
  std::optional<std::int32_t> log_severity_level;
  std::optional<std::int32_t> log_verbosity_level;
  // Keys and values are both text, so a switch is written as "0" or "1". The map must be created
  // before an entry can be added. The builder uses `insert_or_assign`, so calling it again
  // replaces a value instead of keeping the first.
  std::optional<std::map<std::string, std::string>> session_config_entries;
  friend bool operator==(const OrtSessionConfig&, const OrtSessionConfig&) = default;
};

// The model settings every predictor configuration begins with.
struct CommonBuilderConfig {
  // When present, `validate` requires an existing regular file or a link to one.
  std::optional<std::filesystem::path> model_path;
  // Used in error messages and for model-specific defaults.
  std::optional<std::string> model_name;
  // Validated only; it does not split the images of a model run.
  std::optional<std::size_t> batch_size;
  std::optional<bool> enable_logging;
  // Left absent by the `VORNOCRConfig` constructor; `cpu_threads` creates it on demand and keeps
  // options that are already set.
  std::optional<OrtSessionConfig> ort_session;
  // Zero is refused by `validate`. For recognition, `cpu_threads` sets it to the number of lines
  // to be read at once.
  std::optional<std::size_t> session_pool_size;

  // Batch size, then model path, then pool size; stops at the first failure. Absent fields pass.
  [[nodiscard]] std::expected<void, ConfigValidationError> validate() const;

  friend bool operator==(const CommonBuilderConfig&, const CommonBuilderConfig&) = default;
};

// The root constructor fills the two side limits and the limit type; the thresholds, the unclip
// ratio and the input shape stay absent.
struct TextDetPredictorConfig {
  CommonBuilderConfig common;
  // The builder's setter raises 0 to 1, but a direct assignment is stored as it is, and
  // `CommonBuilderConfig::validate` does not look at it.
  std::optional<std::uint32_t> limit_side_len;
  std::optional<LimitType> limit_type;
  std::optional<float> thresh;
  std::optional<float> box_thresh;
  std::optional<float> unclip_ratio;
  std::optional<std::array<std::uint32_t, 3>> input_shape;
  std::optional<std::uint32_t> max_side_limit;
  // Optionals compare by presence, then by value. Floats are compared exactly, so a NaN threshold
  // makes a record unequal even to its own copy.
  friend bool operator==(const TextDetPredictorConfig&, const TextDetPredictorConfig&) = default;
};

struct TextRecPredictorConfig {
  CommonBuilderConfig common;
  // Channels, height, width.
  std::optional<std::array<std::size_t, 3>> model_input_shape;
  // Holds the dictionary entries themselves, unlike `VORNOCRConfig::character_dict_path`, which
  // names a file. The root constructor sets only the path.
  std::optional<std::vector<std::string>> character_dict;
  std::optional<float> score_thresh;
  friend bool operator==(const TextRecPredictorConfig&, const TextRecPredictorConfig&) = default;
};

// Calling `common.validate()` says nothing about `topk` or `input_shape`; those two are stored
// unchecked.
struct DocOrientationClassifierConfig {
  CommonBuilderConfig common;
  std::optional<std::size_t> topk;
  std::optional<std::array<std::uint32_t, 2>> input_shape;
  friend bool operator==(const DocOrientationClassifierConfig&, const DocOrientationClassifierConfig&) = default;
};

struct TextLineClasPredictorConfig {
  CommonBuilderConfig common;
  std::optional<std::size_t> topk;
  std::optional<std::array<std::uint32_t, 2>> input_shape;
  friend bool operator==(const TextLineClasPredictorConfig&, const TextLineClasPredictorConfig&) = default;
};

struct DoctrRectifierPredictorConfig {
  CommonBuilderConfig common;
  std::optional<std::array<std::size_t, 3>> rec_image_shape;
  friend bool operator==(const DoctrRectifierPredictorConfig&, const DoctrRectifierPredictorConfig&) = default;
};

// Separate from the classifier's model settings: the root keeps this in `orientation_stage` and
// the model in `orientation`, and either can be present without the other.
struct OrientationConfig {
  std::optional<float> confidence_threshold;
  friend bool operator==(const OrientationConfig&, const OrientationConfig&) = default;
};

// The counterpart for text lines, kept in `text_line_orientation_stage` beside the model settings
// in `text_line_orientation`.
struct TextLineOrientationConfig {
  std::optional<float> confidence_threshold;
  friend bool operator==(const TextLineOrientationConfig&, const TextLineOrientationConfig&) = default;
};

// A default bucket has both ratios at 0 and target dimensions of 0 by 0, so each field needs
// filling before the bucket describes a shape.
struct AspectRatioBucket {
  float min_ratio = 0.0f;
  float max_ratio = 0.0f;
  std::array<std::uint32_t, 2> target_dims{};
  std::string name;
  friend bool operator==(const AspectRatioBucket&, const AspectRatioBucket&) = default;
};

// The fields here are plain, so zeros and an empty list are real values and do not mean "use the
// default". To leave bucketing unset, leave the optional in `VORNOCRConfig` empty.
struct AspectRatioBucketingConfig {
  std::vector<AspectRatioBucket> buckets;
  // R, G, B.
  std::array<std::uint8_t, 3> padding_color{};
  bool fallback_to_exact = false;
  std::size_t max_images_per_bucket = 0;
  friend bool operator==(const AspectRatioBucketingConfig&, const AspectRatioBucketingConfig&) = default;
};

// Another variant wrapper, with the same implicit conversion as `ExecutionProvider`, but with a
// default constructor.
struct ShapeCompatibility {
  struct Exact {
    friend bool operator==(const Exact&, const Exact&) = default;
  };
  struct AspectRatio {
    float tolerance = 0.0f;
    friend bool operator==(const AspectRatio&, const AspectRatio&) = default;
  };
  struct MaxDimension {
    std::size_t bucket_size = 0;
    friend bool operator==(const MaxDimension&, const MaxDimension&) = default;
  };
  // The only alternative that owns a list, so copying it copies all its targets.
  struct Custom {
    std::vector<std::array<std::uint32_t, 2>> targets;
    float tolerance = 0.0f;
    friend bool operator==(const Custom&, const Custom&) = default;
  };
  using Variant = std::variant<Exact, AspectRatio, MaxDimension, Custom>;

  Variant value;

  // Selects the first alternative of `Variant`, `Exact`. Reordering that list would silently
  // change the default.
  ShapeCompatibility() = default;
  template <class V>
    requires std::constructible_from<Variant, V&&> && (!std::same_as<std::remove_cvref_t<V>, ShapeCompatibility>)
  ShapeCompatibility(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit on purpose
  friend bool operator==(const ShapeCompatibility&, const ShapeCompatibility&) = default;
};

// Follows the same pattern as `ShapeCompatibility`; assigning a `Center` directly to a field of
// this type works through the converting constructor.
struct PaddingStrategy {
  struct Zero {
    friend bool operator==(const Zero&, const Zero&) = default;
  };
  struct Center {
    // Black, (0, 0, 0), unless set.
    std::array<std::uint8_t, 3> fill_color{};
    friend bool operator==(const Center&, const Center&) = default;
  };
  struct Edge {
    friend bool operator==(const Edge&, const Edge&) = default;
  };
  struct Smart {
    friend bool operator==(const Smart&, const Smart&) = default;
  };
  using Variant = std::variant<Zero, Center, Edge, Smart>;

  Variant value;

  // The default is `Zero`, again because it is listed first.
  PaddingStrategy() = default;
  template <class V>
    requires std::constructible_from<Variant, V&&> && (!std::same_as<std::remove_cvref_t<V>, PaddingStrategy>)
  PaddingStrategy(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit on purpose
  friend bool operator==(const PaddingStrategy&, const PaddingStrategy&) = default;
};

// Kept in the configuration; no stage reads it.
struct DynamicBatchConfig {
  std::size_t max_detection_batch_size = 0;
  std::size_t max_recognition_batch_size = 0;
  std::size_t min_batch_size = 0;
  ShapeCompatibility shape_compatibility;
  PaddingStrategy padding_strategy;
  friend bool operator==(const DynamicBatchConfig&, const DynamicBatchConfig&) = default;
};

// Carries the same three names as `OrtSessionConfig` but is a separate record: `cpu_threads`
// changes the sessions' own options and leaves this one untouched.
struct OnnxThreadingConfig {
  std::optional<std::size_t> intra_threads;
  std::optional<std::size_t> inter_threads;
  std::optional<bool> parallel_execution;
  friend bool operator==(const OnnxThreadingConfig&, const OnnxThreadingConfig&) = default;
};

// Apart from the optional thread counts, each setting has a concrete default, so a fresh policy
// can be used as it is. With `image_threshold` at 1, a single image is not run in parallel and two
// images are.
struct ParallelPolicy {
  // When present, the process-wide thread pool gets this many threads at the first construction.
  std::optional<std::size_t> max_threads;
  // `predict` runs images in parallel when there are more than this many.
  std::size_t image_threshold = 1;
  std::size_t text_box_threshold = 1;
  std::size_t batch_threshold = 10;
  std::size_t utility_threshold = 4;
  std::size_t postprocess_pixel_threshold = 8000;
  OnnxThreadingConfig onnx_threading;
  friend bool operator==(const ParallelPolicy&, const ParallelPolicy&) = default;
};

// Has no default constructor: the two model paths and the dictionary path must be supplied.
// Detection and recognition are always part of the tree, while the other stages are optional.
struct VORNOCRConfig {
  TextDetPredictorConfig detection;
  TextRecPredictorConfig recognition;
  std::optional<DocOrientationClassifierConfig> orientation;
  std::optional<DoctrRectifierPredictorConfig> rectification;
  std::optional<TextLineClasPredictorConfig> text_line_orientation;
  std::optional<OrientationConfig> orientation_stage;
  std::optional<TextLineOrientationConfig> text_line_orientation_stage;
  std::filesystem::path character_dict_path;
  // Setting one of these flags does not create the matching optional record, and filling a record
  // does not set its flag. The constructor leaves the flags false and the records absent.
  bool use_doc_orientation_classify = false;
  bool use_doc_unwarping = false;
  bool use_textline_orientation = false;
  std::optional<AspectRatioBucketingConfig> aspect_ratio_bucketing;
  std::optional<DynamicBatchConfig> dynamic_batching;
  ParallelPolicy parallel_policy;

  // The defaults for the three files; nothing is checked here.
  VORNOCRConfig(std::filesystem::path text_detection_model, std::filesystem::path text_recognition_model,
                std::filesystem::path character_dict);

  // Compares the whole tree. Paths are compared as written, without asking the file system, so a
  // relative and an absolute path to the same file differ.
  friend bool operator==(const VORNOCRConfig&, const VORNOCRConfig&) = default;
};

// The returned view refers to a string literal and stays valid for the whole run.
[[nodiscard]] std::string_view variant_name(LimitType value) noexcept;
[[nodiscard]] std::string_view variant_name(OptimizationLevel value) noexcept;

// Debugging forms.
[[nodiscard]] std::string debug_string(const VORNOCRConfig& config);
// One overload per printable record keeps the formatting rules out of this header; a new record
// needs a declaration here and a definition beside the others.
[[nodiscard]] std::string debug_string(const TextDetPredictorConfig& config);
[[nodiscard]] std::string debug_string(const TextRecPredictorConfig& config);
[[nodiscard]] std::string debug_string(const CommonBuilderConfig& config);
[[nodiscard]] std::string debug_string(const OrtSessionConfig& config);
[[nodiscard]] std::string debug_string(const ParallelPolicy& policy);
[[nodiscard]] std::string debug_string(const DocOrientationClassifierConfig& config);
[[nodiscard]] std::string debug_string(const TextLineClasPredictorConfig& config);
[[nodiscard]] std::string debug_string(const DoctrRectifierPredictorConfig& config);
[[nodiscard]] std::string debug_string(const AspectRatioBucketingConfig& config);
[[nodiscard]] std::string debug_string(const DynamicBatchConfig& config);
[[nodiscard]] std::string debug_string(const ExecutionProvider& provider);

// For "{:?}" placeholders and log fields: the debugging form in either spec.
void append_value(std::string& out, const VORNOCRConfig& config, base::FormatSpec spec);
// Adds to the end of `out` without clearing it.
void append_value(std::string& out, LimitType value, base::FormatSpec spec);

}  // namespace vorn_ocr::core

namespace vorn_ocr {
using core::AspectRatioBucket;
using core::AspectRatioBucketingConfig;
using core::CommonBuilderConfig;
using core::DocOrientationClassifierConfig;
using core::DoctrRectifierPredictorConfig;
using core::DynamicBatchConfig;
using core::ExecutionProvider;
using core::LimitType;
using core::OnnxThreadingConfig;
using core::OptimizationLevel;
using core::OrientationConfig;
using core::OrtSessionConfig;
using core::PaddingStrategy;
using core::ParallelPolicy;
using core::ShapeCompatibility;
using core::TextDetPredictorConfig;
using core::TextLineClasPredictorConfig;
using core::TextLineOrientationConfig;
using core::TextRecPredictorConfig;
using core::VORNOCRConfig;
}  // namespace vorn_ocr
