/*
 * Fixes the texts of the engine's errors and the way one error carries another as its cause. A
 * table of errors, some made through factory functions and some converted from library errors, is
 * run through message(), source() and debug_string() in one loop. Further tests cover the
 * numbering of kinds and variants, the independence of copies, also across threads, and the
 * wrapping of validation errors. The texts are compared exactly, and the numeric values are part
 * of what is checked.
 */
#include "ocr_engine/core/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vorn_ocr::core {
namespace {

// One row of the message table. The error member lets a row be written with an ImageError,
// OrtError, ShapeError or std::error_code directly, because each of these converts to
// VORNOCRError, and the conversion is then tested along with the text.
struct MessageCase {
  const char* name;
  VORNOCRError error;
  std::string message;
  // Message of the cause, or empty when there is none.
  std::string cause;
};

TEST(VORNOCRError, MessageAndCauseOfEveryVariant) {
  // A message holds its own level only, and the cause is read separately: a crop with an empty box
  // reads "image processing failed: crop 3" and its cause "empty box". Two factories work the
  // other way round, putting the given text in the message and a fixed sentence in the cause. An
  // OrtError that becomes the error itself shows its text as the message and has no cause, but
  // given as the cause of another error it is reachable through source().
  const std::vector<MessageCase> cases = {
      {"image load keeps the library error as cause", ImageError("bad PNG header"), "image load", "bad PNG header"},
      {"processing generic", VORNOCRError::Processing{ProcessingKind::Generic, "step", ErrorBox(SimpleError("x"))},
       "processing failed: step", "x"},
      {"processing without cause", VORNOCRError::Processing{ProcessingKind::PostProcessing, "crop", {}},
       "post-processing failed: crop", ""},
      {"image processing from str", VORNOCRError::image_processing_from_str("x"), "image processing failed: x",
       "Image processing failed"},
      {"image processing from string", VORNOCRError::image_processing_from_string("y"), "image processing failed: y",
       "Image processing failed"},
      {"image processing with cause", VORNOCRError::image_processing("crop 3", "empty box"),
       "image processing failed: crop 3", "empty box"},
      {"inference", VORNOCRError::inference("det", "lock", "Session lock acquisition failed"),
       "inference failed in model 'det': lock", "Session lock acquisition failed"},
      {"inference from error",
       VORNOCRError::inference_from_error("det", "ctx", VORNOCRError::invalid_input("No outputs")),
       "inference failed in model 'det': ctx", "invalid input: No outputs"},
      {"model inference never shows its context",
       VORNOCRError::model_inference("crnn", "forward_pass", 0, {1, 3, 48, 320}, "hidden context",
                                     OrtError(6, "run failed")),
       "model 'crnn' inference failed: forward_pass on batch[0] with input shape [1, 3, 48, 320]", "run failed"},
      {"model inference from error",
       VORNOCRError::model_inference_from_error("det", "normalization", 2, {}, "c", VORNOCRError::config_error("m")),
       "model 'det' inference failed: normalization on batch[2] with input shape []", "configuration: m"},
      {"invalid input", VORNOCRError::invalid_input("bad"), "invalid input: bad", ""},
      {"config error", VORNOCRError::config_error("bad"), "configuration: bad", ""},
      {"buffer too small", VORNOCRError::BufferTooSmall{12, 4},
       "buffer too small: expected at least 12 bytes, got 4 bytes", ""},
      {"session shows the runtime text unchanged and has no cause", OrtError(2, "Load model failed: x"),
       "Load model failed: x", ""},
      {"tensor operation with an empty shape",
       VORNOCRError::tensor_operation("op", {}, {2}, "ctx", "Invalid output tensor dimensions"),
       "tensor operation 'op' failed: expected shape [], got [2] in ctx", "Invalid output tensor dimensions"},
      {"tensor operation from shape error",
       VORNOCRError::tensor_operation_from_shape_error("unknown", {}, {}, "c",
                                                        ShapeError(ShapeError::Kind::IncompatibleShape, "d")),
       "tensor operation 'unknown' failed: expected shape [], got [] in c", "incompatible shape: d"},
      {"tensor keeps the shape error as cause", ShapeError(ShapeError::Kind::Overflow, "too big"),
       "tensor operation", "shape overflow: too big"},
      {"io", std::make_error_code(std::errc::no_such_file_or_directory), "io",
       std::make_error_code(std::errc::no_such_file_or_directory).message()},
      {"model load without suggestion",
       VORNOCRError::model_load("a.onnx", "failed to create ONNX session", std::nullopt, std::nullopt),
       "model load failed for 'a.onnx': failed to create ONNX session", ""},
      {"model load with suggestion and cause",
       VORNOCRError::model_load("a.onnx", "failed to create ONNX session",
                                "check device/EP configuration and model file", OrtError(7, "no file")),
       "model load failed for 'a.onnx': failed to create ONNX session; suggested fix: check device/EP "
       "configuration and model file",
       "no file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.message(), c.message);
    // Null means that the error has no cause, which the table writes as an empty text.
    const Error* cause = c.error.source();
    EXPECT_EQ(cause ? cause->message() : std::string(), c.cause);
    // The debug form names the variant and nests the cause's own debug form.
    const std::string debug = c.error.debug_string();
    // The variant's name has to come first; the fields after it are left open, since they differ
    // from row to row.
    EXPECT_TRUE(debug.starts_with(c.error.variant_name())) << debug;
    if (cause != nullptr) {
      // The cause's debug form must appear whole inside the outer one, so a log line with the
      // outer error alone still shows the complete chain.
      EXPECT_NE(debug.find(cause->debug_string()), std::string::npos) << debug;
    }
  }
}

TEST(VORNOCRError, ProcessingKindTextsAndVariantOrder) {
  // The rows stand in the order of the enum, as the loop compares each position with the numeric
  // value: TensorOperation is 0 and Generic is 7. A kind inserted in the middle shifts those after
  // it and fails here.
  const std::vector<std::pair<ProcessingKind, std::string>> kinds = {
      {ProcessingKind::TensorOperation, "tensor operation"}, {ProcessingKind::Normalization, "normalization"},
      {ProcessingKind::Resize, "resize"},                    {ProcessingKind::ImageProcessing, "image processing"},
      {ProcessingKind::BatchProcessing, "batch processing"}, {ProcessingKind::PostProcessing, "post-processing"},
      {ProcessingKind::PipelineExecution, "pipeline execution"}, {ProcessingKind::Generic, "processing"},
  };
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kinds[i].first), i);
    EXPECT_EQ(display_text(kinds[i].first), kinds[i].second);
  }
  // Checked when compiling; the enum must keep a one-byte underlying type.
  static_assert(sizeof(ProcessingKind) == 1);
  // The index counts alternatives from 0, so ModelLoad is the twelfth. Adding an alternative
  // before it changes this number.
  EXPECT_EQ(VORNOCRError(VORNOCRError::ModelLoad{}).index(), 11u);
  // An error from the runtime lands in the variant named Session.
  EXPECT_EQ(VORNOCRError(OrtError("x")).variant_name(), "Session");
}

