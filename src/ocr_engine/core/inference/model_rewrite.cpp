/*
 * Makes a model cheaper to run by editing its serialized bytes: they are split into wire fields,
 * graph patterns are matched by tensor name, constants are recomputed and the fields are joined
 * again. rewrite_model() finds the graph field, Graph::read() indexes its nodes, constants,
 * outputs and consumers, the three passes edit that shared state, and write() emits the result.
 * Parsed fields are views into the caller's bytes or into the graph's own storage, so both must
 * outlive the Graph. A pass works on the consumer index as it stood when the pass began and
 * rebuilds it at its end for the next one.
 */
#include "ocr_engine/core/inference/model_rewrite.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

namespace vorn_ocr::core::inference {
namespace {

// --- The protocol buffer wire format, as far as ONNX models need it. ---

enum Wire : std::uint8_t { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

// One decoded field of a message. The payload is a view, not a copy, so whatever was parsed or
// passed in must stay alive until the field has been written out.
struct Field {
  std::uint32_t number = 0;
  std::uint8_t wire = kVarint;
  std::uint64_t value = 0;  // kVarint
  std::string_view bytes;   // kBytes, kFixed32, kFixed64: the payload
};

// Takes seven bits per byte, lowest group first, until a byte without the top bit: AC 02 gives
// 0x2C + (2 << 7) = 300. Returns false when the input ends early or ten bytes pass without an end.
// The bytes read are gone from `in` by then, so a caller can only give up.
bool read_varint(std::string_view& in, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto byte = static_cast<std::uint8_t>(in.front());
    in.remove_prefix(1);
    value |= std::uint64_t{byte & 0x7fU} << shift;
    if ((byte & 0x80U) == 0) return true;
  }
  return false;
}

// Splits one message level and leaves nested messages as raw payloads, to be parsed again by
// whoever needs them. The low three bits of a tag are the wire type and the rest is the field
// number: 0x0A is field 1 with kBytes. Field order is kept, since repeated fields carry meaning in
// their order. Empty input gives an empty list, not a failure.
std::optional<std::vector<Field>> parse(std::string_view in) {
  std::vector<Field> fields;
  while (!in.empty()) {
    std::uint64_t tag = 0;
    if (!read_varint(in, tag)) return std::nullopt;
    Field field{static_cast<std::uint32_t>(tag >> 3), static_cast<std::uint8_t>(tag & 7U), 0, {}};
    std::uint64_t size = 0;
    switch (field.wire) {
      case kVarint:
        if (!read_varint(in, field.value)) return std::nullopt;
        break;
      case kFixed64:
      case kFixed32:
        size = field.wire == kFixed64 ? 8 : 4;
        if (in.size() < size) return std::nullopt;
        field.bytes = in.substr(0, size);
        in.remove_prefix(size);
        break;
      case kBytes:
        // The size is compared with what is left before substr(), which would otherwise shorten
        // the payload silently and hide a truncated message.
        if (!read_varint(in, size) || in.size() < size) return std::nullopt;
        field.bytes = in.substr(0, size);
        in.remove_prefix(size);
        break;
      default:
        return std::nullopt;  // groups: not in ONNX
    }
    fields.push_back(field);
  }
  return fields;
}

void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7fU) | 0x80U));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// The inverse of one step of parse(). Only kBytes gets a length in front, because the wire type
// already fixes the size of the other payloads at 4 or 8 bytes.
void put(std::string& out, const Field& field) {
  put_varint(out, (std::uint64_t{field.number} << 3) | field.wire);
  if (field.wire == kVarint) {
    put_varint(out, field.value);
    return;
  }
  if (field.wire == kBytes) put_varint(out, field.bytes.size());
  out.append(field.bytes);
}

std::string encode(const std::vector<Field>& fields) {
  std::string out;
  for (const Field& field : fields) put(out, field);
  return out;
}

Field bytes_field(std::uint32_t number, std::string_view bytes) { return {number, kBytes, 0, bytes}; }
Field varint_field(std::uint32_t number, std::uint64_t value) { return {number, kVarint, value, {}}; }

// Copies the payloads, so unlike the fields themselves the result does not depend on the parsed
// bytes. Order and duplicates are kept, which matters for node inputs.
std::vector<std::string> strings_of(const std::vector<Field>& fields, std::uint32_t number) {
  std::vector<std::string> out;
  for (const Field& field : fields) {
    if (field.number == number && field.wire == kBytes) out.emplace_back(field.bytes);
  }
  return out;
}

// Needs at least four bytes. They are copied rather than read through a float pointer because a
// payload may start at any offset in the model and need not be aligned.
float float_of(std::string_view four) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, four.data(), 4);
  return std::bit_cast<float>(bits);
}

// --- ONNX messages (field numbers from onnx.proto). ---

