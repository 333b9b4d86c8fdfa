// Named weight tensors read from a weights manifest (a JSON list of groups,
// each naming its weights with dtype, shape and optional quantisation) and
// the bytes of the group files, concatenated in manifest order.
//
// Supported: float32 stored plainly or quantised to uint8/uint16 with
// scale + min (value = q × scale + min), float16 quantisation, and int32
// stored plainly or quantised the same way (rounded). Every tensor is handed
// out as float. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::nn {

struct WeightTensor {
  std::vector<int> shape;
  std::vector<float> values;  // row-major over shape
  size_t size() const { return values.size(); }
};

using WeightMap = std::map<std::string, WeightTensor, std::less<>>;

// A manifest or weight file that does not hold what it says.
class WeightError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file names of the groups' paths, in order (to find the bytes).
std::vector<std::string> manifestPaths(std::string_view manifestJson);

// Throws WeightError on a malformed manifest, an unknown dtype, a negative
// dimension or weight bytes shorter or longer than the manifest needs.
WeightMap decodeWeights(std::string_view manifestJson, std::string_view bytes);

// The tensor `name` with exactly `shape`; throws WeightError otherwise.
const WeightTensor& requireWeight(const WeightMap& weights, std::string_view name, const std::vector<int>& shape);

// IEEE half to float (subnormals, infinities and NaN included).
float halfToFloat(uint16_t half);

}  // namespace vantor::nn
