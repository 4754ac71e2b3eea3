/*
 * Runs the model on a pooled session and turns its output into an owned array. `infer_rank` and
 * `infer_2d` check the shape of what `run` returns; `run` wraps the input, picks a slot by ticket
 * and holds its mutex while `run_locked` calls the runtime and copies the chosen output out. Each
 * slot's mutex guards its `broken` flag and run counter, while the ticket counter is atomic. The
 * output name must be looked up before a slot is locked, because the lookup locks the first slot
 * itself.
 */
#include <atomic>
#include <exception>
#include <new>

#include "base/expected.hpp"
#include "base/format.hpp"
#include "base/numeric.hpp"
#include "ocr_engine/core/inference/ort_infer.hpp"

namespace vorn_ocr::core::inference {
namespace {

std::vector<std::size_t> to_sizes(const std::vector<std::int64_t>& dims) {
  std::vector<std::size_t> out;
  out.reserve(dims.size());
  for (std::int64_t d : dims) out.push_back(base::saturating_int_cast<std::size_t>(d));
  return out;
}

// Product of the dimensions; 0 when one is negative, nothing on overflow.
std::optional<std::size_t> element_count(std::span<const std::int64_t> dims) {
  // Starting from 1 makes a scalar, which has no dimensions, count as one element; {2, 3, 4} gives
  // 24.
  std::size_t n = 1;
  for (std::int64_t d : dims) {
    // Tested before the cast, which would turn a negative dimension into a huge size.
    if (d < 0) return 0;
    if (__builtin_mul_overflow(n, static_cast<std::size_t>(d), &n)) return std::nullopt;
  }
  return n;
}

// Shared by all `OrtInfer` objects of the process, and atomic because runs on other threads may
// read it while it is being set.
std::atomic<LockedRunProbe> g_locked_run_probe{nullptr};

// Marks the session broken when the model run ends by an unexpected fault (an exception unwinding
// through it), so the half-used session is not used again.
class BreakOnFault {
 public:
  // Remembers how many exceptions were already in flight, so that only a new one counts as a
  // fault.
  explicit BreakOnFault(bool& broken) : broken_(broken), exceptions_(std::uncaught_exceptions()) {}
  ~BreakOnFault() {
    // Going from 0 to 1 marks the session. A guard made during another unwinding sees 1 both times
    // and leaves the session usable.
    if (std::uncaught_exceptions() > exceptions_) broken_ = true;
  }
  BreakOnFault(const BreakOnFault&) = delete;
  BreakOnFault& operator=(const BreakOnFault&) = delete;

