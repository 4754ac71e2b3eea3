/*
 * Runs OrtInfer against small ONNX fixtures and compares names, shapes, values, error texts and
 * run counters with literal expectations. Most tests follow one path: a bare fixture name becomes
 * a file path, create() opens it, ramp() builds the input, and infer_4d, infer_3d or infer_2d
 * returns an array or an error value. Session choice is watched through runs_started() and
 * session_runs(), which add up over the life of an OrtInfer, so the order of runs inside a test
 * matters. The probe set by set_locked_run_probe() and the flag g_fail_next_run outlive a single
 * test, so the test that uses them has to put them back. The session options are also checked
 * without a model, by applying them to a target that logs its calls.
 */
#include "ocr_engine/core/inference/ort_infer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <new>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "common/test_data.hpp"
#include "ocr_engine/core/inference/ort_infer_config.hpp"

namespace vorn_ocr::core::inference {
namespace {

// Adds the extension itself, so callers pass the bare stem, which is also the default model_name()
// of the loaded file. The file need not exist: the load-failure test builds the path of a missing
// one this way.
std::filesystem::path fixture(const std::string& name) { return test_support::fixtures_dir() / (name + ".onnx"); }

// Elements count up from 0 in storage order, so ramp({1, 1, 2, 3}) holds 0 to 5. Since no two
// elements are equal, a result with moved or dropped elements cannot pass for the input.
Array4 ramp(Shape<4> shape) {
  Array4 a = Array4::zeros(shape).value();
  auto data = a.data_mut();
  std::iota(data.begin(), data.end(), 0.0f);
  return a;
}

// ADD_FAILURE is used because the ASSERT macros need a function returning void. It does not stop
// the function: after a failed create(), value() throws and that ends the test, with the message
// already recorded.
OrtInfer load(const std::string& name, CommonBuilderConfig common = {}) {
  auto infer = OrtInfer::create(common, fixture(name));
  if (!infer) ADD_FAILURE() << infer.error().message();
  return std::move(infer).value();
}

TEST(OrtInfer, IdentityModelRoundTripsTheInput) {
  const OrtInfer infer = load("ocr1_identity");
  EXPECT_EQ(infer.model_name(), "ocr1_identity");
  EXPECT_EQ(infer.input_name(), "x");
  EXPECT_EQ(infer.session_count(), 1u);
  EXPECT_EQ(infer.output_name().value(), "y");
  const Array4 input = ramp({2, 3, 4, 5});
  const auto output = infer.infer_4d(input);
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_EQ(*output, input);
}

// Each row sends one model through one of the three rank-specific calls. An empty error field
// means the run must succeed with the given shape; otherwise the shape field is ignored and the
// message must match exactly.
TEST(OrtInfer, RunsCheckTheOutputRankAndSize) {
  enum class Run { D4, D3, D2 };
  struct Case {
    std::string model;
    Run run;
    Shape<4> input;
    std::vector<std::size_t> shape;  // expected output shape on success
    std::string error;               // expected message on failure
    // Message of the underlying error. Left empty on a failure row, it still requires that a
    // source exists but does not pin its text.
    std::string cause;
  };
  // The 4D and 3D calls insist on their exact rank, while the 2D call asks for at least two
  // dimensions and then checks the element count. With input [4, 2, 1, 1], output [1, 8] holds 8
  // elements, but 32 are expected: 4 input rows times 8 columns. The rank 1 model fails earlier,
  // on the rank itself, so its message has a different step name.
  const std::vector<Case> cases = {
      {"ocr1_rank3", Run::D3, {1, 2, 4, 5}, {1, 4, 5}, "", ""},
      {"ocr1_rank3", Run::D4, {1, 2, 4, 5}, {},
       "tensor operation 'output_validation' failed: expected shape [4], got [3] in Model 'ocr1_rank3' 4D "
       "inference: expected 4D output tensor, got 3D with shape [1, 4, 5]",
       "Invalid output tensor dimensions"},
      {"ocr1_identity", Run::D3, {1, 1, 2, 2}, {},
       "tensor operation 'output_validation' failed: expected shape [3], got [4] in Model 'ocr1_identity' 3D "
       "inference: expected 3D output tensor, got 4D with shape [1, 1, 2, 2]",
       "Invalid output tensor dimensions"},
      {"ocr1_rank2", Run::D2, {4, 2, 1, 1}, {4, 2}, "", ""},
      {"ocr1_rank2_trailing_one", Run::D2, {4, 2, 1, 1}, {4, 2}, "", ""},
      {"ocr1_one_row", Run::D2, {4, 2, 1, 1}, {},
       "tensor operation 'output_data_validation' failed: expected shape [32], got [8] in Model 'ocr1_one_row' 2D "
       "inference: output data size mismatch for input shape [4, 2, 1, 1] -> output shape [1, 8]",
       "Output tensor data size mismatch"},
      {"ocr1_rank1", Run::D2, {2, 2, 1, 1}, {},
       "tensor operation 'output_validation' failed: expected shape [2], got [1] in Model 'ocr1_rank1' 2D "
       "inference: expected at least 2D output tensor, got 1D with shape [4]",
       "Invalid output tensor dimensions"},
      {"ocr1_int64_output", Run::D4, {1, 1, 1, 2}, {},
       "model 'ocr1_int64_output' inference failed: output_extraction on batch[0] with input shape [1, 1, 1, 2]", ""},
      {"ocr1_two_outputs", Run::D4, {1, 1, 2, 3}, {1, 1, 2, 3}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const OrtInfer infer = load(c.model);
    const Array4 input = ramp(c.input);
    std::vector<std::size_t> shape;
    std::optional<VORNOCRError> error;
    std::vector<float> values;
    // The three calls return arrays of different rank, hence different types. A generic lambda
    // copies shape and data into plain vectors, or keeps the error, so that the checks below are
    // written once.
    const auto take = [&](auto result) {
      if (result) {
        shape.assign(result->shape().begin(), result->shape().end());
        values.assign(result->data().begin(), result->data().end());
      } else {
        error = result.error();
      }
    };
    switch (c.run) {
      case Run::D4: take(infer.infer_4d(input)); break;
      case Run::D3: take(infer.infer_3d(input)); break;
      case Run::D2: take(infer.infer_2d(input)); break;
    }
    if (c.error.empty()) {
      // A failed ASSERT leaves the whole test function, so the rows after a failing one are not
      // run; the trace names the model that stopped it.
      ASSERT_FALSE(error) << error->message();
      EXPECT_EQ(shape, c.shape);
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message(), c.error);
      ASSERT_NE(error->source(), nullptr);
      if (!c.cause.empty()) {
        EXPECT_EQ(error->source()->message(), c.cause);
      }
    }
    if (c.model == "ocr1_rank3" && c.run == Run::D3) {
      // Channel sums: element (y, x) of image 0 is v + (v + 20) with v = y * 5 + x.
      EXPECT_EQ(values[7], 7.0f + 27.0f);
    }
    if (c.model == "ocr1_two_outputs") {
      // The shape alone would also fit another output of the same size, so the values are compared
      // to pin down which output is returned.
      EXPECT_EQ(values, std::vector<float>(input.data().begin(), input.data().end()));
    }
  }
}

// A missing, a truncated and a non-ONNX file must be indistinguishable by error type and by outer
// message; what really happened is left to the source error.
TEST(OrtInfer, ModelFilesThatCannotBeLoadedGiveModelLoad) {
  for (const std::string name : {"ocr1_missing", "ocr1_truncated", "ocr1_not_onnx"}) {
    SCOPED_TRACE(name);
    const auto path = fixture(name);
    const auto plain = OrtInfer::create({}, path);
    ASSERT_FALSE(plain.has_value());
    EXPECT_TRUE(plain.error().is<VORNOCRError::ModelLoad>());
    EXPECT_EQ(plain.error().message(), "model load failed for '" + path.string() +
                                           "': failed to create ONNX session; suggested fix: check device/EP "
                                           "configuration and model file");
    ASSERT_NE(plain.error().source(), nullptr);
    // Only the presence of a cause is checked, not its wording, which differs with the way the
    // file is broken.
    EXPECT_FALSE(plain.error().source()->message().empty());

    // Both ways of creating an OrtInfer fail alike but suggest different fixes, so each message is
    // compared in full.
    const auto named = OrtInfer::create_with_input_names({}, path);
    ASSERT_FALSE(named.has_value());
    EXPECT_EQ(named.error().message(), "model load failed for '" + path.string() +
                                           "': failed to create ONNX session; suggested fix: ensure model is "
                                           "compatible and file exists");
  }
}

TEST(OrtInfer, RunFailuresNameTheirStep) {
  // The input is bound to a name the model does not have.
  const auto infer = OrtInfer::create({}, fixture("ocr1_identity"), "pixels");
  // Creation accepts the wrong input name. The mismatch comes to light only when a run binds the
  // input.
  ASSERT_TRUE(infer.has_value());
  const auto result = infer->infer_4d(ramp({1, 1, 1, 1}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "model 'ocr1_identity' inference failed: forward_pass on batch[0] with input shape [1, 1, 1, 1]");
  // The message leaves out the context string, so the typed detail is fetched to check that it
  // names both the bound input and the output.
  const auto* detail = result.error().get_if<VORNOCRError::ModelInference>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->context, "ONNX Runtime inference failed with input 'pixels' -> output 'y'");
  // A run counts as started once it has reached a session, even if the runtime then rejects it.
  // That is why the second failure below raises the counter to 2.
  EXPECT_EQ(infer->runs_started(), 1u);
  // A failed run leaves the OrtInfer usable.
  EXPECT_FALSE(infer->infer_4d(ramp({1, 1, 1, 1})).has_value());
  EXPECT_EQ(infer->runs_started(), 2u);

  // An empty batch reaches the runtime without a data pointer; whatever it answers is a value.
  const OrtInfer identity = load("ocr1_identity");
  const auto empty = identity.infer_4d(Array4::zeros({0, 3, 4, 4}).value());
  if (empty) {
    EXPECT_EQ(empty->shape(), (Shape<4>{0, 3, 4, 4}));
  } else {
    ADD_FAILURE() << "empty batch: " << empty.error().message();
  }
}

// Such a model loads without error. The lack of an output appears first in output_name(), and
// every kind of run then wraps that same error as its source.
TEST(OrtInfer, ModelWithoutOutputsFailsEveryRun) {
  const OrtInfer infer = load("ocr1_no_outputs");
  const std::string no_outputs = "invalid input: No outputs available in session - model may be invalid or corrupted";
  ASSERT_FALSE(infer.output_name().has_value());
  EXPECT_EQ(infer.output_name().error().message(), no_outputs);
  const Array4 input = ramp({1, 1, 1, 1});
  // The result types differ by rank but the error type is shared, so the three errors can be
  // gathered in one list and checked alike.
  for (const auto& error :
       {infer.infer_4d(input).error(), infer.infer_3d(input).error(), infer.infer_2d(input).error()}) {
    EXPECT_EQ(error.message(),
              "inference failed in model 'ocr1_no_outputs': Failed to get output name for model at '" +
                  fixture("ocr1_no_outputs").string() + "'");
    ASSERT_NE(error.source(), nullptr);
    EXPECT_EQ(error.source()->message(), no_outputs);
  }
  // Runs that fail before choosing a session leave the counter alone.
  EXPECT_EQ(infer.runs_started(), 0u);
}

// When the model's own input names decide, a recognised name is bound as it is, and a model with
// only unrecognised names, such as the pixel_values fixture, gets the fallback x. With both image
// and images present, images wins.
TEST(OrtInfer, InputNameChoice) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ocr1_inputs_image_images", "images"},
      {"ocr1_inputs_x_input", "x"},
      {"ocr1_inputs_data", "data"},
      {"ocr1_inputs_pixel_values", "x"},
  };
  for (const auto& [model, expected] : cases) {
    const auto infer = OrtInfer::create_with_input_names({}, fixture(model));
    ASSERT_TRUE(infer.has_value()) << infer.error().message();
    EXPECT_EQ(infer->input_name(), expected) << model;
  }
  // The fallback covers an empty list too. Matching is case-sensitive: IMAGES is not taken for
  // images.
  EXPECT_EQ(choose_input_name({}), "x");
  EXPECT_EQ(choose_input_name({"Image", "IMAGES"}), "x");
}

