/*
 * Checks that rewriting an ONNX model changes its graph but not its results. Small writer
 * functions build protobuf bytes for a graph with a convolution, an affine step and an activation;
 * rewrite_model then turns them into a second model, and run() executes both in ONNX Runtime on
 * the same input. The tests compare the outputs within a tolerance and also the counts of rewrites
 * made, since equal outputs alone would not show that anything was rewritten. Near misses, broken
 * bytes and two real models follow the same scheme.
 */
#include "ocr_engine/core/inference/model_rewrite.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/test_data.hpp"
#include "ocr_engine/core/inference/ort_handles.hpp"

namespace vorn_ocr::core::inference {
namespace {

// --- A small ONNX writer, to make the graphs the rewrites look for. ---

void varint(std::string& out, std::uint64_t v) {
  // Protobuf's variable-length integer: seven bits per byte, lowest first, with the top bit set
  // while more bytes follow. 300 becomes 0xAC 0x02.
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>((v & 0x7f) | 0x80));
  // The last byte has a clear top bit. It is written even for 0, which therefore takes one byte
  // and not none.
  out.push_back(static_cast<char>(v));
}
// A length-delimited field (wire type 2): key, byte count, content. Field 7 has the key 7 * 8 + 2
// = 58. Since a nested message is encoded like a string, messages are built from the inside out by
// passing one result to the next call.
std::string field(std::uint32_t number, const std::string& bytes) {
  std::string out;
  varint(out, (std::uint64_t{number} << 3) | 2);
  varint(out, bytes.size());
  return out + bytes;
}
// An integer field (wire type 0). The argument's type picks between this overload and the one for
// bytes.
std::string field(std::uint32_t number, std::uint64_t value) {
  std::string out;
  varint(out, std::uint64_t{number} << 3);
  varint(out, value);
  return out;
}
// A four-byte field (wire type 5). Shifting the bits out writes the lowest byte first on a host of
// either byte order, as protobuf requires.
std::string fixed32(std::uint32_t number, float value) {
  std::string out;
  varint(out, (std::uint64_t{number} << 3) | 5);
  const auto bits = std::bit_cast<std::uint32_t>(value);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
  return out;
}

// A TensorProto: dims in field 1, the element type in 2 (1 is float), the name in 8 and the raw
// little-endian values in 9. The number of values must equal the product of dims; with no dims
// that is a single value, a scalar of rank 0.
std::string tensor(const std::string& name, const std::vector<std::int64_t>& dims, const std::vector<float>& values) {
  std::string out;
  for (const std::int64_t d : dims) out += field(1, static_cast<std::uint64_t>(d));
  out += field(2, std::uint64_t{1});
  out += field(8, name);
  std::string raw;
  for (const float v : values) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int b = 0; b < 4; ++b) raw.push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
  }
  return out + field(9, raw);
}

// A NodeProto with one output. The node's name is derived from the output's, so distinct outputs
// give distinct node names; the edges of the graph come from the input and output names alone.
std::string node(const std::string& op, const std::vector<std::string>& inputs, const std::string& output,
                 const std::vector<std::string>& attributes = {}) {
  std::string out;
  for (const std::string& input : inputs) out += field(1, input);
  out += field(2, output) + field(3, output + "_node") + field(4, op);
  for (const std::string& attribute : attributes) out += field(5, attribute);
  return out;
}
// Field 20 states which value field of an attribute counts: 1 for the float in field 2.
std::string float_attribute(const std::string& name, float value) {
  return field(1, name) + fixed32(2, value) + field(20, std::uint64_t{1});
}
// Type 7 marks a list of integers, written as one entry of field 8 per value.
std::string ints_attribute(const std::string& name, const std::vector<std::int64_t>& values) {
  std::string out = field(1, name);
  for (const std::int64_t v : values) out += field(8, static_cast<std::uint64_t>(v));
  return out + field(20, std::uint64_t{7});
}
// Constants are written as nodes without inputs, not as graph initializers, so the rewrite has to
// find its scales and weights in Constant nodes. Other nodes refer to the value by the name given
// here.
std::string constant(const std::string& name, const std::vector<std::int64_t>& dims, const std::vector<float>& values) {
  const std::string value = field(1, "value") + field(5, tensor(name, dims, values)) + field(20, std::uint64_t{4});
  return node("Constant", {}, name, {value});
}
// Read from the innermost call outwards: each size becomes a dimension, the dimensions a shape,
// and the shape together with the float element type becomes the tensor type of the named value.
std::string value_info(const std::string& name, const std::vector<std::int64_t>& dims) {
  std::string shape;
  for (const std::int64_t d : dims) shape += field(1, field(1, static_cast<std::uint64_t>(d)));
  return field(1, name) + field(2, field(1, field(1, std::uint64_t{1}) + field(2, shape)));
}