// ModelProto
constexpr std::uint32_t kModelGraph = 7;
// GraphProto
constexpr std::uint32_t kGraphNode = 1;
constexpr std::uint32_t kGraphInitializer = 5;
constexpr std::uint32_t kGraphOutput = 12;
// NodeProto
constexpr std::uint32_t kNodeInput = 1;
constexpr std::uint32_t kNodeOutput = 2;
constexpr std::uint32_t kNodeName = 3;
constexpr std::uint32_t kNodeOpType = 4;
constexpr std::uint32_t kNodeAttribute = 5;
// AttributeProto
constexpr std::uint32_t kAttrName = 1;
constexpr std::uint32_t kAttrFloat = 2;
constexpr std::uint32_t kAttrString = 4;
constexpr std::uint32_t kAttrInts = 8;
constexpr std::uint32_t kAttrTensor = 5;
constexpr std::uint32_t kAttrGraph = 6;
constexpr std::uint32_t kAttrGraphs = 11;
constexpr std::uint32_t kAttrType = 20;
constexpr std::uint64_t kAttrTypeFloat = 1;
constexpr std::uint64_t kAttrTypeTensor = 4;
// TensorProto
constexpr std::uint32_t kTensorDims = 1;
constexpr std::uint32_t kTensorDataType = 2;
constexpr std::uint32_t kTensorFloatData = 4;
constexpr std::uint32_t kTensorName = 8;
constexpr std::uint32_t kTensorRawData = 9;
constexpr std::uint32_t kTensorExternalData = 13;
constexpr std::uint32_t kTensorDataLocation = 14;
constexpr std::uint64_t kFloat = 1;

struct FloatTensor {
  std::string name;
  std::vector<std::int64_t> dims;
  std::vector<float> values;
};

// Gives nothing unless the tensor holds 32-bit floats stored inline and their number matches the
// dims. The passes treat that as "not a constant we can change" and leave the pattern alone.
std::optional<FloatTensor> read_float_tensor(std::string_view bytes, std::size_t largest = SIZE_MAX) {
  const auto fields = parse(bytes);
  if (!fields) return std::nullopt;
  FloatTensor tensor;
  std::uint64_t type = 0;
  std::string_view raw;
  std::vector<float> listed;
  for (const Field& field : *fields) {
    switch (field.number) {
      case kTensorDims:
        if (field.wire == kVarint) {
          tensor.dims.push_back(static_cast<std::int64_t>(field.value));
        } else if (field.wire == kBytes) {  // packed
          std::string_view packed = field.bytes;
          std::uint64_t dim = 0;
          while (!packed.empty()) {
            if (!read_varint(packed, dim)) return std::nullopt;
            tensor.dims.push_back(static_cast<std::int64_t>(dim));
          }
        }
        break;
      case kTensorDataType:
        type = field.value;
        break;
      case kTensorName:
        tensor.name = field.bytes;
        break;
      case kTensorRawData:
        raw = field.bytes;
        break;
      case kTensorFloatData:
        if (field.wire == kFixed32) {
          listed.push_back(float_of(field.bytes));
        } else if (field.wire == kBytes && field.bytes.size() % 4 == 0) {
          for (std::size_t i = 0; i < field.bytes.size(); i += 4) listed.push_back(float_of(field.bytes.substr(i, 4)));
        }
        break;
      case kTensorExternalData:
      case kTensorDataLocation:
        return std::nullopt;  // the values live in another file
      default:
        break;
    }
  }
  if (type != kFloat || raw.size() % 4 != 0) return std::nullopt;
  // Checked before the raw bytes are converted, so asking whether a large weight tensor is a
  // scalar does not copy its values.
  if (raw.size() / 4 > largest || listed.size() > largest) return std::nullopt;
  if (!raw.empty()) {
    for (std::size_t i = 0; i < raw.size(); i += 4) tensor.values.push_back(float_of(raw.substr(i, 4)));
  } else {
    tensor.values = std::move(listed);
  }
  // The product starts at 1, so a tensor without dims must hold exactly one value, while dims 2
  // and 3 ask for six. A zero dim passes with no values, which is why callers check dims[0]
  // themselves.
  std::size_t count = 1;
  for (const std::int64_t dim : tensor.dims) {
    if (dim < 0) return std::nullopt;
    count *= static_cast<std::size_t>(dim);
  }
  if (count != tensor.values.size()) return std::nullopt;
  return tensor;
}