TEST(OrtInfer, ModelNames) {
  // The default name is the file stem. Only the last extension goes, so a.b.onnx gives a.b, and
  // .model stays whole because a leading dot starts no extension. A path without a file name gives
  // unknown_model, and so does a stem whose bytes are not valid UTF-8, such as ff fe.
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {"/models/ch_rec.onnx", "ch_rec"}, {"a.b.onnx", "a.b"},     {"det.onnx", "det"},
      {".model", ".model"},              {"/models/", "unknown_model"}, {"", "unknown_model"},
      {"/models/\xff\xfe.onnx", "unknown_model"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(default_model_name(path), name) << path;

  CommonBuilderConfig named;
  // A configured name takes precedence over the stem, which would be ocr1_identity here.
  named.model_name = "det";
  EXPECT_EQ(load("ocr1_identity", named).model_name(), "det");
}

TEST(OrtInfer, SessionPoolIsUsedRoundRobinAcrossThreads) {
  // An absent pool size and a size of 0 both mean one session, so there is no OrtInfer with an
  // empty pool to choose from.
  for (const auto& [requested, expected] :
       std::vector<std::pair<std::optional<std::size_t>, std::size_t>>{{std::nullopt, 1}, {0, 1}, {3, 3}}) {
    CommonBuilderConfig common;
    common.session_pool_size = requested;
    EXPECT_EQ(load("ocr1_identity", common).session_count(), expected);
  }

  // Runs 1 to 4 of a pool of three use sessions 0, 1, 2, 0.
  CommonBuilderConfig three;
  three.session_pool_size = 3;
  const OrtInfer sequential = load("ocr1_identity", three);
  const std::vector<std::vector<std::uint64_t>> after_each = {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 1, 1}};
  for (const auto& want : after_each) {
    ASSERT_TRUE(sequential.infer_4d(ramp({1, 1, 2, 2})).has_value());
    EXPECT_EQ(sequential.session_runs(), want);
  }

  // Sessions of their own, and slots over one shared session (runs on one intra-op thread each).
  for (const std::optional<std::size_t> intra : {std::optional<std::size_t>{}, std::optional<std::size_t>{1}}) {
    SCOPED_TRACE(intra ? "one session shared by the slots" : "a session per slot");
    CommonBuilderConfig common;
    common.session_pool_size = 2;
    if (intra) {
      // ort_session is optional and has to hold a value before its thread count can be set.
      common.ort_session = OrtSessionConfig{};
      common.ort_session->intra_threads = intra;
    }
    const OrtInfer infer = load("ocr1_identity", common);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock. They are read after
    // the joins.
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // The width differs per thread, from 1 to 4, so a result handed to the wrong thread would
        // already fail on its shape.
        Array4 input = ramp({1, 1, 2, static_cast<std::size_t>(t + 1)});
        for (int i = 0; i < 5; ++i) {
          const auto out = infer.infer_4d(input);
          // Adds 1 only if the run succeeded and returned this thread's own input, so 5 means that
          // all five runs were right. Four threads with five runs each give the total of 20 below.
          ok[t] += out.has_value() && *out == input;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ok, std::vector<int>(4, 5));
    EXPECT_EQ(infer.runs_started(), 20u);
    // A run whose round-robin session is busy takes the next free one, so the split depends on the
    // interleaving; but every run was counted once and both sessions worked.
    const auto runs = infer.session_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0] + runs[1], 20u);
    EXPECT_GT(runs[0], 0u);
    EXPECT_GT(runs[1], 0u);
  }
}