// Channels into and out of the first Conv, and the height and width of its image. The channel
// counts differ, which keeps the first two axes of the weights {3, 2, 3, 3} apart.
constexpr std::int64_t kIn = 2, kOut = 3, kSide = 5;

// The shape of one convolution block of the PP-OCR models: Conv, the affine step, hard-swish, in
// the given opset (Clip's bounds are attributes before 11, inputs from 11 on).
struct Block {
  // The defaults describe a block that both rewrites accept; a test changes single fields to vary
  // or spoil it.
  int opset = 9;
  bool bias = true;
  std::vector<std::int64_t> scale_dims = {1};
  // This bound and the divisor must both be 6 for the steps to be hard-swish, z * clip(z + 3, 0,
  // 6) / 6.
  float clip_high = 6;
  float divisor = 6;
  bool conv_output_shown = false;  // the Conv's own output is also a graph output
  // Then the affine step after the activation and a second Conv of this kernel (0: none), padded
  // when it is wider than 1.
  std::int64_t next_kernel = 0;
};

// Output channels of the optional second Conv, different again from the three it reads.
constexpr std::int64_t kNextOut = 2;

// Writes the graph in the order data flows: c = Conv(x), z = 1.7 * c + 0.4, then z * clip(z + 3) /
// divisor. With a second Conv, the result h first goes through -1.3 * h + 0.6. The graph's result
// is called y in either case.
std::string model(const Block& block) {
  std::vector<float> weights(static_cast<std::size_t>(kOut * kIn * 9));
  // A sine gives weights of both signs that are the same on every run; there are 3 * 2 * 9 = 54 of
  // them.
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = std::sin(static_cast<float>(i)) * 0.5f;
  std::string graph;
  graph += field(1, constant("W", {kOut, kIn, 3, 3}, weights));
  std::vector<std::string> conv_inputs = {"x", "W"};
  // Without a bias the Conv has two inputs, so the 0.4 added later finds no existing bias to be
  // merged into.
  if (block.bias) {
    graph += field(1, constant("B", {kOut}, {0.1f, -0.2f, 0.3f}));
    conv_inputs.push_back("B");
  }
  // An empty list of dims leaves the product at 1, the single value of a rank 0 scalar. Dims {3,
  // 1, 1} give three values.
  std::size_t scale_count = 1;
  for (const std::int64_t d : block.scale_dims) scale_count *= static_cast<std::size_t>(d);
  // Folding rests on s * (W * x + B) + b = (s * W) * x + (s * B + b). For the first channel the
  // bias goes from 0.1 to 1.7 * 0.1 + 0.4 = 0.57.
  graph += field(1, constant("s", block.scale_dims, std::vector<float>(scale_count, 1.7f)));
  graph += field(1, constant("b", {1}, {0.4f}));
  graph += field(1, constant("three", {1}, {3.0f}));
  graph += field(1, constant("divisor", {1}, {block.divisor}));
  graph += field(1, node("Conv", conv_inputs, "c",
                         {ints_attribute("kernel_shape", {3, 3}), ints_attribute("pads", {1, 1, 1, 1})}));
  // The constant comes first in this Mul and second in the Add below; the step before the second
  // Conv has them the other way round, so both operand orders are met.
  graph += field(1, node("Mul", {"s", "c"}, "m"));
  graph += field(1, node("Add", {"m", "b"}, "z"));
  graph += field(1, node("Add", {"z", "three"}, "z3"));
  if (block.opset >= 11) {
    graph += field(1, constant("low", {}, {0.0f}));
    graph += field(1, constant("high", {}, {block.clip_high}));
    graph += field(1, node("Clip", {"z3", "low", "high"}, "clipped"));
  } else {
    graph += field(1, node("Clip", {"z3"}, "clipped",
                           {float_attribute("min", 0.0f), float_attribute("max", block.clip_high)}));
  }
  graph += field(1, node("Mul", {"z", "clipped"}, "product"));
  const std::int64_t k = block.next_kernel;
  // The activation's result is the graph output only when no second Conv follows; otherwise that
  // Conv produces y.
  graph += field(1, node("Div", {"product", "divisor"}, k > 0 ? "h" : "y"));
  if (k > 0) {
    std::vector<float> next(static_cast<std::size_t>(kNextOut * kOut * k * k));
    for (std::size_t i = 0; i < next.size(); ++i) next[i] = std::cos(static_cast<float>(i)) * 0.7f;
    graph += field(1, constant("W2", {kNextOut, kOut, k, k}, next));
    graph += field(1, constant("s2", {1}, {-1.3f}));
    graph += field(1, constant("b2", {1}, {0.6f}));
    // The scale -1.3 can move into the weights of the next Conv even when it pads, because a
    // padded zero times the scale is still zero. The offset 0.6 cannot simply become a bias there:
    // padding is added after the offset, so the border would receive it where it should stay 0.
    graph += field(1, node("Mul", {"h", "s2"}, "hs2"));
    graph += field(1, node("Add", {"b2", "hs2"}, "hb2"));
    // Half the kernel, rounded down, keeps the image at 5 x 5: kernel 1 needs no padding, kernel 3
    // needs 1 on each side.
    const std::int64_t pad = k / 2;
    graph += field(1, node("Conv", {"hb2", "W2"}, "y",
                           {ints_attribute("kernel_shape", {k, k}), ints_attribute("pads", {pad, pad, pad, pad})}));
  }
  graph += field(2, std::string("block"));
  graph += field(11, value_info("x", {1, kIn, kSide, kSide}));
  graph += field(12, value_info("y", {1, k > 0 ? kNextOut : kOut, kSide, kSide}));
  // Listed after y on purpose: run() reads the first output, which must remain the block's result.
  if (block.conv_output_shown) graph += field(12, value_info("c", {1, kOut, kSide, kSide}));
  const std::string opset = field(1, std::string()) + field(2, static_cast<std::uint64_t>(block.opset));
  // A ModelProto holds the format version in field 1, the operator set in 8 and the graph in 7.
  // The graph is written last.
  return field(1, std::uint64_t{7}) + field(8, opset) + field(7, graph);
}