 private:
  // Refers to the slot's own flag, so the guard may live only while the slot's lock is held.
  bool& broken_;
  int exceptions_;
};

}  // namespace

void set_locked_run_probe(LockedRunProbe probe) noexcept { g_locked_run_probe.store(probe); }

// Locks one slot after another, so it waits for runs in progress, and the counts need not belong
// to one common moment.
std::vector<std::uint64_t> OrtInfer::session_runs() const {
  std::vector<std::uint64_t> counts;
  counts.reserve(state_->sessions.size());
  for (const auto& slot : state_->sessions) {
    const std::lock_guard lock(slot->mutex);
    counts.push_back(slot->runs);
  }
  return counts;
}

OcrResult<std::string> OrtInfer::output_name() const {
  // A stored name needs no lock. Otherwise the first session is asked, which waits for a run that
  // holds that slot.
  if (state_->output_name) return *state_->output_name;
  SessionSlot& slot = *state_->sessions.front();
  const std::lock_guard lock(slot.mutex);
  if (slot.broken) return std::unexpected(VORNOCRError::invalid_input("Failed to acquire session lock"));
  auto outputs = session_output_names(*slot.session);
  if (!outputs || outputs->empty()) {
    return std::unexpected(
        VORNOCRError::invalid_input("No outputs available in session - model may be invalid or corrupted"));
  }
  return std::move(outputs->front());
}

// Any failure gives nothing, not an error. A declared scalar gives an empty vector instead, so the
// two cases can be told apart.
std::optional<std::vector<std::int64_t>> OrtInfer::declared_output_shape() const {
  const auto api_result = ort_api();
  if (!api_result || state_->sessions.empty()) return std::nullopt;
  const OrtApi& api = **api_result;
  SessionSlot& slot = *state_->sessions.front();
  const std::lock_guard lock(slot.mutex);
  if (slot.broken) return std::nullopt;
  OrtTypeInfo* raw_type = nullptr;
  if (!from_ort(api, api.SessionGetOutputTypeInfo(slot.session.get(), 0, &raw_type))) return std::nullopt;
  std::optional<std::vector<std::int64_t>> shape;
  // Points into `raw_type` and is not released separately; it must not be used after
  // `ReleaseTypeInfo` below.
  const OrtTensorTypeAndShapeInfo* tensor_info = nullptr;
  std::size_t rank = 0;
  // The cast succeeds with a null result when the output is not a tensor, such as a sequence or a
  // map, hence the extra null test.
  if (from_ort(api, api.CastTypeInfoToTensorInfo(raw_type, &tensor_info)) && tensor_info != nullptr &&
      from_ort(api, api.GetDimensionsCount(tensor_info, &rank))) {
    std::vector<std::int64_t> dims(rank);
    if (from_ort(api, api.GetDimensions(tensor_info, dims.data(), rank))) shape = std::move(dims);
  }
  // No path returns between obtaining the type info and this line, so one release covers success
  // and failure of the queries.
  api.ReleaseTypeInfo(raw_type);
  return shape;
}

// The round-robin session when it is free, else the next free one after it, so that runs overlapping
// in time spread over the pool instead of queueing on one session while others idle. Only a hint: a
// session found free may be taken before the run locks it, and the run then waits for it.
std::size_t OrtInfer::first_free_session(const State& state, std::size_t round_robin) {
  const std::size_t pool = state.sessions.size();
  for (std::size_t k = 0; k < pool; ++k) {
    // Wraps around the pool: with 4 sessions and a start of 2, the order is 2, 3, 0, 1.
    const std::size_t index = (round_robin + k) % pool;
    std::mutex& mutex = state.sessions[index]->mutex;
    if (mutex.try_lock()) {
      mutex.unlock();
      return index;
    }
  }
  // Every session was busy. The round-robin choice still spreads the waiting runs over the pool.
  return round_robin;
}

OcrResult<OrtInfer::RawOutput> OrtInfer::run(const ArrayView4& input, const OrtRunOptions* options) const {
  const State& state = *state_;
  const OrtApi& api = *TRY(ort_api());
  RawOutput raw;
  // Recorded first because the error reports below quote it, and `infer_2d` does too.
  raw.input_shape.assign(input.shape().begin(), input.shape().end());

  // Must come before the slot is locked: `output_name` may lock the first slot, and locking a
  // `std::mutex` twice on one thread is undefined behaviour, typically a deadlock.
  auto output = output_name();
  if (!output) {
    return std::unexpected(VORNOCRError::inference_from_error(
        state.model_name, base::format("Failed to get output name for model at '{}'", state.model_path.string()),
        std::move(output).error()));
  }
  const std::string& output_name = *output;

  // The tensor borrows the caller's elements; the runtime only reads an input.
  const auto tensor_error = [&](OrtError error) {
    return std::unexpected(VORNOCRError::model_inference(
        state.model_name, "tensor_conversion", 0, raw.input_shape,
        base::format("Failed to convert input tensor with shape {}", shape_text(raw.input_shape)), std::move(error)));
  };
  std::array<std::int64_t, 4> dims{};
  for (std::size_t d = 0; d < 4; ++d) dims[d] = base::saturating_int_cast<std::int64_t>(input.dim(d));
  OrtMemoryInfo* raw_memory = nullptr;
  // Describes where the caller's buffer lives, in CPU memory; the input is not allocated from an
  // arena.
  if (auto made = from_ort(api, api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory)); !made) {
    return tensor_error(std::move(made).error());
  }
  const OrtMemoryInfoPtr memory(raw_memory);
  OrtValue* raw_tensor = nullptr;
  // The C function takes a mutable pointer, hence the cast, and a length in bytes: a 1x3x32x100
  // input has 9600 floats, so 38400 bytes.
  if (auto made = from_ort(api, api.CreateTensorWithDataAsOrtValue(
                                    memory.get(), const_cast<float*>(input.data().data()), input.data().size_bytes(),
                                    dims.data(), dims.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_tensor));
      !made) {
    return tensor_error(std::move(made).error());
  }
  // Built before the lock is taken, so that the session is not held during the conversion.
  const OrtValuePtr tensor(raw_tensor);

  const std::size_t pool = state.sessions.size();
  // `fetch_add` returns the value before the increment, so tickets start at 0. With 3 sessions,
  // ticket 7 starts the search at index 1.
  const std::uint64_t ticket = state_->next_session.fetch_add(1);
  const std::size_t index = first_free_session(state, static_cast<std::size_t>(ticket % pool));
  SessionSlot& slot = *state.sessions[index];
  const std::lock_guard lock(slot.mutex);
  // Checked under the lock, since the run waited for may have just broken the session.
  if (slot.broken) {
    return std::unexpected(VORNOCRError::inference(
        state.model_name, base::format("Failed to acquire session lock for session {}/{}", index, pool),
        "Session lock acquisition failed"));
  }
  // Counted after the check, so a run refused by a broken session is not included.
  ++slot.runs;
  // An exception of this run's own code (an allocation, most likely) is an ordinary failure of this
  // run: the session is left as it was and the next run may use it.
  try {
    return run_locked(slot, tensor.get(), output_name, options, std::move(raw));
  } catch (const std::exception& error) {
    // The lock is still held here. If the exception came out of the runtime call, `BreakOnFault`
    // has already marked the slot during unwinding.
    return std::unexpected(VORNOCRError::inference(
        state.model_name, base::format("Run on session {}/{} failed", index, pool), error.what()));
  }
}