// Throws std::bad_alloc the first time it is called after being armed.
std::atomic<bool> g_fail_next_run{false};
void fail_next_run() {
  // exchange reads and clears the flag in one atomic step, so arming it once makes exactly one
  // call throw, even if runs overlap.
  if (g_fail_next_run.exchange(false)) throw std::bad_alloc();
}

// An exception thrown while a run holds its session must come back as an error value and must
// release the session. The pool has a single session, so one left busy would show in the next run.
TEST(OrtInfer, FailureOfItsOwnCodeUnderTheLockLeavesTheSessionUsable) {
  const OrtInfer infer = load("ocr1_identity");
  const Array4 input = ramp({1, 1, 2, 3});
  set_locked_run_probe(&fail_next_run);
  g_fail_next_run = true;
  const auto failed = infer.infer_4d(input);
  // The probe is removed before the first ASSERT, because a failed ASSERT returns at once and
  // would leave it installed for later tests.
  set_locked_run_probe(nullptr);
  ASSERT_FALSE(failed.has_value());
  // The text gives the session index and the pool size: session 0 of 1.
  EXPECT_NE(failed.error().message().find("Run on session 0/1 failed"), std::string::npos) << failed.error().message();
  // The same single session serves the next run.
  const auto next = infer.infer_4d(input);
  ASSERT_TRUE(next.has_value()) << next.error().message();
  EXPECT_EQ(*next, input);
  // The failed run was counted on its session as well, so the count is 2 and not 1.
  EXPECT_EQ(infer.session_runs(), std::vector<std::uint64_t>{2});
}