// Writes the values as raw data whichever way they were stored before, lowest byte first: 1.0f is
// 0x3f800000 and becomes 00 00 80 3f. Just dims, type, name and values are written; other fields
// of a tensor that was read are not carried over.
std::string write_float_tensor(const FloatTensor& tensor) {
  std::string raw(tensor.values.size() * 4, '\0');
  for (std::size_t i = 0; i < tensor.values.size(); ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(tensor.values[i]);
    for (std::size_t b = 0; b < 4; ++b) raw[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xffU);
  }
  std::string out;
  for (const std::int64_t dim : tensor.dims) put(out, varint_field(kTensorDims, static_cast<std::uint64_t>(dim)));
  put(out, varint_field(kTensorDataType, kFloat));
  put(out, bytes_field(kTensorName, tensor.name));
  put(out, bytes_field(kTensorRawData, raw));
  return out;
}

// The view of the local `four` is enough here, because put() copies the payload into `out` before
// the function returns.
std::string float_attribute(std::string_view name, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  std::string four(4, '\0');
  for (std::size_t b = 0; b < 4; ++b) four[b] = static_cast<char>((bits >> (8 * b)) & 0xffU);
  std::string out;
  put(out, bytes_field(kAttrName, name));
  put(out, Field{kAttrFloat, kFixed32, 0, four});
  put(out, varint_field(kAttrType, kAttrTypeFloat));
  return out;
}

// `op`, `inputs` and `outputs` are decoded copies of what `fields` holds. Matching reads the
// copies and writing uses the fields, so an edit must update both and set `changed`; without the
// flag write() emits the original bytes.
struct Node {
  std::vector<Field> fields;
  std::string op;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  bool dropped = false;
  bool changed = false;
};

// The graph being rewritten. New bytes (node fields, tensors) are kept in `storage_`, which the
// fields point into.
class Graph {
 public:
  static std::optional<Graph> read(std::string_view bytes) {
    Graph graph;
    auto fields = parse(bytes);
    // One unreadable node, tensor or output refuses the whole graph, since a partial index could
    // make a value look as if it had fewer readers than it has.
    if (!fields) return std::nullopt;
    graph.fields_ = std::move(*fields);
    for (std::size_t i = 0; i < graph.fields_.size(); ++i) {
      const Field& field = graph.fields_[i];
      if (field.wire != kBytes) continue;
      if (field.number == kGraphNode) {
        auto node_fields = parse(field.bytes);
        if (!node_fields) return std::nullopt;
        Node node;
        node.fields = std::move(*node_fields);
        const auto ops = strings_of(node.fields, kNodeOpType);
        node.op = ops.empty() ? std::string() : ops.front();
        node.inputs = strings_of(node.fields, kNodeInput);
        node.outputs = strings_of(node.fields, kNodeOutput);
        for (const Field& attribute : node.fields) {
          if (attribute.number != kNodeAttribute) continue;
          const auto attribute_fields = parse(attribute.bytes);
          if (!attribute_fields) return std::nullopt;
          // Subgraphs have names of their own that these rewrites do not follow.
          for (const Field& part : *attribute_fields) {
            if (part.number == kAttrGraph || part.number == kAttrGraphs) return std::nullopt;
          }
        }
        // Pushed together, so node_field_[n] belongs to nodes_[n] and rises with n. write()
        // depends on that order.
        graph.node_field_.push_back(i);
        graph.nodes_.push_back(std::move(node));
      } else if (field.number == kGraphInitializer) {
        const auto tensor_fields = parse(field.bytes);
        if (!tensor_fields) return std::nullopt;
        for (const std::string& name : strings_of(*tensor_fields, kTensorName)) graph.initializers_[name] = i;
      } else if (field.number == kGraphOutput) {
        const auto info = parse(field.bytes);
        if (!info) return std::nullopt;
        // Field 1 of an output's ValueInfoProto is its name.
        for (const std::string& name : strings_of(*info, 1)) graph.outputs_.insert(name);
      }
    }
    // Constants are recorded by position in nodes_. Those positions stay valid because the passes
    // mark nodes as dropped and never erase them.
    for (std::size_t n = 0; n < graph.nodes_.size(); ++n) {
      if (graph.nodes_[n].op != "Constant") continue;
      for (const std::string& output : graph.nodes_[n].outputs) graph.constant_nodes_[output] = n;
    }
    graph.index_consumers();
    return graph;
  }

  std::size_t fold_affine_into_conv();
  std::size_t hard_swish_to_hard_sigmoid();
  std::size_t fold_scale_into_next_conv();
  void drop_unused_constants();

