/*
 * Decodes named weight tensors from a JSON manifest and one buffer holding the group files back to
 * back. decodeWeights walks the groups and their entries in order and validates each entry. It
 * works out the element count, picks the stored width from the quantisation, and reads consecutive
 * values from a running offset; the buffer must be used up exactly. manifestPaths reads the file
 * names from the same manifest, and requireWeight looks a tensor up by name and demands its exact
 * shape.
 */
#include "photos/nn/weights.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/json.h"

namespace vantor::nn {

namespace {

size_t elementCount(const std::vector<int>& shape) {
  size_t n = 1;
  for (int d : shape) {
    if (d < 0) throw WeightError("weights: negative dimension");
    n *= static_cast<size_t>(d);
    // Checked after each factor, so the running product never passes 2^31 before the next one
    // multiplies it; [1000000, 1000000] fails at the second factor.
    if (n > (size_t{1} << 31)) throw WeightError("weights: tensor too large");
  }
  return n;
}

std::string shapeText(const std::vector<int>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? "," : "") + std::to_string(shape[i]);
  return s + "]";
}

template <typename T>
T readAt(std::string_view bytes, size_t offset) {
  T v;
  // memcpy instead of a cast, because offsets follow one another packed and need not suit T's
  // alignment.
  std::memcpy(&v, bytes.data() + offset, sizeof v);  // the files are little-endian, as is every target
  return v;
}

Json parseManifest(std::string_view manifestJson) {
  // Parsed without exceptions: text that is not JSON gives a value that is not an array, so it is
  // reported by the check below as a WeightError.
  Json manifest = Json::parse(manifestJson, nullptr, /*allow_exceptions=*/false);
  if (!manifest.is_array()) throw WeightError("weights: the manifest is not a list of groups");
  return manifest;
}

}  // namespace

float halfToFloat(uint16_t half) {
  const uint32_t sign = (half >> 15) & 1;
  const uint32_t exponent = (half >> 10) & 0x1f;
  const uint32_t mantissa = half & 0x3ff;
  float value;
  if (exponent == 0) {
    // Subnormal: mantissa × 2^−24, so 0x0001 is 2^−24.
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    // Exponent 31 means infinity with a zero mantissa and NaN otherwise.
    value = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  } else {
    // Normal: the implicit leading bit is added, giving (1024 + m) × 2^(e−25); for 0x3c00, e = 15
    // and m = 0, so the value is 1024 × 2^−10 = 1.
    value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  }
  // The sign is applied last, so 0x8000 gives negative zero.
  return sign ? -value : value;
}

std::vector<std::string> manifestPaths(std::string_view manifestJson) {
  std::vector<std::string> paths;
  for (const auto& group : parseManifest(manifestJson)) {
    if (!group.is_object() || !group.contains("paths") || !group["paths"].is_array())
      throw WeightError("weights: a group without paths");
    for (const auto& p : group["paths"]) {
      if (!p.is_string()) throw WeightError("weights: a path that is not text");
      paths.push_back(p.get<std::string>());
    }
  }
  return paths;
}

WeightMap decodeWeights(std::string_view manifestJson, std::string_view bytes) {
  WeightMap out;
  size_t offset = 0;
  for (const auto& group : parseManifest(manifestJson)) {
    if (!group.is_object() || !group.contains("weights") || !group["weights"].is_array())
      throw WeightError("weights: a group without weights");
    for (const auto& w : group["weights"]) {
      if (!w.is_object() || !w.contains("name") || !w["name"].is_string() || !w.contains("shape") ||
          !w["shape"].is_array() || !w.contains("dtype") || !w["dtype"].is_string())
        throw WeightError("weights: an entry without name, shape or dtype");
      WeightTensor t;
      for (const auto& d : w["shape"]) {
        if (!d.is_number_integer()) throw WeightError("weights: a dimension that is not an integer");
        const auto v = d.get<int64_t>();
        // Negative or oversized dimensions are rejected here, before the cast to int.
        if (v < 0 || v > (int64_t{1} << 30)) throw WeightError("weights: a dimension out of range");
        t.shape.push_back(static_cast<int>(v));
      }
      const size_t n = elementCount(t.shape);
      const std::string dtype = w["dtype"].get<std::string>();
      if (dtype != "float32" && dtype != "int32") throw WeightError("weights: unsupported dtype " + dtype);
      const bool integer = dtype == "int32";

      // The storage form defaults to the declared dtype when there is no quantisation.
      std::string stored = dtype;
      double scale = 1, min = 0;
      if (w.contains("quantization")) {
        const auto& q = w["quantization"];
        if (!q.is_object() || !q.contains("dtype") || !q["dtype"].is_string())
          throw WeightError("weights: quantisation without a dtype");
        stored = q["dtype"].get<std::string>();
        if (stored == "uint8" || stored == "uint16") {
          if (!q.contains("scale") || !q["scale"].is_number() || !q.contains("min") || !q["min"].is_number())
            throw WeightError("weights: quantisation without scale and min");
          scale = q["scale"].get<double>();
          min = q["min"].get<double>();
        } else if (stored != "float16" || integer) {
          throw WeightError("weights: unsupported quantisation " + stored);
        }
      }
      // Bytes per stored value: 1 for uint8, 2 for uint16 and float16, and 4 for plain float32 and
      // int32.
      const size_t width = stored == "uint8" ? 1 : (stored == "uint16" || stored == "float16") ? 2 : 4;
      // Comparing by division means n × width cannot overflow, and offset never passes
      // bytes.size() because it only grows by amounts checked here.
      if (n > (bytes.size() - offset) / width) throw WeightError("weights: the weight file is too short");
      t.values.resize(n);
      for (size_t i = 0; i < n; ++i) {
        const size_t at = offset + i * width;
        double v;
        if (stored == "uint8") {
          // For example, the byte 255 with scale 0.5 and min −1 gives 126.5.
          v = static_cast<uint8_t>(bytes[at]) * scale + min;
        } else if (stored == "uint16") {
          v = readAt<uint16_t>(bytes, at) * scale + min;
        } else if (stored == "float16") {
          v = halfToFloat(readAt<uint16_t>(bytes, at));
        } else if (integer) {
          v = readAt<int32_t>(bytes, at);
        } else {
          v = readAt<float>(bytes, at);
        }
        // Dequantised int32 values are rounded: 4 × 0.4 + 3 = 4.6 becomes 5.
        if (integer) v = std::round(v);
        t.values[i] = static_cast<float>(v);
      }
      // Nothing marks where a group file ends, so the buffer must be concatenated in manifest
      // order.
      offset += n * width;
      std::string name = w["name"].get<std::string>();
      // Names must be unique across all groups, not just within one.
      if (!out.emplace(std::move(name), std::move(t)).second) throw WeightError("weights: a name given twice");
    }
  }
  // Trailing bytes are an error, just as missing ones are.
  if (offset != bytes.size()) throw WeightError("weights: the weight file is longer than its manifest");
  return out;
}

const WeightTensor& requireWeight(const WeightMap& weights, std::string_view name, const std::vector<int>& shape) {
  const auto it = weights.find(name);
  if (it == weights.end()) throw WeightError("weights: missing " + std::string(name));
  // Shapes must match exactly: [2,3] is rejected where [3,2] is expected, even though both hold
  // six values.
  if (it->second.shape != shape)
    throw WeightError("weights: " + std::string(name) + " has shape " + shapeText(it->second.shape) + ", expected " +
                      shapeText(shape));
  return it->second;
}

}  // namespace vantor::nn