TEST(OrtInfer, SessionConfigIsApplied) {
  CommonBuilderConfig unsupported;
  unsupported.ort_session = OrtSessionConfig{};
  unsupported.ort_session->execution_providers =
      std::vector<ExecutionProvider>{ExecutionProvider::CPU{}, ExecutionProvider::DirectML{}};
  const auto failed = OrtInfer::create(unsupported, fixture("ocr1_identity"));
  ASSERT_FALSE(failed.has_value());
  // A refused provider is a Session error, not the ModelLoad error of an unreadable file. The CPU
  // provider listed before it does not rescue the creation, and there is no deeper cause to
  // report.
  EXPECT_TRUE(failed.error().is<VORNOCRError::Session>());
  EXPECT_EQ(failed.error().message(), "DirectML execution provider requested but directml feature is not enabled");
  EXPECT_EQ(failed.error().source(), nullptr);

  // A provider this build of the runtime cannot register is skipped, and the CPU takes the work.
  CommonBuilderConfig tuned;
  tuned.ort_session = OrtSessionConfig{};
  tuned.ort_session->intra_threads = 1;
  tuned.ort_session->inter_threads = 1;
  tuned.ort_session->parallel_execution = false;
  tuned.ort_session->optimization_level = OptimizationLevel::Level2;
  tuned.ort_session->execution_providers =
      std::vector<ExecutionProvider>{ExecutionProvider::CUDA{}, ExecutionProvider::CPU{}};
  const OrtInfer infer = load("ocr1_identity", tuned);
  const Array4 input = ramp({1, 1, 2, 2});
  EXPECT_EQ(infer.infer_4d(input).value(), input);
}