  // Walks the fields in their old order and swaps in edited nodes, so the nodes stay in the
  // topological order ONNX requires. Untouched fields, including kinds not interpreted here, are
  // put back with their payloads as read.
  [[nodiscard]] std::string write() {
    std::string out;
    std::size_t next_node = 0;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (next_node < node_field_.size() && node_field_[next_node] == i) {
        // The cursor moves on for dropped nodes too; otherwise it would stop at the first of them
        // and later edits would be written as the old bytes.
        const Node& node = nodes_[next_node++];
        if (node.dropped) continue;
        if (node.changed) {
          put(out, bytes_field(kGraphNode, keep(encode(node.fields))));
          continue;
        }
      }
      put(out, fields_[i]);
    }
    for (const std::string_view tensor : added_initializers_) put(out, bytes_field(kGraphInitializer, tensor));
    return out;
  }

 private:
  // Moves the bytes into the graph's storage and returns a view that holds as long as the graph
  // does. Use it for any new payload a field will refer to after the current statement, string
  // literals aside.
  std::string_view keep(std::string bytes) { return storage_.emplace_back(std::move(bytes)); }

  // Adds one entry per read, not per node, so a node that reads a value twice, as in Mul(x, x),
  // counts as two consumers and sole_consumer() turns it down.
  void index_consumers() {
    consumers_.clear();
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
      if (nodes_[n].dropped) continue;
      for (const std::string& input : nodes_[n].inputs) consumers_[input].push_back(n);
    }
  }

  // The one live node that reads `name`, unless the graph also hands it out.
  [[nodiscard]] std::optional<std::size_t> sole_consumer(const std::string& name) const {
    // A graph output has a reader outside the graph, so its name and its value must survive even
    // when a single node consumes it.
    if (outputs_.contains(name)) return std::nullopt;
    const auto found = consumers_.find(name);
    if (found == consumers_.end() || found->second.size() != 1) return std::nullopt;
    return found->second.front();
  }

  // `largest`: the most values a tensor may hold to be read.
  [[nodiscard]] std::optional<FloatTensor> constant(const std::string& name,
                                                    std::size_t largest = SIZE_MAX) const {
    // Constant nodes are looked up before initializers, in the same order as in
    // replace_constant(), so the tensor that was read is also the one that gets replaced.
    if (const auto node = constant_nodes_.find(name); node != constant_nodes_.end()) {
      for (const Field& field : nodes_[node->second].fields) {
        if (field.number != kNodeAttribute) continue;
        const auto attribute = parse(field.bytes);
        if (!attribute || strings_of(*attribute, kAttrName) != std::vector<std::string>{"value"}) continue;
        for (const Field& part : *attribute) {
          if (part.number == kAttrTensor && part.wire == kBytes) return read_float_tensor(part.bytes, largest);
        }
      }
      return std::nullopt;
    }
    if (const auto initializer = initializers_.find(name); initializer != initializers_.end()) {
      return read_float_tensor(fields_[initializer->second].bytes, largest);
    }
    return std::nullopt;
  }

  [[nodiscard]] std::optional<float> scalar(const std::string& name) const {
    // Most names are no constant, and most constants are weights: only single values are read.
    if (!constant_nodes_.contains(name) && !initializers_.contains(name)) return std::nullopt;
    // Counts values, not dims, so shapes such as {}, {1} and {1, 1, 1, 1} are all accepted as a
    // scalar.
    const auto tensor = constant(name, 1);
    if (!tensor || tensor->values.size() != 1) return std::nullopt;
    return tensor->values.front();
  }

  // Changes the value for whoever reads `name`, so callers first make sure that there is a single
  // reader. The name must be one that constant() has resolved; for an unknown one the at() below
  // throws.
  void replace_constant(const std::string& name, const FloatTensor& tensor) {
    if (const auto node = constant_nodes_.find(name); node != constant_nodes_.end()) {
      std::string attribute;
      put(attribute, bytes_field(kAttrName, "value"));
      put(attribute, bytes_field(kAttrTensor, keep(write_float_tensor(tensor))));
      put(attribute, varint_field(kAttrType, kAttrTypeTensor));
      Node& constant_node = nodes_[node->second];
      std::erase_if(constant_node.fields, [](const Field& f) { return f.number == kNodeAttribute; });
      constant_node.fields.push_back(bytes_field(kNodeAttribute, keep(std::move(attribute))));
      constant_node.changed = true;
    } else {
      fields_[initializers_.at(name)].bytes = keep(write_float_tensor(tensor));
    }
  }

  // Swaps the whole list of inputs or outputs, in the fields and in the decoded copy alike. The
  // new list goes where the first old entry stood and the other old entries are skipped, so it may
  // be longer or shorter than before. The names are copied into storage because `values` is often
  // a temporary.
  void set_strings(Node& node, std::uint32_t number, const std::vector<std::string>& values) {
    // Inputs and outputs keep their place in front of the other fields, as their order counts.
    std::vector<Field> rebuilt;
    bool placed = false;
    for (const Field& field : node.fields) {
      if (field.number != number) {
        rebuilt.push_back(field);
        continue;
      }
      if (placed) continue;
      for (const std::string& value : values) rebuilt.push_back(bytes_field(number, keep(value)));
      placed = true;
    }
    if (!placed) {
      std::vector<Field> front;
      for (const std::string& value : values) front.push_back(bytes_field(number, keep(value)));
      rebuilt.insert(rebuilt.begin(), front.begin(), front.end());
    }
    node.fields = std::move(rebuilt);
    (number == kNodeInput ? node.inputs : node.outputs) = values;
    node.changed = true;
  }

  // The input of a two-input node other than `from`, when it is the only other one.
  [[nodiscard]] static std::optional<std::string> other_input(const Node& node, const std::string& from) {
    // A node that reads `from` twice gives nothing: Mul(x, x) is a square and has no separate
    // factor to fold.
    if (node.inputs.size() != 2) return std::nullopt;
    if (node.inputs[0] == from && node.inputs[1] != from) return node.inputs[1];
    if (node.inputs[1] == from && node.inputs[0] != from) return node.inputs[0];
    return std::nullopt;
  }

  std::vector<Field> fields_;
  std::vector<Node> nodes_;
  std::vector<std::size_t> node_field_;  // of each node, its index in fields_
  std::map<std::string, std::size_t> initializers_;
  std::map<std::string, std::size_t> constant_nodes_;
  // Names the graph hands out. They must still be produced under the same name after a rewrite.
  std::set<std::string> outputs_;
  std::map<std::string, std::vector<std::size_t>> consumers_;
  // Whether the convolution pads its input (explicitly or by auto_pad); its kernel is 1 x 1.
  [[nodiscard]] static bool pads(const Node& conv) {
    // Answers true whenever an attribute cannot be read, because a wrong false would move a shift
    // into the bias where it does not belong, while a wrong true just keeps an Add.
    for (const Field& field : conv.fields) {
      if (field.number != kNodeAttribute) continue;
      const auto attribute = parse(field.bytes);
      if (!attribute) return true;
      const auto names = strings_of(*attribute, kAttrName);
      if (names.size() != 1) return true;
      if (names.front() == "auto_pad") {
        const auto modes = strings_of(*attribute, kAttrString);
        if (!modes.empty() && modes.front() != "NOTSET" && modes.front() != "VALID") return true;
      } else if (names.front() == "pads") {
        for (const Field& part : *attribute) {
          if (part.number == kAttrInts && part.wire == kVarint && part.value != 0) return true;
          const bool packed = part.number == kAttrInts && part.wire == kBytes;
          // Packed: any non-zero byte is a non-zero pad.
          if (packed && part.bytes.find_first_not_of('\0') != std::string_view::npos) return true;
        }
      }
    }
    return false;
  }

  // Encoded tensors that write() appends after the existing fields. They are not entered in
  // initializers_, so constant() and scalar() do not find them.
  std::vector<std::string_view> added_initializers_;
  // Names given out by the passes. The other indexes do not learn of a new name while a pass runs,
  // so without this set two new tensors could end up with the same one.
  std::set<std::string> added_names_;
  // A deque because growing it at the end never moves its strings. In a vector, a reallocation
  // would move short strings, whose characters lie inside the object, and leave the views to them
  // dangling.
  std::deque<std::string> storage_;
};

