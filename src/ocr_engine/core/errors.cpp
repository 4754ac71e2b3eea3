/*
 * Builds the engine's error values and turns them into text. The factories fill one alternative of
 * the error's variant, boxing the cause where there is one, and the result converts implicitly to
 * `VORNOCRError`. Rendering then dispatches on the alternative held: `message()` gives the display
 * text, `source()` exposes the cause, and `debug_string()` prints the fields and recurses into
 * nested causes. The `append_value` overloads choose between display and debug text when a value
 * is formatted. Order matters in one place: the table of variant names follows the declaration
 * order of `Variant`.
 */
#include "ocr_engine/core/errors.hpp"

#include <utility>

#include "base/format.hpp"

namespace vorn_ocr::core {
namespace {

// Merges several lambdas into one visitor by inheriting each call operator. The visitors below
// have no catch-all lambda, so a new variant alternative fails to compile until each of them
// handles it.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// An empty box prints as `None`; a filled one prints the cause's own debug text with no wrapper
// around it.
std::string cause_debug(const ErrorBox& box) { return box ? box->debug_string() : std::string("None"); }

}  // namespace

std::string SimpleError::debug_string() const { return base::format("SimpleError {{ message: {:?} }}", message_); }

// Includes the status code, which `message()` leaves out.
std::string OrtError::debug_string() const {
  return base::format("OrtError {{ code: {}, message: {:?} }}", code_, message_);
}

std::string ImageError::debug_string() const { return base::format("ImageError {{ message: {:?} }}", message_); }

// Only the error code is stored, so its text is looked up in the code's category on each call. The
// category itself is not printed.
std::string IoError::debug_string() const {
  return base::format("IoError {{ code: {}, message: {:?} }}", code_.value(), code_.message());
}

// The views point at string literals, so they stay valid for the whole program. There is no
// `default` label, which lets compilers that check enum switches warn about an unhandled new kind.
std::string_view display_text(ProcessingKind kind) noexcept {
  switch (kind) {
    case ProcessingKind::TensorOperation:
      return "tensor operation";
    case ProcessingKind::Normalization:
      return "normalization";
    case ProcessingKind::Resize:
      return "resize";
    case ProcessingKind::ImageProcessing:
      return "image processing";
    case ProcessingKind::BatchProcessing:
      return "batch processing";
    case ProcessingKind::PostProcessing:
      return "post-processing";
    case ProcessingKind::PipelineExecution:
      return "pipeline execution";
    case ProcessingKind::Generic:
      return "processing";
  }
  // Reached only by a value outside the enumerators, such as `static_cast<ProcessingKind>(9)`; it
  // reads the same as Generic. Without it, such a value would run off the end of the function.
  return "processing";
}

// Gives the enumerator's spelling for debug output, where `display_text` gives the wording used in
// messages. A new kind needs an entry in both.
std::string_view variant_name(ProcessingKind kind) noexcept {
  switch (kind) {
    case ProcessingKind::TensorOperation:
      return "TensorOperation";
    case ProcessingKind::Normalization:
      return "Normalization";
    case ProcessingKind::Resize:
      return "Resize";
    case ProcessingKind::ImageProcessing:
      return "ImageProcessing";
    case ProcessingKind::BatchProcessing:
      return "BatchProcessing";
    case ProcessingKind::PostProcessing:
      return "PostProcessing";
    case ProcessingKind::PipelineExecution:
      return "PipelineExecution";
    case ProcessingKind::Generic:
      return "Generic";
  }
  return "Generic";
}

// `from_validation` copies this text into a `ConfigError`, whose own message adds a prefix. An
// invalid batch size therefore ends up as "configuration: batch size must be greater than 0", and
// the alternative itself is no longer recorded.
std::string ConfigValidationError::message() const {
  return std::visit(Overloaded{
                        [](const InvalidBatchSize&) { return std::string("batch size must be greater than 0"); },
                        [](const ModelPathNotFound& v) { return "model path does not exist: " + v.path.string(); },
                        [](const InvalidConfig& v) { return "invalid configuration: " + v.message; },
                        [](const ValidationFailed& v) { return "validation failed: " + v.message; },
                        [](const ResourceLimitExceeded& v) { return "resource limit exceeded: " + v.message; },
                    },
                    value_);
}

// Names the alternative with its payload in parentheses; `InvalidBatchSize` carries no data, so
// its name stands alone.
std::string ConfigValidationError::debug_string() const {
  return std::visit(
      Overloaded{
          [](const InvalidBatchSize&) { return std::string("InvalidBatchSize"); },
          [](const ModelPathNotFound& v) { return base::format("ModelPathNotFound({:?})", v.path.string()); },
          [](const InvalidConfig& v) { return base::format("InvalidConfig({:?})", v.message); },
          [](const ValidationFailed& v) { return base::format("ValidationFailed({:?})", v.message); },
          [](const ResourceLimitExceeded& v) { return base::format("ResourceLimitExceeded({:?})", v.message); },
      },
      value_);
}

// The cause text stays out of the message: context "crop" with cause "bad stride" displays as
// "image processing failed: crop", and "bad stride" is found through `source()`.
VORNOCRError VORNOCRError::image_processing(std::string context, std::string cause_message) {
  return Processing{ProcessingKind::ImageProcessing, std::move(context),
                    ErrorBox(SimpleError(std::move(cause_message)))};
}

VORNOCRError VORNOCRError::image_processing_from_string(std::string context) {
  return image_processing(std::move(context), "Image processing failed");
}

// The view does not own its characters, so the context is copied into a string the error can keep.
VORNOCRError VORNOCRError::image_processing_from_str(std::string_view context) {
  return image_processing(std::string(context), "Image processing failed");
}

// The braces fill `ModelInference` by position. Model name, operation and context are all strings,
// so swapping two of them still compiles and only shows up in the rendered text.
VORNOCRError VORNOCRError::model_inference(std::string model_name, std::string operation, std::size_t batch_index,
                                           std::vector<std::size_t> input_shape, std::string context, OrtError error) {
  return ModelInference{std::move(model_name),  std::move(operation), batch_index,
                        std::move(input_shape), std::move(context),   ErrorBox(std::move(error))};
}

// Boxes a whole engine error as the cause, so causes can form a chain: `source()` returns the
// inner error, whose own `source()` leads further down. Copying the outer error clones the chain.
VORNOCRError VORNOCRError::model_inference_from_error(std::string model_name, std::string operation,
                                                      std::size_t batch_index, std::vector<std::size_t> input_shape,
                                                      std::string context, VORNOCRError error) {
  return ModelInference{std::move(model_name),  std::move(operation), batch_index,
                        std::move(input_shape), std::move(context),   ErrorBox(std::move(error))};
}

VORNOCRError VORNOCRError::model_load(const std::filesystem::path& model_path, std::string reason,
                                      std::optional<std::string> suggestion, std::optional<OrtError> error) {
  // The separator is part of the stored suffix, so the message can append it unconditionally.
  // Suggestion "check the path" becomes "; suggested fix: check the path", while no suggestion
  // gives an empty string. A suggestion that is present but empty still yields the bare prefix.
  std::string suffix = suggestion ? "; suggested fix: " + *suggestion : std::string();
  return ModelLoad{model_path.string(), std::move(reason), std::move(suffix), std::move(error)};
}

VORNOCRError VORNOCRError::tensor_operation(std::string operation, std::vector<std::size_t> expected_shape,
                                            std::vector<std::size_t> actual_shape, std::string context,
                                            std::string cause_message) {
  return TensorOperation{std::move(operation), std::move(expected_shape), std::move(actual_shape), std::move(context),
                         ErrorBox(SimpleError(std::move(cause_message)))};
}

// Keeps the `ShapeError` as the cause and adds the operation, both shapes and a context.
// Converting a `ShapeError` directly gives a `Tensor` error without these.
VORNOCRError VORNOCRError::tensor_operation_from_shape_error(std::string operation,
                                                             std::vector<std::size_t> expected_shape,
                                                             std::vector<std::size_t> actual_shape, std::string context,
                                                             ShapeError error) {
  return TensorOperation{std::move(operation), std::move(expected_shape), std::move(actual_shape), std::move(context),
                         ErrorBox(std::move(error))};
}

VORNOCRError VORNOCRError::inference(std::string model_name, std::string context, std::string cause_message) {
  return Inference{std::move(model_name), std::move(context), ErrorBox(SimpleError(std::move(cause_message)))};
}

// Unlike `model_inference_from_error`, records no operation, batch index or input shape.
VORNOCRError VORNOCRError::inference_from_error(std::string model_name, std::string context, VORNOCRError error) {
  return Inference{std::move(model_name), std::move(context), ErrorBox(std::move(error))};
}

std::string_view VORNOCRError::variant_name() const noexcept {
  // Indexed by the variant's position, so the names must keep the order of `Variant`: index 7 is
  // `Session`, index 11 is `ModelLoad`.
  static constexpr std::string_view kNames[] = {
      "ImageLoad",      "Processing", "Inference",       "ModelInference", "InvalidInput", "ConfigError",
      "BufferTooSmall", "Session",    "TensorOperation", "Tensor",         "Io",           "ModelLoad"};
  // Catches an added or removed alternative, but only by count; two names in the wrong order would
  // still pass.
  static_assert(std::size(kNames) == std::variant_size_v<Variant>);
  return kNames[value_.index()];
}

// Image load, tensor and I/O errors show just a fixed label here, and their details come from
// `source()`. A `Session` error is the reverse: it shows the runtime's text and reports no cause.
std::string VORNOCRError::message() const {
  return std::visit(
      Overloaded{
          [](const ImageLoad&) { return std::string("image load"); },
          [](const Processing& v) { return base::format("{} failed: {}", display_text(v.kind), v.context); },
          [](const Inference& v) {
            return base::format("inference failed in model '{}': {}", v.model_name, v.context);
          },
          [](const ModelInference& v) {
            return base::format("model '{}' inference failed: {} on batch[{}] with input shape {}", v.model_name,
                                v.operation, v.batch_index, shape_text(v.input_shape));
          },
          [](const InvalidInput& v) { return "invalid input: " + v.message; },
          [](const ConfigError& v) { return "configuration: " + v.message; },
          [](const BufferTooSmall& v) {
            // With 12 expected and 8 actual: "buffer too small: expected at least 12 bytes, got 8
            // bytes".
            return base::format("buffer too small: expected at least {} bytes, got {} bytes", v.expected, v.actual);
          },
          [](const Session& v) { return v.error.message(); },
          [](const TensorOperation& v) {
            return base::format("tensor operation '{}' failed: expected shape {}, got {} in {}", v.operation,
                                shape_text(v.expected_shape), shape_text(v.actual_shape), v.context);
          },
          [](const Tensor&) { return std::string("tensor operation"); },
          [](const Io&) { return std::string("io"); },
          [](const ModelLoad& v) {
            return base::format("model load failed for '{}': {}{}", v.model_path, v.reason, v.suggestion);
          },
      },
      value_);
}

// The pointer refers to storage owned by this error, so it must not be used after the error is
// destroyed or assigned to. An empty box or an absent `ModelLoad` source gives nullptr.
const Error* VORNOCRError::source() const noexcept {
  // `std::visit` needs the same return type from each lambda. The explicit `const Error*` unifies
  // pointers to different error classes with plain nullptr.
  return std::visit(Overloaded{
                        [](const ImageLoad& v) -> const Error* { return &v.error; },
                        [](const Processing& v) -> const Error* { return v.source.get(); },
                        [](const Inference& v) -> const Error* { return v.source.get(); },
                        [](const ModelInference& v) -> const Error* { return v.source.get(); },
                        [](const InvalidInput&) -> const Error* { return nullptr; },
                        [](const ConfigError&) -> const Error* { return nullptr; },
                        [](const BufferTooSmall&) -> const Error* { return nullptr; },
                        [](const Session&) -> const Error* { return nullptr; },
                        [](const TensorOperation& v) -> const Error* { return v.source.get(); },
                        [](const Tensor& v) -> const Error* { return &v.error; },
                        [](const Io& v) -> const Error* { return &v.error; },
                        [](const ModelLoad& v) -> const Error* { return v.source ? &*v.source : nullptr; },
                    },
                    value_);
}

std::string VORNOCRError::debug_string() const {
  return std::visit(
      Overloaded{
          [](const ImageLoad& v) { return "ImageLoad(" + v.error.debug_string() + ")"; },
          [](const Processing& v) {
            // Needs the `core::` qualifier because the member `variant_name()` hides the free
            // function of that name inside this class.
            return base::format("Processing {{ kind: {}, context: {:?}, source: {} }}", core::variant_name(v.kind),
                                v.context, cause_debug(v.source));
          },
          [](const Inference& v) {
            return base::format("Inference {{ model_name: {:?}, context: {:?}, source: {} }}", v.model_name, v.context,
                                cause_debug(v.source));
          },
          [](const ModelInference& v) {
            // Prints the context too, which the display message of this variant omits.
            return base::format(
                "ModelInference {{ model_name: {:?}, operation: {:?}, batch_index: {}, input_shape: {}, "
                "context: {:?}, source: {} }}",
                v.model_name, v.operation, v.batch_index, shape_text(v.input_shape), v.context, cause_debug(v.source));
          },
          [](const InvalidInput& v) { return base::format("InvalidInput {{ message: {:?} }}", v.message); },
          [](const ConfigError& v) { return base::format("ConfigError {{ message: {:?} }}", v.message); },
          [](const BufferTooSmall& v) {
            return base::format("BufferTooSmall {{ expected: {}, actual: {} }}", v.expected, v.actual);
          },
          [](const Session& v) { return "Session(" + v.error.debug_string() + ")"; },
          [](const TensorOperation& v) {
            return base::format(
                "TensorOperation {{ operation: {:?}, expected_shape: {}, actual_shape: {}, context: {:?}, "
                "source: {} }}",
                v.operation, shape_text(v.expected_shape), shape_text(v.actual_shape), v.context,
                cause_debug(v.source));
          },
          [](const Tensor& v) { return "Tensor(" + v.error.debug_string() + ")"; },
          [](const Io& v) { return "Io(" + v.error.debug_string() + ")"; },
          [](const ModelLoad& v) {
            // This cause is an optional `OrtError`, not a box, so `cause_debug` does not apply,
            // and a present cause is wrapped in `Some(...)`. The suggestion appears with its
            // stored "; suggested fix: " prefix.
            return base::format("ModelLoad {{ model_path: {:?}, reason: {:?}, suggestion: {:?}, source: {} }}",
                                v.model_path, v.reason, v.suggestion,
                                v.source ? "Some(" + v.source->debug_string() + ")" : std::string("None"));
          },
      },
      value_);
}

// Appends to `out`, keeping what it already holds. Any spec kind other than Debug gets the display
// message.
void append_value(std::string& out, const VORNOCRError& error, base::FormatSpec spec) {
  out += spec.kind == base::FormatSpec::Kind::Debug ? error.debug_string() : error.message();
}

// For `ImageProcessing`, a Debug spec appends "ImageProcessing" and any other appends "image
// processing".
void append_value(std::string& out, ProcessingKind kind, base::FormatSpec spec) {
  out += spec.kind == base::FormatSpec::Kind::Debug ? variant_name(kind) : display_text(kind);
}

}  // namespace vorn_ocr::core
