/*
 * Float tensor operators for a small convolutional network: convolution done as a matrix product
 * over packed weight panels, depthwise convolution, pooling, bilinear resizing, ReLU, element-wise
 * add and a dense layer. packConv reorders a filter once into panels of 16 output channels. conv2d
 * then gathers each block of up to 32 output pixels into a row matrix, using patches or, for 1×1
 * stride-1 kernels, the input itself, and gemmBlock multiplies that matrix panel by panel with
 * eight-float vector lanes. Tensors keep each pixel's channels contiguous (x.at(y, x) points at
 * them), both convolutions size their output with windowOf, and work is split across the
 * ThreadTeam only when the multiply-add count reaches kSerialWork.
 */
#include "photos/nn/ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vantor::nn {

namespace {

// Output channels per packed panel: exactly two eight-float lanes in the micro-kernel.
constexpr int kPanel = 16;
// Output pixels per conv2d task, so one task's patch holds at most 32 × k floats.
constexpr int kRowBlock = 32;
// Multiply-adds under which a layer runs on the calling thread alone.
constexpr double kSerialWork = 4e6;

// A GCC vector of eight floats; arithmetic on it works lane by lane, and a float times a Lane8
// broadcasts the scalar.
typedef float Lane8 __attribute__((vector_size(32)));

// The kernels are built twice where the platform can pick at load time:
// for AVX2 with FMA and for the baseline.
#if defined(__x86_64__) && defined(__linux__) && !defined(__clang__)
#define VANTOR_KERNEL __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VANTOR_KERNEL
#endif

// Loads through memcpy, so `p` needs no 32-byte alignment.
__attribute__((always_inline)) inline Lane8 load8(const float* p) {
  Lane8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
__attribute__((always_inline)) inline void store8(float* p, Lane8 v) { std::memcpy(p, &v, sizeof v); }

// Relu6 clamps to [0, 6]: 7.5 becomes 6 and -1 becomes 0.
__attribute__((always_inline)) inline float activate(float v, Activation act) {
  switch (act) {
    case Activation::Relu:
      return v > 0 ? v : 0;
    case Activation::Relu6:
      return std::clamp(v, 0.0f, 6.0f);
    case Activation::None:
      break;
  }
  return v;
}

// rows × 16 outputs of one panel: c[r][0..15] = bias + Σk a[r][k] · b[k][0..15].
// Rows are `lda` apart in `a`.
template <int Rows>
__attribute__((always_inline)) inline void microKernel(const float* a, int lda, const float* b, int k, const float* bias, float* out) {
  // Each row keeps its 16 columns in two lanes, starting from the bias so no separate add is
  // needed.
  Lane8 acc[Rows][2];
  const Lane8 b0 = load8(bias), b1 = load8(bias + 8);
  for (int r = 0; r < Rows; ++r) {
    acc[r][0] = b0;
    acc[r][1] = b1;
  }
  // A panel stores its k rows of 16 weights back to back; each a[r][i] is broadcast against row i.
  for (int i = 0; i < k; ++i) {
    const Lane8 w0 = load8(b + i * kPanel), w1 = load8(b + i * kPanel + 8);
    for (int r = 0; r < Rows; ++r) {
      const float s = a[r * lda + i];
      acc[r][0] += s * w0;
      acc[r][1] += s * w1;
    }
  }
  // All 16 columns are written into `out`, including panel padding, so `out` must hold Rows × 16
  // floats.
  for (int r = 0; r < Rows; ++r) {
    store8(out + r * kPanel, acc[r][0]);
    store8(out + r * kPanel + 8, acc[r][1]);
  }
}

// C rows [0, m) of `a` (m ≤ kRowBlock, `lda` apart) times every panel in
// [p0, p1), activated, written to rows of `c` (ldc = cout).
VANTOR_KERNEL void gemmBlock(const float* a, int lda, int m, const ConvWeights& f, int p0, int p1, Activation act, float* c) {
  const int k = f.kh * f.kw * f.cin;
  // Holds one micro-kernel result of up to 4 × 16 floats; only `cols` of each row are copied on,
  // so the zero padding of the last panel never reaches c (cout 20: the second panel copies 4
  // columns).
  float tile[4 * kPanel];
  for (int p = p0; p < p1; ++p) {
    const float* b = f.panels.data() + static_cast<size_t>(p) * k * kPanel;
    const float* bias = f.bias.data() + p * kPanel;
    const int cols = std::min(kPanel, f.cout - p * kPanel);
    // Rows go in groups of 4 with a smaller kernel for the remainder: m = 30 runs seven groups of
    // 4, then one of 2.
    for (int r = 0; r < m; r += 4) {
      const int rows = std::min(4, m - r);
      const float* ar = a + static_cast<size_t>(r) * lda;
      switch (rows) {
        case 4: microKernel<4>(ar, lda, b, k, bias, tile); break;
        case 3: microKernel<3>(ar, lda, b, k, bias, tile); break;
        case 2: microKernel<2>(ar, lda, b, k, bias, tile); break;
        default: microKernel<1>(ar, lda, b, k, bias, tile); break;
      }
      for (int i = 0; i < rows; ++i) {
        // c rows are cout apart, and panel p starts at column p × 16.
        float* dst = c + static_cast<size_t>(r + i) * f.cout + p * kPanel;
        for (int j = 0; j < cols; ++j) dst[j] = activate(tile[i * kPanel + j], act);
      }
    }
  }
}

// One output row of a depthwise convolution.
VANTOR_KERNEL void depthwiseRow(const Tensor& x, const DepthwiseWeights& f, int stride, const Window& wy,
                                const Window& wx, Activation act, int oy, Tensor& out) {
  const int c = f.c;
  // Per thread, so rows computed in parallel never share accumulators; resized on each call
  // because channel counts differ between layers.
  thread_local std::vector<float> acc;
  acc.resize(c);
  for (int ox = 0; ox < wx.out; ++ox) {
    float* __restrict s = acc.data();
    if (f.bias.empty()) std::fill(acc.begin(), acc.end(), 0.0f);
    else std::copy(f.bias.begin(), f.bias.end(), acc.begin());
    for (int ky = 0; ky < f.kh; ++ky) {
      // Taps outside the input are skipped, which gives the same result as zero padding.
      const int iy = oy * stride + ky - wy.padBefore;
      if (iy < 0 || iy >= x.h) continue;
      for (int kx = 0; kx < f.kw; ++kx) {
        const int ix = ox * stride + kx - wx.padBefore;
        if (ix < 0 || ix >= x.w) continue;
        const float* __restrict in = x.at(iy, ix);
        // Weights are laid out [ky][kx][channel].
        const float* __restrict w = f.filter.data() + static_cast<size_t>(ky * f.kw + kx) * c;
        for (int i = 0; i < c; ++i) s[i] += in[i] * w[i];
      }
    }
    float* dst = out.at(oy, ox);
    for (int i = 0; i < c; ++i) dst[i] = activate(s[i], act);
  }
}

}  // namespace

// Same padding gives ceil(in/stride) outputs and puts any odd leftover padding after. For example,
// in 8, k 3, stride 2 gives out 4, total 1, padBefore 0. Valid gives (in − k)/stride + 1, and 0
// when the kernel is larger than the input.
Window windowOf(int in, int k, int stride, Padding padding) {
  Window w;
  if (padding == Padding::Same) {
    w.out = (in + stride - 1) / stride;
    const int total = std::max((w.out - 1) * stride + k - in, 0);
    w.padBefore = total / 2;
  } else {
    w.out = in >= k ? (in - k) / stride + 1 : 0;
  }
  return w;
}

ConvWeights packConv(int kh, int kw, int cin, int cout, const std::vector<float>& filter,
                     const std::vector<float>& bias) {
  // The filter is read as [i][o], with i running over kh × kw × cin and o over cout; bias is
  // optional, and invalid_argument is thrown on a size mismatch.
  const size_t k = static_cast<size_t>(kh) * kw * cin;
  if (filter.size() != k * cout || (!bias.empty() && bias.size() != static_cast<size_t>(cout)))
    throw std::invalid_argument("packConv: sizes do not match");
  ConvWeights f;
  f.kh = kh;
  f.kw = kw;
  f.cin = cin;
  f.cout = cout;
  // The panel count rounds up, and zero-filling gives channels past cout a zero weight and bias.
  const int panels = (cout + kPanel - 1) / kPanel;
  f.panels.assign(static_cast<size_t>(panels) * k * kPanel, 0.0f);
  f.bias.assign(static_cast<size_t>(panels) * kPanel, 0.0f);
  for (size_t i = 0; i < k; ++i)
    for (int o = 0; o < cout; ++o)
      f.panels[(static_cast<size_t>(o / kPanel) * k + i) * kPanel + o % kPanel] = filter[i * cout + o];
  for (size_t o = 0; o < bias.size(); ++o) f.bias[o] = bias[o];
  return f;
}

Tensor conv2d(const Tensor& x, const ConvWeights& f, int stride, Padding padding, Activation act,
              ThreadTeam& team) {
  if (x.c != f.cin) throw std::invalid_argument("conv2d: channel count does not match");
  const Window wy = windowOf(x.h, f.kh, stride, padding), wx = windowOf(x.w, f.kw, stride, padding);
  Tensor out(wy.out, wx.out, f.cout);
  const int m = wy.out * wx.out;
  // A Valid window larger than the input leaves no output pixels.
  if (m == 0) return out;
  const int k = f.kh * f.kw * f.cin;
  const int panels = (f.cout + kPanel - 1) / kPanel;
  const int rowBlocks = (m + kRowBlock - 1) / kRowBlock;
  // Few output pixels (the deep layers): split the columns too.
  int panelGroups = 1;
  while (rowBlocks * panelGroups < team.size() * 2 && panelGroups < panels) ++panelGroups;
  // With a 1×1 stride-1 kernel, output pixel r reads exactly input pixel r's channels, so the
  // input rows serve as the matrix and no patch is copied.
  const bool direct = f.kh == 1 && f.kw == 1 && stride == 1;
  const std::function<void(int)> body = [&](int task) {
    const int rb = task / panelGroups, pg = task % panelGroups;
    const int r0 = rb * kRowBlock, rows = std::min(kRowBlock, m - r0);
    // Splits panels evenly: 5 panels in 3 groups gives [0,1), [1,3) and [3,5).
    const int p0 = panels * pg / panelGroups, p1 = panels * (pg + 1) / panelGroups;
    if (p0 == p1) return;
    const float* a;
    // Per thread, so tasks running at the same time never share a patch.
    thread_local Values patch;
    if (direct) {
      a = x.v.data() + static_cast<size_t>(r0) * k;
    } else {
      patch.resize(static_cast<size_t>(rows) * k);
      for (int r = 0; r < rows; ++r) {
        // Pixel index r0 + r is unpacked row-major; taps outside the input are zero-filled, which
        // is the padding.
        const int oy = (r0 + r) / wx.out, ox = (r0 + r) % wx.out;
        float* dst = patch.data() + static_cast<size_t>(r) * k;
        for (int ky = 0; ky < f.kh; ++ky) {
          const int iy = oy * stride + ky - wy.padBefore;
          for (int kx = 0; kx < f.kw; ++kx) {
            const int ix = ox * stride + kx - wx.padBefore;
            float* tap = dst + (ky * f.kw + kx) * f.cin;
            if (iy < 0 || iy >= x.h || ix < 0 || ix >= x.w) std::memset(tap, 0, sizeof(float) * f.cin);
            else std::memcpy(tap, x.at(iy, ix), sizeof(float) * f.cin);
          }
        }
      }
      a = patch.data();
    }
    // Output pixels are contiguous rows of cout floats, so block r0 starts at r0 × cout.
    gemmBlock(a, k, rows, f, p0, p1, act, out.v.data() + static_cast<size_t>(r0) * f.cout);
  };
  // Small layers cost less than waking the team.
  const double work = double(m) * k * f.cout;
  if (work < kSerialWork) {
    for (int t = 0; t < rowBlocks * panelGroups; ++t) body(t);
  } else {
    team.parallelFor(rowBlocks * panelGroups, body);
  }
  return out;
}

Tensor depthwiseConv2d(const Tensor& x, const DepthwiseWeights& f, int stride, Padding padding,
                       Activation act, ThreadTeam& team) {
  if (x.c != f.c) throw std::invalid_argument("depthwiseConv2d: channel count does not match");
  const Window wy = windowOf(x.h, f.kh, stride, padding), wx = windowOf(x.w, f.kw, stride, padding);
  Tensor out(wy.out, wx.out, f.c);
  const int c = f.c;
  const std::function<void(int)> body = [&](int oy) { depthwiseRow(x, f, stride, wy, wx, act, oy, out); };
  // Counts multiply-adds as output pixels × channels × taps, and parallelizes over output rows.
  if (double(wy.out) * wx.out * c * f.kh * f.kw < kSerialWork) {
    for (int y = 0; y < wy.out; ++y) body(y);
  } else {
    team.parallelFor(wy.out, body);
  }
  return out;
}

namespace {
template <typename Reduce>
Tensor pool(const Tensor& x, int size, int stride, Reduce reduce, bool average) {
  const Window wy = windowOf(x.h, size, stride, Padding::Valid), wx = windowOf(x.w, size, stride, Padding::Valid);
  Tensor out(wy.out, wx.out, x.c);
  for (int oy = 0; oy < wy.out; ++oy)
    for (int ox = 0; ox < wx.out; ++ox) {
      float* dst = out.at(oy, ox);
      std::copy_n(x.at(oy * stride, ox * stride), x.c, dst);
      for (int ky = 0; ky < size; ++ky)
        for (int kx = 0; kx < size; ++kx) {
          if (ky == 0 && kx == 0) continue;
          const float* in = x.at(oy * stride + ky, ox * stride + kx);
          for (int i = 0; i < x.c; ++i) dst[i] = reduce(dst[i], in[i]);
        }
      if (average)
        for (int i = 0; i < x.c; ++i) dst[i] /= static_cast<float>(size * size);
    }
  return out;
}
}  // namespace

Tensor avgPool(const Tensor& x, int size, int stride) {
  return pool(x, size, stride, [](float a, float b) { return a + b; }, true);
}

Tensor maxPool(const Tensor& x, int size, int stride) {
  return pool(x, size, stride, [](float a, float b) { return std::max(a, b); }, false);
}

Tensor resizeBilinear(const Tensor& x, int outH, int outW) {
  Tensor out(outH, outW, x.c);
  // Maps output pixel o to source coordinate o × in/out with no half-pixel offset. For in 4 and
  // out 8, oy 3 gives fy 1.5, y0 1, y1 2, dy 0.5; at the edge y1 is clamped to the last row.
  const double sy = double(x.h) / outH, sx = double(x.w) / outW;
  for (int oy = 0; oy < outH; ++oy) {
    const double fy = oy * sy;
    const int y0 = static_cast<int>(std::floor(fy)), y1 = std::min(x.h - 1, static_cast<int>(std::ceil(fy)));
    const float dy = static_cast<float>(fy - y0);
    for (int ox = 0; ox < outW; ++ox) {
      const double fx = ox * sx;
      const int x0 = static_cast<int>(std::floor(fx)), x1 = std::min(x.w - 1, static_cast<int>(std::ceil(fx)));
      const float dx = static_cast<float>(fx - x0);
      const float *tl = x.at(y0, x0), *tr = x.at(y0, x1), *bl = x.at(y1, x0), *br = x.at(y1, x1);
      float* dst = out.at(oy, ox);
      for (int i = 0; i < x.c; ++i) {
        const float top = tl[i] + (tr[i] - tl[i]) * dx;
        const float bottom = bl[i] + (br[i] - bl[i]) * dx;
        dst[i] = top + (bottom - top) * dy;
      }
    }
  }
  return out;
}

void relu(Tensor& x) {
  for (float& v : x.v) v = v > 0 ? v : 0;
}

void addInPlace(Tensor& a, const Tensor& b) {
  // Only the element counts are compared, so tensors of different shape but equal size are added.
  if (a.v.size() != b.v.size()) throw std::invalid_argument("add: shapes differ");
  for (size_t i = 0; i < a.v.size(); ++i) a.v[i] += b.v[i];
}

// `w` is n rows (inputs) of m weights (outputs); the output starts at the bias, or at zeros when
// none is given.
std::vector<float> fullyConnected(const float* x, const std::vector<float>& w, int n, int m,
                                  const std::vector<float>& bias) {
  if (w.size() != static_cast<size_t>(n) * m)
    throw std::invalid_argument("fullyConnected: sizes do not match");
  std::vector<float> out = bias.empty() ? std::vector<float>(m, 0.0f) : bias;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) out[j] += x[i] * w[static_cast<size_t>(i) * m + j];
  return out;
}

}  // namespace vantor::nn