// Conv -> Mul(scalar s) -> Add(scalar b) becomes one Conv with weights W s and bias B s + b.
std::size_t Graph::fold_affine_into_conv() {
  // (W x + B) s + b equals (W s) x + (B s + b). With W = 2, B = 1, s = 3, b = 4 and x = 5 the
  // three steps give 11, 33 and 37, and the folded Conv gives 6 * 5 + 7 = 37.
  std::size_t folded = 0;
  for (std::size_t c = 0; c < nodes_.size(); ++c) {
    Node& conv = nodes_[c];
    if (conv.dropped || conv.op != "Conv" || conv.outputs.size() != 1 || conv.inputs.size() < 2) continue;
    // The intermediate results vanish, so each may have just the next step as its reader. The
    // Add's own output is free of that demand, since the Conv takes over its name.
    const auto m = sole_consumer(conv.outputs[0]);
    if (!m || nodes_[*m].op != "Mul" || nodes_[*m].outputs.size() != 1) continue;
    const auto scale_name = other_input(nodes_[*m], conv.outputs[0]);
    const auto scale = scale_name ? scalar(*scale_name) : std::nullopt;
    if (!scale) continue;
    const auto a = sole_consumer(nodes_[*m].outputs[0]);
    if (!a || nodes_[*a].op != "Add" || nodes_[*a].outputs.size() != 1) continue;
    const auto shift_name = other_input(nodes_[*a], nodes_[*m].outputs[0]);
    const auto shift = shift_name ? scalar(*shift_name) : std::nullopt;
    if (!shift) continue;
    // The weights and bias must be this convolution's own.
    const std::string& weight_name = conv.inputs[1];
    auto weight = constant(weight_name);
    // Scaling shared weights would also change the other node that reads them. dims[0] is the
    // number of output channels and so the length of the bias.
    if (!weight || weight->dims.empty() || weight->dims[0] <= 0 || sole_consumer(weight_name) != c) continue;
    std::optional<FloatTensor> bias;
    // ONNX marks an omitted optional input with an empty name, so a third input that is empty
    // counts as no bias.
    if (conv.inputs.size() > 2 && !conv.inputs[2].empty()) {
      bias = constant(conv.inputs[2]);
      if (!bias || bias->values.size() != static_cast<std::size_t>(weight->dims[0]) ||
          sole_consumer(conv.inputs[2]) != c) {
        continue;
      }
    }

    // From here on nothing bails out. Every check has to come before this line, or a pattern could
    // be left half rewritten.
    for (float& w : weight->values) w *= *scale;
    replace_constant(weight_name, *weight);
    if (bias) {
      for (float& v : bias->values) v = v * *scale + *shift;
      replace_constant(conv.inputs[2], *bias);
    } else {
      FloatTensor made{weight_name + ".affine_bias", {weight->dims[0]},
                       std::vector<float>(static_cast<std::size_t>(weight->dims[0]), *shift)};
      while (initializers_.contains(made.name) || constant_nodes_.contains(made.name) ||
             consumers_.contains(made.name) || added_names_.contains(made.name)) {
        made.name += "_";
      }
      added_initializers_.push_back(keep(write_float_tensor(made)));
      added_names_.insert(made.name);
      std::vector<std::string> inputs = {conv.inputs[0], conv.inputs[1], made.name};
      set_strings(conv, kNodeInput, inputs);
    }
    // Producing the Add's result under its old name means that no later node has to be edited.
    set_strings(conv, kNodeOutput, {nodes_[*a].outputs[0]});
    nodes_[*m].dropped = true;
    nodes_[*a].dropped = true;
    ++folded;
  }
  // Needed before the next pass, which would otherwise still count the dropped Mul and Add as
  // readers.
  index_consumers();
  return folded;
}