// Takes the place of real session options and turns each call into a short string. Comparing the
// list then checks the arguments, the order and the absence of further calls at once.
class RecordingTarget final : public SessionOptionsTarget {
 public:
  std::vector<std::string> calls;
  std::expected<void, OrtError> set_intra_op_threads(int n) override { return record("intra " + std::to_string(n)); }
  std::expected<void, OrtError> set_inter_op_threads(int n) override { return record("inter " + std::to_string(n)); }
  std::expected<void, OrtError> set_parallel_execution(bool p) override {
    return record(p ? "parallel" : "sequential");
  }
  std::expected<void, OrtError> set_graph_optimization_level(int level) override {
    return record("level " + std::to_string(level));
  }
  bool register_cpu_provider_without_arena() override { return record("cpu").has_value(); }
  bool register_cuda_provider(std::optional<int> device) override {
    // The call is logged first and then reported as a failed registration, so the test can see
    // that the providers after CUDA are still tried. A dash stands for an absent device id.
    return record("cuda " + (device ? std::to_string(*device) : std::string("-"))).has_value() && false;
  }
  std::expected<void, OrtError> add_config_entry(const std::string& key, const std::string& value) override {
    return record(key + "=" + value);
  }

 private:
  std::expected<void, OrtError> record(std::string call) {
    calls.push_back(std::move(call));
    return {};
  }
};

