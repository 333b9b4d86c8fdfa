// The tensor operations the face networks are made of, on one picture at a
// time (no batch dimension), values stored height × width × channels.
// Semantics follow the usual conventions of the networks' training
// framework: "same" padding puts the odd pixel after, bilinear resizing maps
// output pixel i to input i × in/out (no corner alignment, no half-pixel
// centres), "valid" pooling drops the incomplete last window.
//
// Convolutions run their work through a ThreadTeam; everything else is
// cheap and runs on the calling thread. Weights are prepared once
// (packConv / packDepthwise) and are then read-only, so one set of weights
// serves any number of analyses at a time.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "photos/nn/thread_team.h"

namespace vantor::nn {

// Leaves new elements uninitialised: layer outputs are written whole, and
// zero-filling megabytes per layer costs as much as a light layer.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) ::new (static_cast<void*>(p)) U;
    else ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Values = std::vector<float, UninitialisedAllocator<float>>;

struct Tensor {
  int h = 0;
  int w = 0;
  int c = 0;
  Values v;

  Tensor() = default;
  // Uninitialised values: for outputs written whole.
  Tensor(int height, int width, int channels) : h(height), w(width), c(channels), v(size_t(height) * width * channels) {}
  Tensor(int height, int width, int channels, float fill)
      : h(height), w(width), c(channels), v(size_t(height) * width * channels, fill) {}
  float* at(int y, int x) { return v.data() + (static_cast<size_t>(y) * w + x) * c; }
  const float* at(int y, int x) const { return v.data() + (static_cast<size_t>(y) * w + x) * c; }
};

enum class Padding { Same, Valid };
enum class Activation { None, Relu, Relu6 };

// A convolution's filter [kh][kw][cin][cout] and bias, packed for the
// matrix kernel (columns in panels of 16).
struct ConvWeights {
  int kh = 0, kw = 0, cin = 0, cout = 0;
  std::vector<float> panels;  // (cout rounded up to 16) / 16 panels of kh·kw·cin × 16
  std::vector<float> bias;    // cout rounded up to 16, zero-padded
};

// `filter` is [kh][kw][cin][cout]; `bias` has cout values or is empty (zero).
ConvWeights packConv(int kh, int kw, int cin, int cout, const std::vector<float>& filter,
                     const std::vector<float>& bias);

// A depthwise filter [kh][kw][c] (channel multiplier 1) and bias.
struct DepthwiseWeights {
  int kh = 0, kw = 0, c = 0;
  std::vector<float> filter;
  std::vector<float> bias;  // c values (zero when the layer has none)
};

Tensor conv2d(const Tensor& x, const ConvWeights& f, int stride, Padding padding, Activation act,
              ThreadTeam& team);
Tensor depthwiseConv2d(const Tensor& x, const DepthwiseWeights& f, int stride, Padding padding,
                       Activation act, ThreadTeam& team);

Tensor avgPool(const Tensor& x, int size, int stride);  // valid padding
Tensor maxPool(const Tensor& x, int size, int stride);  // valid padding
Tensor resizeBilinear(const Tensor& x, int outH, int outW);

void relu(Tensor& x);
// a += b, same shape.
void addInPlace(Tensor& a, const Tensor& b);

// x (n values) × w [n][m] + bias (m values, or empty).
std::vector<float> fullyConnected(const float* x, const std::vector<float>& w, int n, int m,
                                  const std::vector<float>& bias);

// Output size and leading padding of a window of `k` over `in` values.
struct Window {
  int out = 0;
  int padBefore = 0;
};
Window windowOf(int in, int k, int stride, Padding padding);

}  // namespace vantor::nn