// Add(x, 3) -> Clip(0, 6) -> Mul(x, .) -> Div(., 6) becomes HardSigmoid(x; 1/6, 1/2) -> Mul(x, .).
std::size_t Graph::hard_swish_to_hard_sigmoid() {
  // x * clip(x + 3, 0, 6) / 6 equals x * clip(x / 6 + 1/2, 0, 1), and the clip is HardSigmoid with
  // those two factors. For x = 1 both give 4/6, about 0.667.
  std::size_t made = 0;
  for (std::size_t n = 0; n < nodes_.size(); ++n) {
    Node& add = nodes_[n];
    if (add.dropped || add.op != "Add" || add.inputs.size() != 2 || add.outputs.size() != 1) continue;
    const bool three_first = scalar(add.inputs[0]) == 3.0f;
    if (!three_first && scalar(add.inputs[1]) != 3.0f) continue;
    // A copy, because add.inputs is replaced further down. x itself may have other readers; the
    // pattern alone has two, the Add and the Mul.
    const std::string x = add.inputs[three_first ? 1 : 0];
    const auto c = sole_consumer(add.outputs[0]);
    if (!c) continue;
    const Node& clip = nodes_[*c];
    if (clip.op != "Clip" || clip.outputs.size() != 1 || clip.inputs.empty() || clip.inputs[0] != add.outputs[0]) {
      continue;
    }
    // The bounds are attributes before opset 11 and inputs from it on.
    std::optional<float> low, high;
    if (clip.inputs.size() == 3) {
      low = scalar(clip.inputs[1]);
      high = scalar(clip.inputs[2]);
    } else if (clip.inputs.size() == 1) {
      for (const Field& field : clip.fields) {
        if (field.number != kNodeAttribute) continue;
        const auto attribute = parse(field.bytes);
        if (!attribute) continue;
        const auto names = strings_of(*attribute, kAttrName);
        for (const Field& part : *attribute) {
          if (part.number != kAttrFloat || part.wire != kFixed32 || names.size() != 1) continue;
          (names.front() == "min" ? low : high) = float_of(part.bytes);
        }
      }
    }
    // An empty optional differs from any number, so a missing or non-constant bound also ends the
    // match here.
    if (low != 0.0f || high != 6.0f) continue;
    const auto m = sole_consumer(clip.outputs[0]);
    if (!m || nodes_[*m].op != "Mul" || nodes_[*m].outputs.size() != 1 ||
        other_input(nodes_[*m], clip.outputs[0]) != x) {
      continue;
    }
    // Division does not commute, so the product must be the first operand and the 6 the second,
    // whereas the Add and the Mul were matched in either order.
    const auto d = sole_consumer(nodes_[*m].outputs[0]);
    if (!d || nodes_[*d].op != "Div" || nodes_[*d].outputs.size() != 1 || nodes_[*d].inputs.size() != 2 ||
        nodes_[*d].inputs[0] != nodes_[*m].outputs[0] || scalar(nodes_[*d].inputs[1]) != 6.0f) {
      continue;
    }

    // The Add's node is reused so that the new step stands ahead of the Mul that reads it. Its
    // field list is built afresh with the old node name. As it produces the Clip's output name,
    // the Mul's inputs need no edit.
    std::vector<Field> fields;
    fields.push_back(bytes_field(kNodeInput, keep(x)));
    fields.push_back(bytes_field(kNodeOutput, keep(clip.outputs[0])));
    for (const Field& field : add.fields) {
      if (field.number == kNodeName) fields.push_back(field);
    }
    fields.push_back(bytes_field(kNodeOpType, "HardSigmoid"));
    // alpha has to be spelled out, since the operator's default is 0.2 and not 1/6.
    fields.push_back(bytes_field(kNodeAttribute, keep(float_attribute("alpha", 1.0f / 6.0f))));
    fields.push_back(bytes_field(kNodeAttribute, keep(float_attribute("beta", 0.5f))));
    add.fields = std::move(fields);
    add.op = "HardSigmoid";
    add.inputs = {x};
    add.outputs = {clip.outputs[0]};
    add.changed = true;
    // The Mul now yields what the Div used to, under the Div's name, so readers further on are
    // unaffected.
    set_strings(nodes_[*m], kNodeOutput, {nodes_[*d].outputs[0]});
    nodes_[*c].dropped = true;
    nodes_[*d].dropped = true;
    ++made;
  }
  index_consumers();
  return made;
}