// The caller must hold `slot.mutex` and keep `tensor` alive. `raw` arrives with the input shape
// filled in and leaves with the output's dimensions and data.
OcrResult<OrtInfer::RawOutput> OrtInfer::run_locked(SessionSlot& slot, const OrtValue* tensor,
                                                    const std::string& output_name, const OrtRunOptions* options,
                                                    RawOutput raw) const {
  const State& state = *state_;
  const OrtApi& api = *TRY(ort_api());
  // Called outside the scope of `BreakOnFault`, so an exception thrown by the probe leaves the
  // session usable.
  if (const LockedRunProbe probe = g_locked_run_probe.load()) probe();

  // Every output is computed; the chosen one is read.
  std::vector<const char*> requested;
  // The list's size stands for "not found yet".
  std::size_t chosen = state.all_outputs.size();
  for (std::size_t i = 0; i < state.all_outputs.size(); ++i) {
    requested.push_back(state.all_outputs[i].c_str());
    // The second test keeps the first match when a name occurs twice.
    if (state.all_outputs[i] == output_name && chosen == state.all_outputs.size()) chosen = i;
  }
  // A name missing from the list is appended, and its index is then exactly `chosen`. With an
  // empty list, one output is requested and `chosen` is 0.
  if (chosen == state.all_outputs.size()) requested.push_back(output_name.c_str());
  // Null entries tell the runtime to allocate the outputs itself.
  std::vector<OrtValue*> outputs(requested.size(), nullptr);
  const char* input_names[] = {state.input_name.c_str()};
  const OrtValue* inputs[] = {tensor};
  // Reserved before the run, so taking ownership of its outputs cannot fail.
  std::vector<OrtValuePtr> owned_outputs;
  owned_outputs.reserve(outputs.size());
  const auto status = [&] {
    // Lives only inside this lambda, so its scope is the runtime call. An error status returns
    // normally and does not break the session; only an exception does.
    const BreakOnFault guard(slot.broken);
    return from_ort(api, api.Run(slot.session.get(), options, input_names, inputs, 1, requested.data(),
                                 requested.size(), outputs.data()));
  }();
  // Takes ownership before the status is looked at, so any value left by a failed run is freed
  // too. The order is kept, so `chosen` is valid here as well.
  for (OrtValue* value : outputs) owned_outputs.emplace_back(value);
  if (!status) {
    return std::unexpected(VORNOCRError::model_inference(
        state.model_name, "forward_pass", 0, raw.input_shape,
        base::format("ONNX Runtime inference failed with input '{}' -> output '{}'", state.input_name, output_name),
        status.error()));
  }

  const auto extraction_error = [&](OrtError error) {
    return std::unexpected(VORNOCRError::model_inference(
        state.model_name, "output_extraction", 0, raw.input_shape,
        base::format("Failed to extract output tensor '{}' as f32", output_name), std::move(error)));
  };
  OrtValue* value = owned_outputs[chosen].get();
  if (value == nullptr) return extraction_error(ort_fail("the run returned no value for the output"));
  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  if (auto got = from_ort(api, api.GetTensorTypeAndShape(value, &raw_info)); !got) {
    return extraction_error(std::move(got).error());
  }
  const OrtTensorTypeAndShapeInfoPtr info(raw_info);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::size_t rank = 0;
  std::size_t stored = 0;
  if (auto got = from_ort(api, api.GetTensorElementType(info.get(), &type)); !got) {
    return extraction_error(std::move(got).error());
  }
  // Other element types are refused, not converted, because the buffer is read as floats below.
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return extraction_error(OrtError(ORT_INVALID_ARGUMENT,
                                     base::format("output tensor element type {} is not f32", static_cast<int>(type))));
  }
  if (auto got = from_ort(api, api.GetDimensionsCount(info.get(), &rank)); !got) {
    return extraction_error(std::move(got).error());
  }
  raw.dims.resize(rank);
  if (auto got = from_ort(api, api.GetDimensions(info.get(), raw.dims.data(), rank)); !got) {
    return extraction_error(std::move(got).error());
  }
  if (auto got = from_ort(api, api.GetTensorShapeElementCount(info.get(), &stored)); !got) {
    return extraction_error(std::move(got).error());
  }
  float* data = nullptr;
  // An empty output skips the data query. The pointer stays null, and copying a null range of
  // length 0 is valid.
  if (stored != 0) {
    void* mutable_data = nullptr;
    if (auto got = from_ort(api, api.GetTensorMutableData(value, &mutable_data)); !got) {
      return extraction_error(std::move(got).error());
    }
    data = static_cast<float*>(mutable_data);
  }
  try {
    // Has to copy: the buffer belongs to `owned_outputs`, which is destroyed on return.
    raw.data.assign(data, data + stored);
  } catch (const std::bad_alloc&) {
    // Caught here to report the element count; the handler in `run` would give only a general
    // failure.
    return std::unexpected(VORNOCRError(
        ShapeError(ShapeError::Kind::Overflow, base::format("{} output elements cannot be copied", stored))));
  }
  return raw;
}