// Runs `model` on `input` ([1, kIn, kSide, kSide] or the real model's shape) and returns output `y`.
std::vector<float> run(const std::string& bytes, std::vector<float> input, const std::vector<std::int64_t>& shape,
                       const char* input_name = "x") {
  const OrtApi& api = *ort_api().value();
  OrtEnv* env = shared_env().value();
  auto options = create_session_options().value();
  // The C interface returns handles through raw pointers. Each is put into an owning pointer right
  // after its call, so the early returns below release what was created before.
  OrtSession* raw_session = nullptr;
  if (!from_ort(api, api.CreateSessionFromArray(env, bytes.data(), bytes.size(), options.get(), &raw_session))) {
    // A fatal assertion needs a function returning void, so the failure is recorded by hand and an
    // empty result returned.
    ADD_FAILURE() << "the model does not load";
    return {};
  }
  const OrtSessionPtr session(raw_session);
  OrtMemoryInfo* raw_memory = nullptr;
  EXPECT_TRUE(from_ort(api, api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory)));
  const OrtMemoryInfoPtr memory(raw_memory);
  OrtValue* raw_input = nullptr;
  // The tensor uses the buffer of input without copying it, which must therefore live until Run
  // has finished; the by-value parameter does. The length is given in bytes, four per float.
  EXPECT_TRUE(from_ort(api, api.CreateTensorWithDataAsOrtValue(memory.get(), input.data(), input.size() * 4,
                                                               shape.data(), shape.size(),
                                                               ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_input)));
  const OrtValuePtr tensor(raw_input);
  // The name is kept in a local string because the array below only points to its characters.
  const std::string output_name = session_output_names(*session).value().front();
  const char* output_names[] = {output_name.c_str()};
  const OrtValue* inputs[] = {tensor.get()};
  OrtValue* raw_output = nullptr;
  if (!from_ort(api, api.Run(session.get(), nullptr, &input_name, inputs, 1, output_names, 1, &raw_output))) {
    ADD_FAILURE() << "the model does not run";
    return {};
  }
  const OrtValuePtr output(raw_output);
  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  EXPECT_TRUE(from_ort(api, api.GetTensorTypeAndShape(output.get(), &raw_info)));
  const OrtTensorTypeAndShapeInfoPtr info(raw_info);
  std::size_t count = 0;
  EXPECT_TRUE(from_ort(api, api.GetTensorShapeElementCount(info.get(), &count)));
  void* data = nullptr;
  EXPECT_TRUE(from_ort(api, api.GetTensorMutableData(output.get(), &data)));
  const auto* values = static_cast<const float*>(data);
  // The values are copied into the returned vector before the output tensor that owns them is
  // released.
  return {values, values + count};
}

