/*
 * Checks how settings enter an OCR configuration and come out again: the defaults of a fresh
 * builder, setters that change one field, a core count turned into session and thread numbers,
 * zero limits replaced with a warning, and the order of validation errors. The builder is read in
 * place through config(), or a chain of setters is closed with into_config(), which hands over the
 * finished record. Validation is tested apart from the builder, on CommonBuilderConfig with real
 * paths in a temporary folder. Messages and debug text are compared literally, so new wording must
 * be changed here too.
 */
#include "ocr_engine/core/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "ocr_engine/core/builder.hpp"
#include "ocr_engine/core/thread_plan.hpp"

namespace vorn_ocr::core {
namespace {

TEST(VORNOCRBuilder, NewBuilderHoldsTheDefaults) {
  // The arguments are the detection model, the recognition model and the dictionary, in that
  // order. The test creates none of these files, so building a configuration must not depend on
  // their being there.
  const VORNOCRBuilder builder("det.onnx", "rec.onnx", "dict.txt");
  const VORNOCRConfig& c = builder.config();
  EXPECT_EQ(c.detection.common.model_path, std::filesystem::path("det.onnx"));
  // Detection starts without a model name, while recognition starts with "crnn"; the two share the
  // same common record but not its defaults.
  EXPECT_EQ(c.detection.common.model_name, std::nullopt);
  EXPECT_EQ(c.detection.common.batch_size, 1u);
  EXPECT_EQ(c.detection.common.enable_logging, true);
  EXPECT_EQ(c.detection.common.session_pool_size, 1u);
  EXPECT_EQ(c.detection.common.ort_session, std::nullopt);
  EXPECT_EQ(c.detection.limit_side_len, 736u);
  EXPECT_EQ(c.detection.limit_type, LimitType::Max);
  EXPECT_EQ(c.detection.max_side_limit, 4000u);
  EXPECT_EQ(c.detection.thresh, std::nullopt);
  EXPECT_EQ(c.recognition.common.model_path, std::filesystem::path("rec.onnx"));
  EXPECT_EQ(c.recognition.common.model_name, "crnn");
  EXPECT_EQ(c.recognition.model_input_shape, (std::array<std::size_t, 3>{3, 48, 320}));
  // The dictionary is held as a path only. Its characters stay unset, which shows that the builder
  // has not put the file's content into the recognition settings.
  EXPECT_EQ(c.recognition.character_dict, std::nullopt);
  EXPECT_EQ(c.character_dict_path, std::filesystem::path("dict.txt"));
  EXPECT_FALSE(c.use_doc_orientation_classify || c.use_doc_unwarping || c.use_textline_orientation);
  EXPECT_FALSE(c.orientation || c.rectification || c.text_line_orientation || c.orientation_stage ||
               c.text_line_orientation_stage || c.aspect_ratio_bucketing || c.dynamic_batching);
  EXPECT_EQ(c.parallel_policy.max_threads, std::nullopt);
  EXPECT_EQ(c.parallel_policy.image_threshold, 1u);
  EXPECT_EQ(c.parallel_policy.text_box_threshold, 1u);
  EXPECT_EQ(c.parallel_policy.batch_threshold, 10u);
  EXPECT_EQ(c.parallel_policy.utility_threshold, 4u);
  EXPECT_EQ(c.parallel_policy.postprocess_pixel_threshold, 8000u);

  // Fragments are searched instead of the whole text, so a new field does not break the test. They
  // also fix the two styles of the form: set optional values are wrapped, as in Some(736), while
  // plain ones such as image_threshold stand bare.
  const std::string debug = debug_string(c);
  for (const char* part : {"VORNOCRConfig {", "detection: TextDetPredictorConfig {",
                           "model_path: Some(\"det.onnx\")", "model_name: None", "limit_side_len: Some(736)",
                           "limit_type: Some(Max)", "max_side_limit: Some(4000)", "model_name: Some(\"crnn\")",
                           "model_input_shape: Some((3, 48, 320))", "orientation: None",
                           "character_dict_path: \"dict.txt\"", "max_threads: None", "image_threshold: 1",
                           "postprocess_pixel_threshold: 8000", "thresh: None"}) {
    EXPECT_NE(debug.find(part), std::string::npos) << part << "\n" << debug;
  }
  // The formatter's debug placeholder must give the same text as debug_string, character for
  // character.
  EXPECT_EQ(base::format("{:?}", c), debug);
}

TEST(VORNOCRBuilder, WideFrameSettingsChangeOnlyTheirFields) {
  const VORNOCRBuilder plain("det.onnx", "rec.onnx", "dict.txt");
  const VORNOCRConfig wide = VORNOCRBuilder("det.onnx", "rec.onnx", "dict.txt")
                                 .text_det_limit_type(LimitType::Min)
                                 .text_det_limit_side_len(64)
                                 .text_det_max_side_limit(8000)
                                 .into_config();
  // The expected record starts from an untouched configuration and gets the three changes by hand.
  // Comparing whole records then also catches a setter that alters a field it should leave alone,
  // which checks of single fields would miss.
  VORNOCRConfig expected = plain.config();
  expected.detection.limit_type = LimitType::Min;
  expected.detection.limit_side_len = 64;
  expected.detection.max_side_limit = 8000;
  EXPECT_EQ(wide, expected);
}

TEST(VORNOCRBuilder, CpuThreadsSpreadAFrameOverTheCores) {
  struct Case {
    std::size_t cores;
    ThreadPlan plan;
  };
  // Both numbers of a plan follow the core count between a floor and a cap. With 0 cores the plan
  // is still 1 and 1, with 4 it is 4 and 4, and from 8 to 64 it stays at 4 and 8.
  const Case cases[] = {{0, {1, 1}}, {1, {1, 1}}, {2, {2, 2}}, {4, {4, 4}}, {8, {4, 8}}, {64, {4, 8}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cores);
    // The plan is checked by itself first, then the builder against the same plan, so a failure
    // shows which of the two went wrong.
    EXPECT_EQ(thread_plan(c.cores), c.plan);
    const VORNOCRConfig config = VORNOCRBuilder("det.onnx", "rec.onnx", "keys.txt").cpu_threads(c.cores).into_config();
    // Must be fatal, because the lines below read through the optional.
    ASSERT_TRUE(config.detection.common.ort_session);
    // Detection spreads over cores with several threads inside a single session. Recognition does
    // the reverse further down: one thread per session, and as many sessions as the plan says.
    EXPECT_EQ(config.detection.common.ort_session->intra_threads, c.plan.detection_threads);
    EXPECT_EQ(config.detection.common.ort_session->inter_threads, 1u);
    EXPECT_EQ(config.detection.common.ort_session->parallel_execution, false);
    EXPECT_EQ(config.detection.common.session_pool_size, 1u);
    // The whole map is compared, so an extra entry fails as well. Turning spinning off makes idle
    // worker threads sleep instead of busy-waiting; recognition runs with one thread and has no
    // such entry.
    EXPECT_EQ(config.detection.common.ort_session->session_config_entries,
              (std::map<std::string, std::string>{{"session.intra_op.allow_spinning", "0"},
                                                  {"session.use_env_allocators", "1"}}));
    ASSERT_TRUE(config.recognition.common.ort_session);
    EXPECT_EQ(config.recognition.common.ort_session->intra_threads, 1u);
    EXPECT_EQ(config.recognition.common.ort_session->session_config_entries,
              (std::map<std::string, std::string>{{"session.use_env_allocators", "1"}}));
    EXPECT_EQ(config.recognition.common.session_pool_size, c.plan.recognition_sessions);
    // Nothing else changes.
    EXPECT_EQ(config.detection.limit_side_len, 736u);
    EXPECT_FALSE(config.parallel_policy.max_threads);
  }
  // The real count depends on the machine, so only the lower bound can be tested.
  EXPECT_GE(available_cores(), 1u);
}

TEST(VORNOCRBuilder, ZeroLimitsBecomeOneWithOneWarning) {
  struct Case {
    std::uint32_t side_len, max_side;
    std::uint32_t stored_side_len, stored_max_side;
    std::vector<std::string> warnings;
  };
  // A zero limit is stored as 1 and the other limit keeps its value: 0 and 5 become 1 and 5, with
  // one warning that names the setter. The first row shows that 1 itself is accepted silently.
  const std::vector<Case> cases = {
      {1, 1, 1, 1, {}},
      {0, 5, 1, 5, {"text_det_limit_side_len must be >= 1, got 0; using 1"}},
      {5, 0, 5, 1, {"text_det_max_side_limit must be >= 1, got 0; using 1"}},
  };
  for (const auto& c : cases) {
    // Opened before the builder runs and closed at the end of each round, so a case sees its own
    // warnings and none from the case before.
    base::log::ScopedCapture capture;
    const VORNOCRConfig config = VORNOCRBuilder("d", "r", "k")
                                     .text_det_limit_side_len(c.side_len)
                                     .text_det_max_side_limit(c.max_side)
                                     .into_config();
    EXPECT_EQ(config.detection.limit_side_len, c.stored_side_len);
    EXPECT_EQ(config.detection.max_side_limit, c.stored_max_side);
    std::vector<std::string> warnings;
    for (const auto& event : capture.events()) {
      EXPECT_EQ(event.level, base::log::Level::Warn);
      EXPECT_EQ(event.target, "vorn_ocr::pipeline::vornocr::builder");
      warnings.push_back(event.message);
    }
    // Comparing the full lists checks the number of warnings too; the row without a zero must log
    // nothing.
    EXPECT_EQ(warnings, c.warnings);
  }
}

// Gives validation the three kinds of path it tells apart: an existing file, a name with no file
// behind it, and the folder itself. The folder is made before each test and removed with its
// content afterwards.
class CommonBuilderConfigValidate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's address in the name keeps apart fixtures that are alive at the same time in
    // one process.
    dir_ = std::filesystem::temp_directory_path() /
           ("ocr_config_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
    // One byte is enough, since validation accepts this file without looking for a model in it.
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // test body starts.
    std::ofstream(dir_ / "model.onnx") << "x";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(CommonBuilderConfigValidate, ChecksInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::optional<std::size_t> batch_size;
    std::optional<std::filesystem::path> model_path;
    std::optional<std::size_t> pool;
    std::string error;  // empty: passes
  };
  const auto file = dir_ / "model.onnx";
  const auto missing = dir_ / "missing.onnx";
  // Rows with several faults fix the order of the checks: batch size, then path, then pool size.
  // Batch 0 with a missing path and pool 0 reports the batch size only. Absent values are skipped,
  // and 1000 is the largest batch that passes.
  const std::vector<Case> cases = {
      {"all absent", std::nullopt, std::nullopt, std::nullopt, ""},
      {"batch 1000 passes", 1000, file, 1, ""},
      {"batch 1001", 1001, file, 1,
       "resource limit exceeded: Batch size 1001 exceeds maximum allowed batch size 1000"},
      {"batch 0 before a missing path", 0, missing, 0, "batch size must be greater than 0"},
      {"missing path before pool size", 1, missing, 0, "model path does not exist: " + missing.string()},
      {"folder", 1, dir_, 1, "invalid configuration: Model path is not a file: " + dir_.string()},
      {"pool size 0", std::nullopt, file, 0, "invalid configuration: session_pool_size must be >= 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommonBuilderConfig config;
    config.batch_size = c.batch_size;
    config.model_path = c.model_path;
    config.session_pool_size = c.pool;
    const auto result = config.validate();
    // Success is turned into an empty text, so passing and failing rows share one comparison.
    EXPECT_EQ(result ? std::string() : result.error().message(), c.error);
  }
}

TEST(ConfigRecords, CopiesAreDeepAndDebugFormsNameVariants) {
  OrtSessionConfig session;
  session.optimization_level = OptimizationLevel::All;
  ExecutionProvider::CUDA cuda;
  cuda.device_id = 1;
  session.execution_providers = std::vector<ExecutionProvider>{ExecutionProvider::CPU{}, cuda};
  session.session_config_entries = std::map<std::string, std::string>{{"k", "v"}};
  OrtSessionConfig copy = session;
  // Emptying the original after the copy was made shows whether they share the list; the copy must
  // still hold both providers.
  session.execution_providers->clear();
  EXPECT_EQ(copy.execution_providers->size(), 2u);
  const std::string debug = debug_string(copy);
  EXPECT_NE(debug.find("optimization_level: Some(All)"), std::string::npos) << debug;
  // The fragment ends after device_id, leaving open what follows it. A provider without settings
  // prints as its bare name.
  EXPECT_NE(debug.find("execution_providers: Some([CPU, CUDA { device_id: Some(1)"), std::string::npos) << debug;
  EXPECT_NE(debug.find("session_config_entries: Some({\"k\": \"v\"})"), std::string::npos) << debug;

  DynamicBatchConfig batching;
  // 0.5 has an exact float value, so its printed form does not depend on rounding.
  batching.shape_compatibility = ShapeCompatibility::AspectRatio{0.5f};
  batching.padding_strategy = PaddingStrategy::Center{{1, 2, 3}};
  const std::string batching_debug = debug_string(batching);
  EXPECT_NE(batching_debug.find("AspectRatio { tolerance: 0.5 }"), std::string::npos) << batching_debug;
  EXPECT_NE(batching_debug.find("Center { fill_color: (1, 2, 3) }"), std::string::npos) << batching_debug;
}

}  // namespace
}  // namespace vorn_ocr::core