// Mul(h, scalar s) -> Add(., scalar b) -> Conv: the scale goes into the Conv's weights, which then
// read h + b / s (the zero padding stays zero: s times a padded h + b / s is the padded s h + b). A
// Conv that pads nothing with a 1 x 1 kernel takes the shift into its bias as well.
std::size_t Graph::fold_scale_into_next_conv() {
  // W (s h + b) equals (W s)(h + b / s). With W = 5, s = 2, b = 4 and h = 3 both sides are 50. The
  // Mul goes in either case; the Add goes only when the bias can take the shift.
  std::size_t folded = 0;
  for (std::size_t n = 0; n < nodes_.size(); ++n) {
    Node& mul = nodes_[n];
    if (mul.dropped || mul.op != "Mul" || mul.inputs.size() != 2 || mul.outputs.size() != 1) continue;
    const bool scale_first = scalar(mul.inputs[0]).has_value();
    const std::string h = mul.inputs[scale_first ? 1 : 0];
    const auto scale = scalar(mul.inputs[scale_first ? 0 : 1]);
    // The shift may be divided by the scale below, so zero and non-finite scales are left alone,
    // as is a Mul of two constants, which has no activation to pass on.
    if (!scale || *scale == 0.0f || !std::isfinite(*scale) || scalar(h)) continue;
    const auto a = sole_consumer(mul.outputs[0]);
    if (!a || nodes_[*a].op != "Add" || nodes_[*a].outputs.size() != 1) continue;
    const auto shift_name = other_input(nodes_[*a], mul.outputs[0]);
    const auto shift = shift_name ? scalar(*shift_name) : std::nullopt;
    if (!shift) continue;
    const auto c = sole_consumer(nodes_[*a].outputs[0]);
    // The shifted value must be the Conv's data input. Feeding it in as weights or bias would make
    // the algebra wrong.
    if (!c || nodes_[*c].op != "Conv" || nodes_[*c].inputs.size() < 2 ||
        nodes_[*c].inputs[0] != nodes_[*a].outputs[0]) {
      continue;
    }
    Node& conv = nodes_[*c];
    const std::string weight_name = conv.inputs[1];
    auto weight = constant(weight_name);
    if (!weight || weight->dims.size() != 4 || weight->dims[0] <= 0 || sole_consumer(weight_name) != *c) continue;
    // Padded zeros never went through the Add. Next to a padded border the shift reaches only some
    // of the kernel, so no single bias per channel could stand for it.
    const bool pointwise = weight->dims[2] == 1 && weight->dims[3] == 1 && !pads(conv);
    std::optional<FloatTensor> bias;
    const bool has_bias = conv.inputs.size() > 2 && !conv.inputs[2].empty();
    if (pointwise) {
      if (has_bias) {
        bias = constant(conv.inputs[2]);
        if (!bias || bias->values.size() != static_cast<std::size_t>(weight->dims[0]) ||
            sole_consumer(conv.inputs[2]) != *c) {
          continue;
        }
      } else {
        // Starts from zeros, so that the loop below can add the shift in the same way with or
        // without an existing bias.
        bias = FloatTensor{weight_name + ".shift_bias", {weight->dims[0]},
                           std::vector<float>(static_cast<std::size_t>(weight->dims[0]), 0.0f)};
        while (initializers_.contains(bias->name) || constant_nodes_.contains(bias->name) ||
               consumers_.contains(bias->name) || added_names_.contains(bias->name)) {
          bias->name += "_";
        }
      }
      // Each output channel adds b times the sum of its weights.
      const std::size_t per_output = weight->values.size() / static_cast<std::size_t>(weight->dims[0]);
      // Weights are stored one output channel after another: dims {8, 4, 1, 1} hold 32 values, 4
      // per output. With weights 1 and 3 and b = 4 a channel's bias grows by 16. The sum is kept
      // in double to limit rounding.
      for (std::size_t o = 0; o < bias->values.size(); ++o) {
        double sum = 0;
        for (std::size_t k = 0; k < per_output; ++k) sum += weight->values[o * per_output + k];
        bias->values[o] += static_cast<float>(sum * *shift);
      }
    }

    // Must follow the bias loop, which needs the unscaled weights: the bias grows by b times their
    // sum, and scaling first would bring in an extra factor s.
    for (float& w : weight->values) w *= *scale;
    replace_constant(weight_name, *weight);
    if (pointwise) {
      std::vector<std::string> inputs = {h, weight_name, bias->name};
      if (has_bias) {
        replace_constant(conv.inputs[2], *bias);
      } else {
        added_initializers_.push_back(keep(write_float_tensor(*bias)));
        added_names_.insert(bias->name);
      }
      set_strings(conv, kNodeInput, inputs);
      nodes_[*a].dropped = true;
    } else {
      // The Add now shifts h itself, by b / s.
      const std::string shifted = weight_name + ".input_shift";
      // No dims and one value make a scalar tensor, which broadcasts against h whatever its shape.
      FloatTensor made{shifted, {}, {*shift / *scale}};
      std::string unique = made.name;
      while (initializers_.contains(unique) || constant_nodes_.contains(unique) || consumers_.contains(unique) ||
             added_names_.contains(unique)) {
        unique += "_";
      }
      made.name = unique;
      added_initializers_.push_back(keep(write_float_tensor(made)));
      added_names_.insert(made.name);
      set_strings(nodes_[*a], kNodeInput, {h, made.name});
    }
    mul.dropped = true;
    ++folded;
  }
  index_consumers();
  return folded;
}

