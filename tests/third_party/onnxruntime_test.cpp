// The installed ONNX Runtime library, its headers and the installed models work together.
#include <onnxruntime_c_api.h>

#include <gtest/gtest.h>

#include <vector>

#include "common/test_data.hpp"

namespace {

// ORT_API_VERSION comes from the header compiled in here, so the table asked of the library is the
// one these declarations describe.
const OrtApi& api() { return *OrtGetApiBase()->GetApi(ORT_API_VERSION); }

// Takes ownership of the status; null means success. FAIL() returns without a value, so it has to
// stand in a void function like this one and not in run_once, which returns a vector.
void check(OrtStatus* status) {
  if (status != nullptr) {
    // The text belongs to the status, so it is copied before the status is released.
    const std::string message = api().GetErrorMessage(status);
    api().ReleaseStatus(status);
    FAIL() << message;
  }
}

// Runs the model once on a zero input of the given shape and returns the output's shape.
std::vector<int64_t> run_once(const std::filesystem::path& model, std::vector<int64_t> shape) {
  const OrtApi& ort = api();
  OrtEnv* env = nullptr;
  check(ort.CreateEnv(ORT_LOGGING_LEVEL_WARNING, "test", &env));
  OrtSessionOptions* options = nullptr;
  check(ort.CreateSessionOptions(&options));
  OrtSession* session = nullptr;
  check(ort.CreateSession(env, model.c_str(), options, &session));

  OrtAllocator* allocator = nullptr;
  check(ort.GetAllocatorWithDefaultOptions(&allocator));
  char* input_name = nullptr;
  char* output_name = nullptr;
  check(ort.SessionGetInputName(session, 0, allocator, &input_name));
  check(ort.SessionGetOutputName(session, 0, allocator, &output_name));

  std::size_t count = 1;
  for (auto d : shape) count *= static_cast<std::size_t>(d);
  // The shape {1, 3, 64, 96} gives 18432 floats, and each is set to 0.5.
  std::vector<float> input(count, 0.5f);
  OrtMemoryInfo* memory = nullptr;
  check(ort.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
  OrtValue* tensor = nullptr;
  // The tensor uses the vector's memory without copying it, so input must stay alive and unresized
  // until the run is over.
  check(ort.CreateTensorWithDataAsOrtValue(memory, input.data(), input.size() * sizeof(float), shape.data(),
                                           shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &tensor));
  OrtValue* output = nullptr;
  const char* input_names[] = {input_name};
  const char* output_names[] = {output_name};
  // A null output lets the runtime allocate the result, whose shape need not be known beforehand.
  // It is released below like the other values.
  check(ort.Run(session, nullptr, input_names, &tensor, 1, output_names, 1, &output));

  OrtTensorTypeAndShapeInfo* info = nullptr;
  check(ort.GetTensorTypeAndShape(output, &info));
  std::size_t rank = 0;
  // The rank is asked for first because GetDimensions fills a buffer that the caller has already
  // sized.
  check(ort.GetDimensionsCount(info, &rank));
  std::vector<int64_t> dims(rank);
  check(ort.GetDimensions(info, dims.data(), rank));

  ort.ReleaseTensorTypeAndShapeInfo(info);
  ort.ReleaseValue(output);
  ort.ReleaseValue(tensor);
  ort.ReleaseMemoryInfo(memory);
  // The two names were allocated through this allocator and have to go back to it, after the run
  // that used them.
  check(ort.AllocatorFree(allocator, input_name));
  check(ort.AllocatorFree(allocator, output_name));
  ort.ReleaseSession(session);
  ort.ReleaseSessionOptions(options);
  ort.ReleaseEnv(env);
  return dims;
}

TEST(OnnxRuntime, DetectionModelGivesProbabilityMapOfInputSize) {
  const auto dims = run_once(test_support::models_dir() / "ch_PP-OCRv4_det_infer.onnx", {1, 3, 64, 96});
  EXPECT_EQ(dims, (std::vector<int64_t>{1, 1, 64, 96}));
}

TEST(OnnxRuntime, RecognitionModelGivesClassScoresPerTimeStep) {
  const auto dims = run_once(test_support::models_dir() / "ch_PP-OCRv4_rec_infer.onnx", {1, 3, 48, 320});
  ASSERT_EQ(dims.size(), 3u);
  EXPECT_EQ(dims[0], 1);
  // The number of time steps is left open; just an empty sequence would fail.
  EXPECT_GT(dims[1], 0);
  EXPECT_EQ(dims[2], 6625);  // 6623 dictionary entries + blank + space
}

}  // namespace
