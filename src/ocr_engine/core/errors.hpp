#pragma once
// The engine's error type. Every fallible engine operation returns its result or one `VORNOCRError`.
// An error renders one fixed message text; its cause is reachable through `source()` and never part
// of the message. Errors are values: copying one copies its cause.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/format.hpp"
#include "ocr_engine/core/error_base.hpp"
#include "ocr_engine/core/ndarray.hpp"

namespace vorn_ocr::core {

// An error that is nothing but a message text.
class SimpleError final : public Error {
 public:
  explicit SimpleError(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] std::string message() const override { return message_; }
  [[nodiscard]] std::string debug_string() const override;
  [[nodiscard]] std::unique_ptr<Error> clone() const override { return std::make_unique<SimpleError>(*this); }
  friend bool operator==(const SimpleError&, const SimpleError&) = default;

 private:
  std::string message_;
};

// An ONNX Runtime error: its status code and message, unchanged.
class OrtError final : public Error {
 public:
  OrtError(int code, std::string message) : code_(code), message_(std::move(message)) {}
  // For failures raised on our side of the runtime boundary (ORT_FAIL).
  explicit OrtError(std::string message) : OrtError(1, std::move(message)) {}

  [[nodiscard]] int code() const noexcept { return code_; }
  [[nodiscard]] std::string message() const override { return message_; }
  [[nodiscard]] std::string debug_string() const override;
  [[nodiscard]] std::unique_ptr<Error> clone() const override { return std::make_unique<OrtError>(*this); }
  friend bool operator==(const OrtError&, const OrtError&) = default;

 private:
  int code_;
  std::string message_;
};

// An image file that could not be opened or decoded.
class ImageError final : public Error {
 public:
  explicit ImageError(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] std::string message() const override { return message_; }
  [[nodiscard]] std::string debug_string() const override;
  [[nodiscard]] std::unique_ptr<Error> clone() const override { return std::make_unique<ImageError>(*this); }
  friend bool operator==(const ImageError&, const ImageError&) = default;

 private:
  std::string message_;
};

// An operating-system input/output error.
class IoError final : public Error {
 public:
  explicit IoError(std::error_code code) : code_(code) {}
  [[nodiscard]] std::error_code code() const noexcept { return code_; }
  [[nodiscard]] std::string message() const override { return code_.message(); }
  [[nodiscard]] std::string debug_string() const override;
  [[nodiscard]] std::unique_ptr<Error> clone() const override { return std::make_unique<IoError>(*this); }
  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  std::error_code code_;
};

enum class ProcessingKind : std::uint8_t {
  TensorOperation = 0,
  Normalization = 1,
  Resize = 2,
  ImageProcessing = 3,
  BatchProcessing = 4,
  PostProcessing = 5,
  PipelineExecution = 6,
  Generic = 7,
};

// "tensor operation", "normalization", ..., "processing" (Generic).
[[nodiscard]] std::string_view display_text(ProcessingKind kind) noexcept;
// The variant name ("ImageProcessing").
[[nodiscard]] std::string_view variant_name(ProcessingKind kind) noexcept;

// Result of configuration validation; predictor builders turn it into `VORNOCRError::ConfigError`.
class ConfigValidationError final : public Error {
 public:
  struct InvalidBatchSize {
    friend bool operator==(const InvalidBatchSize&, const InvalidBatchSize&) = default;
  };
  struct ModelPathNotFound {
    std::filesystem::path path;
    friend bool operator==(const ModelPathNotFound&, const ModelPathNotFound&) = default;
  };
  struct InvalidConfig {
    std::string message;
    friend bool operator==(const InvalidConfig&, const InvalidConfig&) = default;
  };
  struct ValidationFailed {
    std::string message;
    friend bool operator==(const ValidationFailed&, const ValidationFailed&) = default;
  };
  struct ResourceLimitExceeded {
    std::string message;
    friend bool operator==(const ResourceLimitExceeded&, const ResourceLimitExceeded&) = default;
  };
  using Variant = std::variant<InvalidBatchSize, ModelPathNotFound, InvalidConfig, ValidationFailed,
                               ResourceLimitExceeded>;

  template <class V>
    requires std::constructible_from<Variant, V&&> && (!std::same_as<std::remove_cvref_t<V>, ConfigValidationError>)
  ConfigValidationError(V&& value) : value_(std::forward<V>(value)) {}  // NOLINT: implicit on purpose

  [[nodiscard]] const Variant& value() const noexcept { return value_; }
  template <class V>
  [[nodiscard]] const V* get_if() const noexcept {
    return std::get_if<V>(&value_);
  }

  [[nodiscard]] std::string message() const override;
  [[nodiscard]] std::string debug_string() const override;
  [[nodiscard]] std::unique_ptr<Error> clone() const override {
    return std::make_unique<ConfigValidationError>(*this);
  }
  friend bool operator==(const ConfigValidationError&, const ConfigValidationError&) = default;