TEST(VORNOCRError, CopiesOwnTheirCauseAndCrossThreads) {
  // Builds a chain of three levels: the inference error, the tensor operation below it, and the
  // text "root" at the bottom.
  VORNOCRError original = VORNOCRError::inference_from_error(
      "det", "outer", VORNOCRError::tensor_operation("op", {4}, {3}, "inner", "root"));
  VORNOCRError copy = original;
  // Overwriting the original drops its chain. A copy that merely pointed into the original would
  // now be left with a dangling cause.
  original = VORNOCRError::invalid_input("replaced");
  // Both levels are checked with fatal assertions because the next line follows the pointers.
  ASSERT_NE(copy.source(), nullptr);
  ASSERT_NE(copy.source()->source(), nullptr);
  EXPECT_EQ(copy.source()->source()->message(), "root");

  std::string seen;
  // The error moves into the closure and is read on another thread. The join comes before seen is
  // compared, so the write has finished and there is no race on the string.
  std::thread([moved = std::move(copy), &seen] { seen = moved.message(); }).join();
  EXPECT_EQ(seen, "inference failed in model 'det': outer");
}

TEST(ConfigValidationError, MessagesAndWrapping) {
  // Covers each kind of validation failure with its prefix. The batch size variant takes no text,
  // since its sentence is fixed.
  const std::vector<std::pair<ConfigValidationError, std::string>> cases = {
      {ConfigValidationError::InvalidBatchSize{}, "batch size must be greater than 0"},
      {ConfigValidationError::ModelPathNotFound{"/models/det.onnx"}, "model path does not exist: /models/det.onnx"},
      {ConfigValidationError::InvalidConfig{"m"}, "invalid configuration: m"},
      {ConfigValidationError::ValidationFailed{"m"}, "validation failed: m"},
      {ConfigValidationError::ResourceLimitExceeded{"Batch size 1001 exceeds maximum allowed batch size 1000"},
       "resource limit exceeded: Batch size 1001 exceeds maximum allowed batch size 1000"},
  };
  for (const auto& [error, message] : cases) {
    EXPECT_EQ(error.message(), message);
    // Validation errors end a chain; whatever caused them is already in their text.
    EXPECT_EQ(error.source(), nullptr);
    // Wrapping puts a second prefix before the complete message, so InvalidConfig with "m" reads
    // "configuration: invalid configuration: m".
    EXPECT_EQ(VORNOCRError::from_validation(error).message(), "configuration: " + message);
  }
}

TEST(VORNOCRError, FormatsThroughPlaceholders) {
  const VORNOCRError error = VORNOCRError::invalid_input("x");
  // The plain placeholder gives the message for users, the debug one the variant with its fields.
  // Quotes around the text appear in the debug form only.
  EXPECT_EQ(base::format("{}", error), "invalid input: x");
  EXPECT_EQ(base::format("{:?}", error), "InvalidInput { message: \"x\" }");
  EXPECT_EQ(SimpleError("m").debug_string(), "SimpleError { message: \"m\" }");
}

}  // namespace
}  // namespace vorn_ocr::core