// Fields are applied in a fixed order: threads, execution mode, optimization level, providers,
// then free-form entries.
TEST(OrtSessionConfigApply, SetsOnlyPresentFieldsInOrder) {
  struct Case {
    const char* name;
    OrtSessionConfig config;
    std::vector<std::string> calls;
    std::string error;
  };
  OrtSessionConfig only_level;
  only_level.optimization_level = OptimizationLevel::All;
  // The fields are filled in roughly the reverse of the order expected in the calls, so the order
  // can only come from apply_session_config(). The memory limit and the memory pattern flag are
  // set too, yet produce no call.
  OrtSessionConfig everything;
  everything.execution_providers = std::vector<ExecutionProvider>{
      [] {
        ExecutionProvider::CUDA cuda;
        cuda.device_id = 1;
        cuda.gpu_mem_limit = 5;
        return cuda;
      }(),
      ExecutionProvider::CPU{}};
  everything.optimization_level = OptimizationLevel::DisableAll;
  everything.parallel_execution = true;
  everything.inter_threads = 3;
  everything.intra_threads = 2;
  everything.enable_mem_pattern = true;
  // The map sorts its keys, so a.key is applied before b.key although it is written second here.
  everything.session_config_entries = std::map<std::string, std::string>{{"b.key", "2"}, {"a.key", "1"}};
  OrtSessionConfig level3;
  level3.optimization_level = OptimizationLevel::Level3;
  OrtSessionConfig level1;
  level1.optimization_level = OptimizationLevel::Level1;
  // A list that is present but empty registers nothing, just like an absent one.
  level1.execution_providers = std::vector<ExecutionProvider>{};
  OrtSessionConfig unsupported;
  unsupported.intra_threads = 4;
  // The whole list is checked before anything is registered: CPU comes first, yet no cpu call is
  // expected. The error names WebGPU, the first unsupported entry, and not OpenVINO. The thread
  // count has been applied by then.
  unsupported.execution_providers = std::vector<ExecutionProvider>{
      ExecutionProvider::CPU{}, ExecutionProvider::WebGPU{}, ExecutionProvider::OpenVINO{}};

  const std::vector<Case> cases = {
      {"absent fields set nothing", OrtSessionConfig{}, {}, ""},
      {"only the level", only_level, {"level 99"}, ""},
      {"level 3 is all", level3, {"level 99"}, ""},
      {"empty provider list", level1, {"level 1"}, ""},
      {"every applied field", everything,
       {"intra 2", "inter 3", "parallel", "level 0", "cuda 1", "cpu", "a.key=1", "b.key=2"}, ""},
      {"first unsupported provider", unsupported, {"intra 4"},
       "WebGPU execution provider requested but webgpu feature is not enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTarget target;
    const auto result = apply_session_config(target, c.config);
    // Calls are compared on failing rows too, which shows how far the configuration got before the
    // error.
    EXPECT_EQ(target.calls, c.calls);
    EXPECT_EQ(result ? std::string() : result.error().message(), c.error);
  }
}

// Needs the real detection model in the models directory. Height and width differ, so swapped axes
// would show, and the three input channels must become one. Only the shape is checked, not the
// probabilities.
TEST(OrtInferRealModel, DetectionModelGivesAProbabilityMapOfTheInputSize) {
  const auto infer = OrtInfer::create({}, test_support::models_dir() / "ch_PP-OCRv4_det_infer.onnx");
  ASSERT_TRUE(infer.has_value()) << infer.error().message();
  EXPECT_EQ(infer->model_name(), "ch_PP-OCRv4_det_infer");
  Array4 input = Array4::zeros({1, 3, 64, 96}).value();
  for (float& v : input.data_mut()) v = 0.5f;
  const auto output = infer->infer_4d(input);
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_EQ(output->shape(), (Shape<4>{1, 1, 64, 96}));
}

}  // namespace
}  // namespace vorn_ocr::core::inference
