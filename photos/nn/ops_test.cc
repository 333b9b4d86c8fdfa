/*
 * Checks the tensor operations against hand-worked numbers and against plain reference loops.
 * randomTensor and randomValues draw uniform values in [-1, 1) from a seeded generator, so every
 * case sees the same inputs on every run. naiveConv computes a full or depthwise convolution
 * directly from the unpacked filter. expectNear compares the shape first and then each value
 * within 1e-4. The tests cover window arithmetic, both convolutions, the activations, pooling,
 * resizing and ThreadTeam::parallelFor.
 */
#include "photos/nn/ops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>

namespace vantor::nn {
namespace {

Tensor randomTensor(int h, int w, int c, std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-1, 1);
  Tensor t(h, w, c);
  for (float& v : t.v) v = d(rng);
  return t;
}

std::vector<float> randomValues(size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// The textbook loops the packed kernels must agree with.
Tensor naiveConv(const Tensor& x, int kh, int kw, int cout, const std::vector<float>& f, const std::vector<float>& b,
                 int stride, Padding padding, bool depthwise) {
  // The reference takes its output size and leading padding from windowOf, so this comparison
  // checks the kernels' arithmetic; windowOf has its own test.
  const Window wy = windowOf(x.h, kh, stride, padding), wx = windowOf(x.w, kw, stride, padding);
  Tensor out(wy.out, wx.out, depthwise ? x.c : cout);
  for (int oy = 0; oy < wy.out; ++oy)
    for (int ox = 0; ox < wx.out; ++ox)
      for (int o = 0; o < out.c; ++o) {
        // Summing in double keeps the reference's own rounding well below the 1e-4 tolerance; an
        // empty bias counts as zero, the same rule packConv follows.
        double s = b.empty() ? 0 : b[o];
        for (int ky = 0; ky < kh; ++ky)
          for (int kx = 0; kx < kw; ++kx) {
            const int iy = oy * stride + ky - wy.padBefore, ix = ox * stride + kx - wx.padBefore;
            // Taps that fall in the padding add nothing, which is zero padding.
            if (iy < 0 || iy >= x.h || ix < 0 || ix >= x.w) continue;
            if (depthwise) {
              // The depthwise filter is [ky][kx][c] and each output channel reads only its own
              // input channel; cout is ignored here and out.c is x.c.
              s += x.at(iy, ix)[o] * f[(ky * kw + kx) * x.c + o];
            } else {
              // The full filter is [ky][kx][cin][cout], the layout packConv takes.
              for (int i = 0; i < x.c; ++i) s += x.at(iy, ix)[i] * f[((ky * kw + kx) * x.c + i) * cout + o];
            }
          }
        out.at(oy, ox)[o] = static_cast<float>(s);
      }
  return out;
}

std::vector<float> values(const Tensor& t) { return {t.v.begin(), t.v.end()}; }

void expectNear(const Tensor& a, const Tensor& b, const std::string& what) {
  ASSERT_EQ(a.h, b.h) << what;
  ASSERT_EQ(a.w, b.w) << what;
  ASSERT_EQ(a.c, b.c) << what;
  for (size_t i = 0; i < a.v.size(); ++i) ASSERT_NEAR(a.v[i], b.v[i], 1e-4) << what << " at " << i;
}

// Worked Same case: in 7, k 3, stride 2 gives out ⌈7/2⌉ = 4, total padding (4−1)·2+3−7 = 2, so 1
// before; 512 with k 3, stride 2 needs 1, which goes after. Valid 150, k 7, stride 2 gives
// (150−7)/2+1 = 72, and a window longer than its input (2, k 3) gives 0.
TEST(Ops, WindowsFollowSameAndValidPadding) {
  struct Case {
    int in, k, stride;
    Padding p;
    int out, before;
  } cases[] = {
      {512, 3, 2, Padding::Same, 256, 0},  {7, 3, 2, Padding::Same, 4, 1},  {8, 3, 1, Padding::Same, 8, 1},
      {1, 3, 2, Padding::Same, 1, 1},      {150, 7, 2, Padding::Valid, 72, 0}, {4, 3, 2, Padding::Valid, 1, 0},
      {2, 3, 1, Padding::Valid, 0, 0},
  };
  for (const auto& c : cases) {
    const Window w = windowOf(c.in, c.k, c.stride, c.p);
    EXPECT_EQ(w.out, c.out) << c.in << " k" << c.k << " s" << c.stride;
    EXPECT_EQ(w.padBefore, c.before) << c.in << " k" << c.k << " s" << c.stride;
  }
}

TEST(Ops, ConvolutionsMatchTheTextbookLoops) {
  std::mt19937 rng(7);
  ThreadTeam team(3);
  struct Case {
    int h, w, cin, cout, k, stride;
    Padding p;
  } cases[] = {
      {9, 7, 3, 32, 3, 2, Padding::Same},   // first layer, odd sizes
      {5, 5, 20, 18, 1, 1, Padding::Same},  // 1 × 1, columns not a multiple of 16
      {37, 3, 8, 9, 1, 1, Padding::Same},   // rows not a multiple of the block
      {15, 15, 3, 16, 7, 2, Padding::Valid},
      {4, 4, 16, 33, 3, 2, Padding::Valid},
      {1, 1, 40, 4, 3, 1, Padding::Same},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.h) + "x" + std::to_string(c.w) + "x" + std::to_string(c.cin) + " → " +
                             std::to_string(c.cout) + " k" + std::to_string(c.k);
    const Tensor x = randomTensor(c.h, c.w, c.cin, rng);
    const auto f = randomValues(size_t(c.k) * c.k * c.cin * c.cout, rng);
    const auto b = randomValues(c.cout, rng);
    // No activation, so the raw sums are compared.
    const Tensor got = conv2d(x, packConv(c.k, c.k, c.cin, c.cout, f, b), c.stride, c.p, Activation::None, team);
    expectNear(got, naiveConv(x, c.k, c.k, c.cout, f, b, c.stride, c.p, false), what);

    // Drawn after the full-convolution values, so the generator's sequence, and with it every
    // case, stays fixed.
    DepthwiseWeights d{c.k, c.k, c.cin, randomValues(size_t(c.k) * c.k * c.cin, rng), randomValues(c.cin, rng)};
    const Tensor dw = depthwiseConv2d(x, d, c.stride, c.p, Activation::None, team);
    expectNear(dw, naiveConv(x, c.k, c.k, 0, d.filter, d.bias, c.stride, c.p, true), what + " depthwise");
  }
}

TEST(Ops, ActivationsClampTheOutput) {
  ThreadTeam team(1);
  Tensor x(1, 1, 3);
  x.v = {-2, 3, 9};
  // The 3 × 3 identity as a 1 × 1 filter with no bias passes the input through unchanged, so only
  // the activation shapes the result: Relu turns −2 into 0, and Relu6 also turns 9 into 6.
  const auto identity = packConv(1, 1, 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {});
  EXPECT_EQ(values(conv2d(x, identity, 1, Padding::Same, Activation::Relu, team)), (std::vector<float>{0, 3, 9}));
  EXPECT_EQ(values(conv2d(x, identity, 1, Padding::Same, Activation::Relu6, team)), (std::vector<float>{0, 3, 6}));
}

TEST(Ops, PoolingAndResizing) {
  Tensor x(3, 3, 1);
  x.v = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The single 2 × 2 window covers 1, 2, 4, 5, whose mean is 3.
  EXPECT_EQ(values(avgPool(x, 2, 2)), (std::vector<float>{3}));  // the last row and column are dropped
  // With stride 1 the four windows have maxima 5, 6, 8 and 9.
  EXPECT_EQ(values(maxPool(x, 2, 1)), (std::vector<float>{5, 6, 8, 9}));
  Tensor row(1, 2, 1);
  row.v = {0, 10};
  // Output pixel i samples input i × in/out: 0, 0.5, 1 (clamped), 1.5 (clamped).
  EXPECT_EQ(values(resizeBilinear(row, 1, 4)), (std::vector<float>{0, 5, 10, 10}));
}

TEST(Ops, TeamRunsEveryIndexOnce) {
  ThreadTeam team(4);
  for (int round = 0; round < 50; ++round) {
    // The counters are atomic because the body runs on several threads at once; 97 does not divide
    // evenly over 4 threads, and 50 rounds reuse the team across generations.
    std::vector<std::atomic<int>> hits(97);
    const std::function<void(int)> body = [&](int i) { hits[i]++; };
    team.parallelFor(97, body);
    for (auto& h : hits) ASSERT_EQ(h.load(), 1);
  }
}

}  // namespace
}  // namespace vantor::nn