// Unequal sizes are reported as a failure, and the loop then covers only the shared length, so it
// never reads past the shorter vector.
float largest_difference(const std::vector<float>& a, const std::vector<float>& b) {
  EXPECT_EQ(a.size(), b.size());
  float largest = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

// Repeatable input between -1.5 and 1.5, with both signs.
std::vector<float> wave(std::size_t count) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = std::sin(static_cast<float>(i) * 0.37f) * 1.5f;
  return values;
}

TEST(ModelRewrite, ConvolutionBlocksComputeTheSameAfterTheRewrite) {
  struct Case {
    const char* name;
    Block block;
    std::size_t folded_scale = 0;
  };
  // The last number is the count of scales expected to move into a following Conv. It is 0 where
  // no second Conv exists.
  const std::vector<Case> cases = {
      {"Clip bounds as attributes, Conv with bias", {.opset = 9}},
      {"Clip bounds as inputs", {.opset = 11}},
      {"Conv without bias", {.opset = 9, .bias = false}},
      {"scalar of rank 0", {.opset = 11, .scale_dims = {}}},
      {"then a 1 x 1 Conv", {.opset = 9, .next_kernel = 1}, 1},
      {"then a padded 3 x 3 Conv", {.opset = 11, .next_kernel = 3}, 1},
  };
  const std::vector<std::int64_t> shape = {1, kIn, kSide, kSide};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = model(c.block);
    const auto rewritten = rewrite_model(original);
    ASSERT_TRUE(rewritten.has_value());
    // One fold and one hard-swish per block. Without these counts, a rewrite that left the graph
    // as it was would pass the comparison of outputs.
    EXPECT_EQ(rewritten->folded_affine, 1u);
    EXPECT_EQ(rewritten->hard_swish, 1u);
    EXPECT_EQ(rewritten->folded_scale, c.folded_scale);
    const auto input = wave(static_cast<std::size_t>(kIn * kSide * kSide));
    const auto expected = run(original, input, shape);
    const auto got = run(rewritten->model, input, shape);
    // 75 values from the first Conv's three channels, or 50 when the second Conv reduces them to
    // two.
    ASSERT_EQ(got.size(), static_cast<std::size_t>((c.block.next_kernel > 0 ? kNextOut : kOut) * kSide * kSide));
    // Folded constants are rounded at other points than the separate steps, so the results are
    // close but need not be equal to the last bit.
    EXPECT_LT(largest_difference(expected, got), 1e-5f);
  }
}