 private:
  Variant value_;
};

class VORNOCRError final : public Error {
 public:
  // The image library's error (decoding or file opening failed).
  struct ImageLoad {
    ImageError error;
  };
  struct Processing {
    ProcessingKind kind = ProcessingKind::Generic;
    std::string context;
    ErrorBox source;
  };
  struct Inference {
    std::string model_name;
    std::string context;
    ErrorBox source;
  };
  struct ModelInference {
    std::string model_name;
    // The step of the inference call that failed ("forward_pass").
    std::string operation;
    std::size_t batch_index = 0;
    std::vector<std::size_t> input_shape;
    // Not part of the message.
    std::string context;
    ErrorBox source;
  };
  struct InvalidInput {
    std::string message;
  };
  struct ConfigError {
    std::string message;
  };
  struct BufferTooSmall {
    std::size_t expected = 0;
    std::size_t actual = 0;
  };
  // The message is the runtime's own text; there is no cause.
  struct Session {
    OrtError error;
  };
  struct TensorOperation {
    std::string operation;
    std::vector<std::size_t> expected_shape;
    std::vector<std::size_t> actual_shape;
    std::string context;
    ErrorBox source;
  };
  struct Tensor {
    ShapeError error;
  };
  struct Io {
    IoError error;
  };
  struct ModelLoad {
    // The model's path as display text.
    std::string model_path;
    std::string reason;
    // Empty, or a complete suffix beginning "; suggested fix: ".
    std::string suggestion;
    std::optional<OrtError> source;
  };

  // The variant index is the declared order of the variants.
  using Variant = std::variant<ImageLoad, Processing, Inference, ModelInference, InvalidInput, ConfigError,
                               BufferTooSmall, Session, TensorOperation, Tensor, Io, ModelLoad>;

  template <class V>
    requires std::constructible_from<Variant, V&&> && (!std::same_as<std::remove_cvref_t<V>, VORNOCRError>)
  VORNOCRError(V&& value) : value_(std::forward<V>(value)) {}  // NOLINT: implicit on purpose

  // Conversions that wrap a foreign error unchanged.
  VORNOCRError(OrtError error) : value_(Session{std::move(error)}) {}        // NOLINT
  VORNOCRError(ShapeError error) : value_(Tensor{std::move(error)}) {}       // NOLINT
  VORNOCRError(IoError error) : value_(Io{std::move(error)}) {}              // NOLINT
  VORNOCRError(std::error_code code) : value_(Io{IoError(code)}) {}          // NOLINT
  VORNOCRError(ImageError error) : value_(ImageLoad{std::move(error)}) {}    // NOLINT

  // `Processing` of kind ImageProcessing with a SimpleError cause holding `cause_message`.
  [[nodiscard]] static VORNOCRError image_processing(std::string context, std::string cause_message);
  // `image_processing` with the cause message "Image processing failed".
  [[nodiscard]] static VORNOCRError image_processing_from_string(std::string context);
  [[nodiscard]] static VORNOCRError image_processing_from_str(std::string_view context);
  [[nodiscard]] static VORNOCRError model_inference(std::string model_name, std::string operation,
                                                    std::size_t batch_index, std::vector<std::size_t> input_shape,
                                                    std::string context, OrtError error);
  [[nodiscard]] static VORNOCRError model_inference_from_error(std::string model_name, std::string operation,
                                                               std::size_t batch_index,
                                                               std::vector<std::size_t> input_shape,
                                                               std::string context, VORNOCRError error);
  [[nodiscard]] static VORNOCRError model_load(const std::filesystem::path& model_path, std::string reason,
                                               std::optional<std::string> suggestion,
                                               std::optional<OrtError> error);
  [[nodiscard]] static VORNOCRError tensor_operation(std::string operation, std::vector<std::size_t> expected_shape,
                                                     std::vector<std::size_t> actual_shape, std::string context,
                                                     std::string cause_message);
  [[nodiscard]] static VORNOCRError tensor_operation_from_shape_error(std::string operation,
                                                                     std::vector<std::size_t> expected_shape,
                                                                     std::vector<std::size_t> actual_shape,
                                                                     std::string context, ShapeError error);
  [[nodiscard]] static VORNOCRError inference(std::string model_name, std::string context, std::string cause_message);
  [[nodiscard]] static VORNOCRError inference_from_error(std::string model_name, std::string context,
                                                         VORNOCRError error);
  [[nodiscard]] static VORNOCRError invalid_input(std::string message) { return InvalidInput{std::move(message)}; }
  [[nodiscard]] static VORNOCRError config_error(std::string message) { return ConfigError{std::move(message)}; }
  // `ConfigError` whose message is the validation error's message text.
  [[nodiscard]] static VORNOCRError from_validation(const ConfigValidationError& error) {
    return ConfigError{error.message()};
  }

  [[nodiscard]] const Variant& value() const noexcept { return value_; }
  // The declared position of the variant (ImageLoad 0 ... ModelLoad 11).
  [[nodiscard]] std::size_t index() const noexcept { return value_.index(); }
  template <class V>
  [[nodiscard]] bool is() const noexcept {
    return std::holds_alternative<V>(value_);
  }
  template <class V>
  [[nodiscard]] const V* get_if() const noexcept {
    return std::get_if<V>(&value_);
  }
  // The variant's name ("ModelInference").
  [[nodiscard]] std::string_view variant_name() const noexcept;

  [[nodiscard]] std::string message() const override;
  [[nodiscard]] const Error* source() const noexcept override;
  [[nodiscard]] std::string debug_string() const override;
  [[nodiscard]] std::unique_ptr<Error> clone() const override { return std::make_unique<VORNOCRError>(*this); }

 private:
  Variant value_;
};

template <class T>
using OcrResult = std::expected<T, VORNOCRError>;

// Debug form for "{:?}" placeholders and log fields.
void append_value(std::string& out, const VORNOCRError& error, base::FormatSpec spec);
void append_value(std::string& out, ProcessingKind kind, base::FormatSpec spec);

}  // namespace vorn_ocr::core

namespace vorn_ocr {
using core::ConfigValidationError;
using core::ImageError;
using core::IoError;
using core::OcrResult;
using core::OrtError;
using core::ProcessingKind;
using core::SimpleError;
using core::VORNOCRError;
}  // namespace vorn_ocr
