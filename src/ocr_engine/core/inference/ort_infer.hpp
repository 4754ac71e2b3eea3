#pragma once
// `OrtInfer`: one model file and a small pool of ONNX Runtime sessions of it, all built at
// construction. A run feeds one 4-D float input to one named model input, runs the model once and
// returns the model's first output as an owned float array of the rank the caller expects. Runs take
// the `OrtInfer` by const reference and may be called from several threads: each run takes the lock
// of one session, chosen round-robin among the sessions not busy.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ocr_engine/core/config.hpp"
#include "ocr_engine/core/errors.hpp"
#include "ocr_engine/core/inference/ort_handles.hpp"
#include "ocr_engine/core/ndarray.hpp"

namespace vorn_ocr::core::inference {

// The name used in errors when none is configured: the file name without its last extension, or
// "unknown_model" when the path has no file name that is valid UTF-8.
[[nodiscard]] std::string default_model_name(const std::filesystem::path& model_path);

// The model input the rectifier feeds: the first of "x", "input", "images", "data", "image" that the
// model has, else "x".
[[nodiscard]] std::string choose_input_name(const std::vector<std::string>& model_inputs);

// For tests: a function that every run calls while it holds its session lock, just before the model
// runs; it may throw to stand for a failure of the run's own code there (an allocation, say). Null (the
// default) calls nothing.
using LockedRunProbe = void (*)();
void set_locked_run_probe(LockedRunProbe probe) noexcept;

class OrtInfer {
 public:
  // Builds `session_pool_size` sessions (absent or 0: one) with `ort_session` applied. The input name
  // is `input_name`, else "x". Sessions set to use the environment's allocators
  // ("session.use_env_allocators" "1") also run without the memory pattern. With one intra-op thread
  // per run the sessions are slots over one ONNX Runtime session, which holds the weights once.
  [[nodiscard]] static OcrResult<OrtInfer> create(const CommonBuilderConfig& common,
                                                  const std::filesystem::path& model_path,
                                                  std::optional<std::string> input_name = std::nullopt);
  // As `create`, with the input name chosen from the model's inputs (`choose_input_name`).
  [[nodiscard]] static OcrResult<OrtInfer> create_with_input_names(const CommonBuilderConfig& common,
                                                                   const std::filesystem::path& model_path);

  OrtInfer(OrtInfer&&) noexcept = default;
  OrtInfer& operator=(OrtInfer&&) noexcept = default;
  ~OrtInfer();

  // The output the runs read: the model's first output.
  [[nodiscard]] OcrResult<std::string> output_name() const;

  // The input must stay alive and unchanged until the run returns; it is handed over without a copy.
  [[nodiscard]] OcrResult<Array4> infer_4d(const ArrayView4& input) const;
  [[nodiscard]] OcrResult<Array3> infer_3d(const ArrayView4& input) const;
  // Reads the output as d0-of-the-input rows of (the output's second dimension) values.
  [[nodiscard]] OcrResult<Array2> infer_2d(const ArrayView4& input) const;
  [[nodiscard]] OcrResult<Array4> infer_4d(const Array4& input) const { return infer_4d(input.view()); }
  [[nodiscard]] OcrResult<Array3> infer_3d(const Array4& input) const { return infer_3d(input.view()); }
  [[nodiscard]] OcrResult<Array2> infer_2d(const Array4& input) const { return infer_2d(input.view()); }

  // Runs the model once on `probe` (a small input it accepts) with the shared arena giving back, at
  // the end, every block no run holds. Called when the engine falls idle after a reading: shrinking
  // after every run would free and map again the same blocks between the pieces of one reading.
  [[nodiscard]] OcrResult<void> give_back_shared_arena(const ArrayView4& probe) const;

  // The shape the model declares for its first output (-1 for a free dimension); nothing when the
  // model declares none. Reads metadata only, no run.
  [[nodiscard]] std::optional<std::vector<std::int64_t>> declared_output_shape() const;

  [[nodiscard]] const std::string& model_name() const noexcept { return state_->model_name; }
  [[nodiscard]] const std::string& input_name() const noexcept { return state_->input_name; }
  [[nodiscard]] const std::filesystem::path& model_path() const noexcept { return state_->model_path; }
  [[nodiscard]] std::size_t session_count() const noexcept { return state_->sessions.size(); }
  // How many runs have chosen a session; run k (from 0) used session k mod session_count() when
  // that one was free.
  [[nodiscard]] std::uint64_t runs_started() const noexcept { return state_->next_session.load(); }
  // Per session, how many runs took its lock.
  [[nodiscard]] std::vector<std::uint64_t> session_runs() const;

 private:
  struct SessionSlot {
    std::mutex mutex;
    // Set when the model run itself ended by an unexpected fault, leaving the session in an unknown
    // state; it is never used again. Failures of the run's own code around it leave it usable.
    bool broken = false;
    std::uint64_t runs = 0;
    // Slots of single-threaded runs share one session (see `build`).
    std::shared_ptr<OrtSession> session;
  };
  struct State {
    std::vector<std::unique_ptr<SessionSlot>> sessions;
    std::atomic<std::uint64_t> next_session{0};
    std::filesystem::path model_path;
    std::string model_name;
    std::string input_name;
    std::optional<std::string> output_name;
    // All output names of the model; a run computes every output.
    std::vector<std::string> all_outputs;
  };
  // The chosen output after a run, copied out under the session lock.
  struct RawOutput {
    std::vector<std::int64_t> dims;
    std::vector<float> data;
    std::vector<std::size_t> input_shape;
  };

  enum class InputNames { Given, FromModel };

  explicit OrtInfer(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}

  [[nodiscard]] static OcrResult<OrtInfer> build(const CommonBuilderConfig& common,
                                                 const std::filesystem::path& model_path,
                                                 std::optional<std::string> input_name, InputNames names);
  // `options` null: the runtime's default run options.
  [[nodiscard]] OcrResult<RawOutput> run(const ArrayView4& input, const OrtRunOptions* options = nullptr) const;
  // The part of a run that holds the slot's lock.
  [[nodiscard]] OcrResult<RawOutput> run_locked(SessionSlot& slot, const OrtValue* tensor,
                                                const std::string& output_name, const OrtRunOptions* options,
                                                RawOutput raw) const;
  [[nodiscard]] static std::size_t first_free_session(const State& state, std::size_t round_robin);
  template <std::size_t R>
  [[nodiscard]] OcrResult<Array<R>> infer_rank(const ArrayView4& input) const;

  std::unique_ptr<State> state_;
};

}  // namespace vorn_ocr::core::inference

namespace vorn_ocr {
using core::inference::OrtInfer;
}  // namespace vorn_ocr