TEST(ModelRewrite, LeavesStepsThatAreNotTheSameFunction) {
  struct Case {
    const char* name;
    Block block;
    std::size_t folded;
    std::size_t hard_swish;
  };
  // Each row spoils one rewrite and leaves the other possible. Folding into a Conv whose output is
  // read elsewhere would change that other reader's values. At z = 3 hard-swish gives 3, while
  // dividing by 3 gives 6 and clipping to 1 gives 0.5.
  const std::vector<Case> cases = {
      // A scale per channel is not folded here (the runtime's own fusions take those).
      {"scale of three values", {.scale_dims = {3, 1, 1}}, 0, 1},
      {"Conv output read elsewhere too", {.conv_output_shown = true}, 0, 1},
      {"Clip to 0..1", {.clip_high = 1}, 1, 0},
      {"Div by 3", {.divisor = 3}, 1, 0},
  };
  const std::vector<std::int64_t> shape = {1, kIn, kSide, kSide};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = model(c.block);
    const auto rewritten = rewrite_model(original);
    // A result is still expected here, as one of the two rewrites applies in every row.
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(rewritten->folded_affine, c.folded);
    EXPECT_EQ(rewritten->hard_swish, c.hard_swish);
    const auto input = wave(static_cast<std::size_t>(kIn * kSide * kSide));
    EXPECT_LT(largest_difference(run(original, input, shape), run(rewritten->model, input, shape)), 1e-5f);
  }
}

TEST(ModelRewrite, BytesThatAreNoModelAreLeftToTheRuntime) {
  EXPECT_FALSE(rewrite_model("").has_value());
  EXPECT_FALSE(rewrite_model("not a model at all").has_value());
  const std::string whole = model({});
  // The cut falls inside the graph, whose stated length then reaches beyond the end of the bytes.
  EXPECT_FALSE(rewrite_model(whole.substr(0, whole.size() / 2)).has_value());
  // A model with nothing to rewrite.
  EXPECT_FALSE(rewrite_model(field(1, std::uint64_t{7}) + field(7, field(2, std::string("empty")))).has_value());
}

// A file that cannot be opened gives an empty string, which the caller checks for. Binary mode
// keeps the bytes from being translated as text.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(ModelRewriteRealModel, DetectionAndRecognitionModelsGiveTheSameOutput) {
  struct Case {
    const char* file;
    std::vector<std::int64_t> shape;
  };
  const std::vector<Case> cases = {
      {"ch_PP-OCRv4_rec_infer.onnx", {1, 3, 48, 320}},
      {"ch_PP-OCRv4_det_infer.onnx", {1, 3, 96, 160}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string original = file_bytes(test_support::models_dir() / c.file);
    ASSERT_FALSE(original.empty());
    const auto rewritten = rewrite_model(original);
    ASSERT_TRUE(rewritten.has_value());
    // Lower bounds instead of exact counts: they show that the rewrites take hold throughout a
    // real model without fixing how many places match.
    EXPECT_GT(rewritten->folded_affine, 20u);
    EXPECT_GT(rewritten->hard_swish, 20u);
    EXPECT_GT(rewritten->folded_scale, 15u);
    std::size_t count = 1;
    for (const std::int64_t d : c.shape) count *= static_cast<std::size_t>(d);
    const auto input = wave(count);
    const auto expected = run(original, input, c.shape);
    const auto got = run(rewritten->model, input, c.shape);
    // Two empty results would have a largest difference of 0 and look equal, so emptiness is ruled
    // out first.
    ASSERT_FALSE(expected.empty());
    // Ten times wider than for the single blocks, because rounding differences pass through many
    // layers here.
    EXPECT_LT(largest_difference(expected, got), 1e-4f);
  }
}

}  // namespace
}  // namespace vorn_ocr::core::inference