template <std::size_t R>
OcrResult<Array<R>> OrtInfer::infer_rank(const ArrayView4& input) const {
  RawOutput raw = TRY(run(input));
  const auto count = element_count(raw.dims).value_or(0);
  const std::vector<std::size_t> dims = to_sizes(raw.dims);
  // Must come before the copy into `shape`, which has room for exactly R dimensions.
  if (raw.dims.size() != R) {
    return std::unexpected(VORNOCRError::tensor_operation(
        "output_validation", {R}, {raw.dims.size()},
        base::format("Model '{}' {}D inference: expected {}D output tensor, got {}D with shape {}", model_name(), R, R,
                     raw.dims.size(), shape_text(dims)),
        "Invalid output tensor dimensions"));
  }
  // Compares the product of the dimensions with the values copied: {1, 40, 97} needs 3880.
  if (count != raw.data.size()) {
    return std::unexpected(VORNOCRError::invalid_input(
        base::format("Output data size mismatch: expected {}, got {}", count, raw.data.size())));
  }
  Shape<R> shape{};
  std::copy(dims.begin(), dims.end(), shape.begin());
  auto array = Array<R>::from_vec(shape, std::move(raw.data));
  if (!array) return std::unexpected(VORNOCRError(std::move(array).error()));
  return std::move(*array);
}

OcrResult<Array4> OrtInfer::infer_4d(const ArrayView4& input) const { return infer_rank<4>(input); }

OcrResult<void> OrtInfer::give_back_shared_arena(const ArrayView4& probe) const {
  auto options = create_arena_shrinking_run_options();
  if (!options) {
    return std::unexpected(VORNOCRError::inference_from_error(state_->model_name, "Failed to create run options",
                                                              std::move(options).error()));
  }
  // The output is discarded, as only the shrinking at the end of the run matters. `options` stays
  // owned here until the run is over.
  TRY(run(probe, options->get()));
  return {};
}

OcrResult<Array3> OrtInfer::infer_3d(const ArrayView4& input) const { return infer_rank<3>(input); }

// Accepts outputs of rank 2 or more, provided the values fill exactly one row of `classes` for
// each input item.
OcrResult<Array2> OrtInfer::infer_2d(const ArrayView4& input) const {
  RawOutput raw = TRY(run(input));
  const std::vector<std::size_t> dims = to_sizes(raw.dims);
  if (raw.dims.size() < 2) {
    // No second dimension to read the classes from.
    return std::unexpected(VORNOCRError::tensor_operation(
        "output_validation", {2}, {raw.dims.size()},
        base::format("Model '{}' 2D inference: expected at least 2D output tensor, got {}D with shape {}", model_name(),
                     raw.dims.size(), shape_text(dims)),
        "Invalid output tensor dimensions"));
  }
  const std::size_t batch = input.dim(0);
  const std::size_t classes = dims[1];
  std::size_t expected = 0;
  const bool overflow = __builtin_mul_overflow(batch, classes, &expected);
  const std::size_t count = element_count(raw.dims).value_or(0);
  // For a batch of 2, an output of {2, 10, 1, 1} holds 20 values and passes as 2 rows of 10, while
  // {2, 10, 3} holds 60 and fails.
  if (overflow || count != expected || raw.data.size() != count) {
    return std::unexpected(VORNOCRError::tensor_operation(
        "output_data_validation", {expected}, {count},
        base::format("Model '{}' 2D inference: output data size mismatch for input shape {} -> output shape {}",
                     model_name(), shape_text(raw.input_shape), shape_text(dims)),
        "Output tensor data size mismatch"));
  }
  auto array = Array2::from_vec({batch, classes}, std::move(raw.data));
  if (!array) return std::unexpected(VORNOCRError(std::move(array).error()));
  return std::move(*array);
}

}  // namespace vorn_ocr::core::inference