// Constant nodes that only the removed steps read: left in, the runtime warns about each.
void Graph::drop_unused_constants() {
  // Relies on the index rebuilt by the last pass, in which dropped nodes no longer count as
  // readers. Dropping a Constant needs no further rebuild, since it reads nothing itself. Unread
  // initializers stay in the model.
  for (Node& node : nodes_) {
    if (node.dropped || node.op != "Constant") continue;
    const bool used = std::ranges::any_of(node.outputs, [&](const std::string& output) {
      return outputs_.contains(output) || consumers_.contains(output);
    });
    if (!used) node.dropped = true;
  }
}

}  // namespace

std::optional<ModelRewrite> rewrite_model(std::string_view model) {
  auto fields = parse(model);
  if (!fields) return std::nullopt;
  const auto graph_field = std::ranges::find_if(*fields, [](const Field& f) { return f.number == kModelGraph; });
  if (graph_field == fields->end() || graph_field->wire != kBytes) return std::nullopt;
  auto graph = Graph::read(graph_field->bytes);
  if (!graph) return std::nullopt;

  ModelRewrite rewrite;
  // The affine pass goes first because it removes both steps. Between two convolutions the scale
  // pass would match the same Mul and Add, yet might have to keep the Add.
  rewrite.folded_affine = graph->fold_affine_into_conv();
  rewrite.hard_swish = graph->hard_swish_to_hard_sigmoid();
  rewrite.folded_scale = graph->fold_scale_into_next_conv();
  // With no pattern matched the caller is told to use its own bytes, so unused constants alone do
  // not lead to a new model.
  if (rewrite.folded_affine == 0 && rewrite.hard_swish == 0 && rewrite.folded_scale == 0) return std::nullopt;
  graph->drop_unused_constants();

  const std::string graph_bytes = graph->write();
  for (const Field& field : *fields) {
    // Compared by address, so precisely the field that was parsed as the graph is swapped, and the
    // model's other fields are written back in their old order.
    if (&field == &*graph_field) {
      put(rewrite.model, bytes_field(kModelGraph, graph_bytes));
    } else {
      put(rewrite.model, field);
    }
  }
  return rewrite;
}

}  // namespace vorn_ocr::core::inference
