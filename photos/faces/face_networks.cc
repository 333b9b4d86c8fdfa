/*
 * Runs three face networks natively on decoded weights: a MobileNet-style single-shot detector
 * that turns a picture into scored face boxes, a dense-block network that places 68 points inside
 * a box, and a residual network that turns the landmark-aligned crop into a 128-value descriptor.
 * Each constructor reads its tensors by name from the WeightMap, checks their shapes, packs them
 * and folds normalisation or scale layers into the convolutions, so the forward passes are only
 * convolutions, pools and adds. The landmark and recognition passes share cropTensor and
 * faceInput. A landmark result feeds alignedBox, which picks the crop the descriptor is computed
 * on.
 */
#include "photos/faces/face_networks.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

namespace vantor::faces {

using nn::Activation;
using nn::Padding;
using nn::Tensor;
using nn::WeightError;
using nn::WeightMap;
using nn::requireWeight;

namespace {

// Only ranks 4 (convolutions), 2 (fully connected) and 1 (biases) are accepted. The returned
// reference points into the map, so it stays valid only while `w` lives.
const std::vector<int>& shapeOf(const WeightMap& w, const std::string& name) {
  const auto it = w.find(name);
  if (it == w.end()) throw WeightError("weights: missing " + name);
  if (it->second.shape.size() != 4 && it->second.shape.size() != 2 && it->second.shape.size() != 1)
    throw WeightError("weights: unexpected rank of " + name);
  return it->second.shape;
}

// A [kh][kw][cin][cout] filter of any size, with a bias of cout values.
nn::ConvWeights convFrom(const WeightMap& w, const std::string& filter, const std::string& bias) {
  const auto& s = shapeOf(w, filter);
  // Checked here so that s[3] below is a real output-channel count before the bias shape is built
  // from it.
  if (s.size() != 4) throw WeightError("weights: " + filter + " is not a convolution");
  const auto& f = requireWeight(w, filter, s);
  std::vector<float> b;
  // An empty bias name leaves `b` empty, and packConv receives no bias values.
  if (!bias.empty()) b = requireWeight(w, bias, {s[3]}).values;
  return nn::packConv(s[0], s[1], s[2], s[3], f.values, b);
}

nn::DepthwiseWeights depthwiseFrom(const WeightMap& w, const std::string& filter) {
  const auto& s = shapeOf(w, filter);
  // s[3] is the channel multiplier, and only 1 is handled, so the filter holds one kh·kw tap set
  // per input channel.
  if (s.size() != 4 || s[3] != 1) throw WeightError("weights: " + filter + " is not a depthwise filter");
  nn::DepthwiseWeights d;
  d.kh = s[0];
  d.kw = s[1];
  d.c = s[2];
  d.filter = requireWeight(w, filter, s).values;
  return d;
}

// Packed RGB into a float tensor of the square side max(h, w) with the
// picture at (top, left); the rest zero.
Tensor padded(const RgbImage& image, int side, int top, int left) {
  // The picture is copied row by row to (top, left). Everything outside it stays 0, which becomes
  // −1 after the detector's [−1, 1] scaling.
  Tensor t(side, side, 3, 0.0f);
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* src = image.rgb.data() + static_cast<size_t>(y) * image.width * 3;
    float* dst = t.at(y + top, left);
    for (int i = 0; i < image.width * 3; ++i) dst[i] = src[i];
  }
  return t;
}

// A crop padded to a centred square (the odd pixel before), resized to
// `size`, minus the mean colour, over 255: the input of the landmark and
// recognition networks.
Tensor faceInput(const Tensor& crop, int size) {
  Tensor square = crop;
  if (crop.h != crop.w) {
    const int diff = std::abs(crop.h - crop.w);
    // Worked example: diff 3 gives after = floor(2.0) = 2 and before = 1, so the picture starts
    // one pixel in and two zero rows or columns follow it.
    const int after = static_cast<int>(std::floor(diff * 0.5 + 0.5));
    const int before = diff - after;
    const int side = std::max(crop.h, crop.w);
    square = Tensor(side, side, 3, 0.0f);
    const int top = crop.h < crop.w ? before : 0, left = crop.w < crop.h ? before : 0;
    for (int y = 0; y < crop.h; ++y) std::copy_n(crop.at(y, 0), crop.w * 3, square.at(y + top, left));
  }
  if (square.h != size) square = nn::resizeBilinear(square, size, size);
  // Subtracted per channel, since i % 3 is the channel of element i in the packed RGB layout.
  static constexpr float kMean[3] = {122.782f, 117.001f, 104.298f};
  for (size_t i = 0; i < square.v.size(); ++i) square.v[i] = (square.v[i] - kMean[i % 3]) / 255.0f;
  return square;
}

}  // namespace

Tensor cropTensor(const RgbImage& image, const Box& box) {
  // The box start is clamped to 0, and the size is cut both by that shift and by the picture edge.
  // For example, x = −10 with w = 50 on a 30-pixel-wide picture gives x = 0 and w = min(40, 30) =
  // 30.
  const double x = std::max(box.x, 0.0), y = std::max(box.y, 0.0);
  const double w = std::min(box.x + box.w - x, image.width - x), h = std::min(box.y + box.h - y, image.height - y);
  const int left = static_cast<int>(std::floor(x)), top = static_cast<int>(std::floor(y));
  const int width = static_cast<int>(std::floor(w)), height = static_cast<int>(std::floor(h));
  // An empty tensor tells callers that the box lies wholly outside the picture. Both landmarks()
  // and descriptor() test for it and return defaults.
  if (width <= 0 || height <= 0) return Tensor();
  Tensor t(height, width, 3);
  for (int r = 0; r < height; ++r) {
    const uint8_t* src = image.rgb.data() + (static_cast<size_t>(top + r) * image.width + left) * 3;
    float* dst = t.at(r, 0);
    for (int i = 0; i < width * 3; ++i) dst[i] = src[i];
  }
  return t;
}

// ---- detector ----

FaceDetector::FaceDetector(const WeightMap& w) {
  // Every pointwise layer stores its batch normalisation already reduced to a bias named
  // convolution_bn_offset, so it needs no folding.
  auto pointwise = [&](const std::string& prefix, int idx, int stride) {
    const std::string base = prefix + "/Conv2d_" + std::to_string(idx) + "_pointwise/";
    return Pointwise{convFrom(w, base + "weights", base + "convolution_bn_offset"), stride};
  };
  m_conv0 = pointwise("MobilenetV1", 0, 2);
  for (int i = 1; i <= 13; ++i) {
    const std::string base = "MobilenetV1/Conv2d_" + std::to_string(i) + "_depthwise/";
    Pair pair;
    pair.depthwise = depthwiseFrom(w, base + "depthwise_weights");
    const int c = pair.depthwise.c;
    const auto& gamma = requireWeight(w, base + "BatchNorm/gamma", {c}).values;
    const auto& beta = requireWeight(w, base + "BatchNorm/beta", {c}).values;
    const auto& mean = requireWeight(w, base + "BatchNorm/moving_mean", {c}).values;
    const auto& variance = requireWeight(w, base + "BatchNorm/moving_variance", {c}).values;
    // Batch normalisation folded into the filter: (x − mean) · γ/√(var+ε) + β.
    constexpr double kEpsilon = 0.0010000000474974513;
    pair.depthwise.bias.resize(c);
    for (int ch = 0; ch < c; ++ch) {
      // Worked example with ε ignored: γ = 2 and variance 4 give k = 1; mean 0.5 and β 0.1 then
      // give bias 0.1 − 0.5 = −0.4, and the taps are left unchanged.
      const double k = gamma[ch] / std::sqrt(double(variance[ch]) + kEpsilon);
      // The depthwise filter is laid out tap-major with channels innermost, so t·c + ch addresses
      // tap t of channel ch.
      for (int t = 0; t < pair.depthwise.kh * pair.depthwise.kw; ++t) pair.depthwise.filter[t * c + ch] *= static_cast<float>(k);
      pair.depthwise.bias[ch] = static_cast<float>(beta[ch] - mean[ch] * k);
    }
    // With the stride-2 first layer, a 512 input shrinks to 256, then 128 after layer 2, 64 after
    // 4, 32 after 6 and 16 after 12. Layers 7 to 11 therefore run at 32 × 32.
    pair.stride = (i == 2 || i == 4 || i == 6 || i == 12) ? 2 : 1;
    pair.pointwise = pointwise("MobilenetV1", i, 1).conv;
    m_pairs.push_back(std::move(pair));
  }
  // The odd extra layers stride 2, taking the 16 × 16 map to 8, 4, 2 and 1.
  for (int i = 0; i < 8; ++i) m_extra.push_back(pointwise("Prediction", i, i % 2 ? 2 : 1));
  for (int i = 0; i < 6; ++i) {
    const std::string base = "Prediction/BoxPredictor_" + std::to_string(i) + "/";
    m_predictors.push_back({convFrom(w, base + "BoxEncodingPredictor/weights", base + "BoxEncodingPredictor/biases"),
                            convFrom(w, base + "ClassPredictor/weights", base + "ClassPredictor/biases")});
  }
  // The anchors come from the weights themselves, stored as (ymin, xmin, ymax, xmax) per anchor,
  // in the same order as the predictor outputs are concatenated below.
  m_anchors = requireWeight(w, "Output/extra_dim", {1, kAnchors, 4}).values;
}

void FaceDetector::forward(const RgbImage& image, std::vector<std::array<float, 4>>& boxes, std::vector<float>& scores,
                           nn::ThreadTeam& team) const {
  const int side = std::max(image.width, image.height);
  // The picture sits at the top-left corner of the square. detect() relies on this when it maps
  // boxes back, because only the right or bottom edge is padded.
  Tensor x = padded(image, side, 0, 0);
  if (side != kInputSize) x = nn::resizeBilinear(x, kInputSize, kInputSize);
  // Pixel values 0..255 are mapped to [−1, 1].
  for (float& v : x.v) v = v / 127.5f - 1.0f;

  Tensor out = nn::conv2d(x, m_conv0.conv, m_conv0.stride, Padding::Same, Activation::Relu6, team);
  Tensor conv11;
  for (size_t i = 0; i < m_pairs.size(); ++i) {
    out = nn::depthwiseConv2d(out, m_pairs[i].depthwise, m_pairs[i].stride, Padding::Same, Activation::Relu6, team);
    out = nn::conv2d(out, m_pairs[i].pointwise, 1, Padding::Same, Activation::Relu6, team);
    // The output of layer 11 (index 10), at 32 × 32, is kept as the first and finest prediction
    // source.
    if (i + 1 == 11) conv11 = out;
  }
  std::vector<Tensor> extra;
  const Tensor* in = &out;
  for (const auto& p : m_extra) {
    extra.push_back(nn::conv2d(*in, p.conv, p.stride, Padding::Same, Activation::Relu6, team));
    in = &extra.back();
  }
  // The anchor count follows from these sources: 32²·3 + 16²·6 + 8²·6 + 4²·6 + 2²·6 + 1²·6 = 3072
  // + 1536 + 384 + 96 + 24 + 6 = 5118, which is kAnchors.
  const Tensor* sources[6] = {&conv11, &out, &extra[1], &extra[3], &extra[5], &extra[7]};

  boxes.clear();
  scores.clear();
  for (int i = 0; i < 6; ++i) {
    const Tensor enc = nn::conv2d(*sources[i], m_predictors[i].boxes, 1, Padding::Same, Activation::None, team);
    const Tensor cls = nn::conv2d(*sources[i], m_predictors[i].classes, 1, Padding::Same, Activation::None, team);
    // Each anchor has four box encodings and three class logits. The face score is the sigmoid of
    // the second logit.
    for (size_t a = 0; a + 4 <= enc.v.size(); a += 4) boxes.push_back({enc.v[a], enc.v[a + 1], enc.v[a + 2], enc.v[a + 3]});
    for (size_t a = 0; a + 3 <= cls.v.size(); a += 3) scores.push_back(1.0f / (1.0f + std::exp(-cls.v[a + 1])));
  }
  // Fails loudly when the weights produce feature maps of another size, instead of indexing past
  // m_anchors.
  if (boxes.size() != kAnchors || scores.size() != kAnchors) throw WeightError("detector: unexpected anchor count");
  for (int a = 0; a < kAnchors; ++a) {
    const float* an = m_anchors.data() + a * 4;
    const float sy = an[2] - an[0], sx = an[3] - an[1];
    const float cy = an[0] + sy / 2, cx = an[1] + sx / 2;
    auto& e = boxes[a];
    // The encodings are decoded against the anchor with scale factors 10 for the centre and 5 for
    // the size. For example, e = (0, 0, 0, 0) gives back exactly the anchor box.
    const float hh = std::exp(e[2] / 5) * sy / 2, hw = std::exp(e[3] / 5) * sx / 2;
    const float my = e[0] / 10 * sy + cy, mx = e[1] / 10 * sx + cx;
    e = {my - hh, mx - hw, my + hh, mx + hw};
  }
}

namespace {
// Corners are reordered first, so an inverted box still gets a non-negative area.
double iou(const std::array<float, 4>& a, const std::array<float, 4>& b) {
  const double ay0 = std::min(a[0], a[2]), ax0 = std::min(a[1], a[3]), ay1 = std::max(a[0], a[2]), ax1 = std::max(a[1], a[3]);
  const double by0 = std::min(b[0], b[2]), bx0 = std::min(b[1], b[3]), by1 = std::max(b[0], b[2]), bx1 = std::max(b[1], b[3]);
  const double areaA = (ay1 - ay0) * (ax1 - ax0), areaB = (by1 - by0) * (bx1 - bx0);
  // Zero-area boxes overlap nothing, which also avoids dividing by zero when both areas are 0.
  if (areaA <= 0 || areaB <= 0) return 0;
  const double inter = std::max(std::min(ay1, by1) - std::max(ay0, by0), 0.0) *
                       std::max(std::min(ax1, bx1) - std::max(ax0, bx0), 0.0);
  return inter / (areaA + areaB - inter);
}
}  // namespace

std::vector<Detection> FaceDetector::detect(const RgbImage& image, float minConfidence, int maxResults,
                                            nn::ThreadTeam& team) const {
  std::vector<std::array<float, 4>> boxes;
  std::vector<float> scores;
  forward(image, boxes, scores, team);

  std::vector<int> order;
  for (int i = 0; i < kAnchors; ++i)
    if (scores[i] > minConfidence) order.push_back(i);
  // stable_sort keeps equal scores in anchor order, so the result does not depend on the sort
  // implementation.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return scores[a] > scores[b]; });
  std::vector<int> kept;
  for (int candidate : order) {
    // With maxResults ≤ 0, nothing is kept.
    if (static_cast<int>(kept.size()) >= maxResults) break;
    bool suppressed = false;
    // A candidate is dropped when it overlaps any already kept, higher-scoring box by more than
    // IoU 0.5.
    for (int j = static_cast<int>(kept.size()) - 1; j >= 0 && !suppressed; --j)
      suppressed = iou(boxes[candidate], boxes[kept[j]]) > 0.5;
    if (!suppressed) kept.push_back(candidate);
  }

  // Relative to the padded square → pixels of the picture.
  const int side = std::max(image.width, image.height);
  // Worked example: a 1000 × 500 picture gives side 1000, reshapedW 512 and reshapedH 256, so padX
  // = 1 and padY = 2. A relative top of 0.25 becomes 0.5 · 500 = 250 pixels, which matches 0.25 of
  // the 1000-pixel padded square.
  const double reshapedW = std::round(image.width * double(kInputSize) / side);
  const double reshapedH = std::round(image.height * double(kInputSize) / side);
  const double padX = kInputSize / reshapedW, padY = kInputSize / reshapedH;
  std::vector<Detection> out;
  for (int i : kept) {
    const auto& b = boxes[i];
    // Clamping to [0, 1] keeps boxes inside the padded square. Boxes reaching into the padding can
    // still extend past the picture; cropTensor clips them later.
    const double top = std::max(0.0f, b[0]) * padY, bottom = std::min(1.0f, b[2]) * padY;
    const double left = std::max(0.0f, b[1]) * padX, right = std::min(1.0f, b[3]) * padX;
    Detection d;
    d.score = scores[i];
    d.box = {left * image.width, top * image.height, (right - left) * image.width, (bottom - top) * image.height};
    out.push_back(d);
  }
  return out;
}

// ---- landmarks ----

LandmarkNet::LandmarkNet(const WeightMap& w) {
  for (int b = 0; b < 4; ++b) {
    const std::string base = "dense" + std::to_string(b) + "/";
    Dense d;
    for (int c = 0; c < 4; ++c) {
      const std::string conv = base + "conv" + std::to_string(c) + "/";
      // Block 0 opens with a plain convolution on the three colour channels, and every other layer
      // is separable. This is why block 0 holds only three Separable entries.
      if (b == 0 && c == 0) {
        d.first = convFrom(w, conv + "filters", conv + "bias");
        continue;
      }
      Separable s;
      s.depthwise = depthwiseFrom(w, conv + "depthwise_filter");
      s.pointwise = convFrom(w, conv + "pointwise_filter", conv + "bias");
      d.convs.push_back(std::move(s));
    }
    m_dense.push_back(std::move(d));
  }
  // 256 pooled features map to 136 outputs, an (x, y) pair for each of the 68 points.
  m_fc = requireWeight(w, "fc/weights", {256, 136}).values;
  m_fcBias = requireWeight(w, "fc/bias", {136}).values;
}

Tensor LandmarkNet::separable(const Tensor& x, const Separable& s, int stride, nn::ThreadTeam& team) const {
  const Tensor d = nn::depthwiseConv2d(x, s.depthwise, stride, Padding::Same, Activation::None, team);
  return nn::conv2d(d, s.pointwise, 1, Padding::Same, Activation::None, team);
}

Tensor LandmarkNet::denseBlock(const Tensor& x, const Dense& d, bool first, nn::ThreadTeam& team) const {
  size_t next = 0;
  // Only block 0's plain convolution applies ReLU itself. The separable path has no activation, so
  // the ReLU is applied on the next line.
  Tensor out1 = first ? nn::conv2d(x, d.first, 2, Padding::Same, Activation::Relu, team)
                      : separable(x, d.convs[next++], 2, team);
  if (!first) nn::relu(out1);
  const Tensor out2 = separable(out1, d.convs[next++], 1, team);
  // Dense connections: each later layer takes the ReLU of the sum of all earlier outputs in the
  // block. The stride-2 out1 sets the size, and the others keep it.
  Tensor in3 = out1;
  nn::addInPlace(in3, out2);
  nn::relu(in3);
  const Tensor out3 = separable(in3, d.convs[next++], 1, team);
  Tensor in4 = out1;
  nn::addInPlace(in4, out2);
  nn::addInPlace(in4, out3);
  nn::relu(in4);
  const Tensor out4 = separable(in4, d.convs[next++], 1, team);
  Tensor sum = out1;
  nn::addInPlace(sum, out2);
  nn::addInPlace(sum, out3);
  nn::addInPlace(sum, out4);
  nn::relu(sum);
  return sum;
}

Landmarks LandmarkNet::landmarks(const RgbImage& image, const Box& box, nn::ThreadTeam& team) const {
  Landmarks result;
  const Tensor crop = cropTensor(image, box);
  if (crop.v.empty()) return result;
  Tensor x = faceInput(crop, kInputSize);
  for (size_t b = 0; b < m_dense.size(); ++b) x = denseBlock(x, m_dense[b], b == 0, team);
  // After four stride-2 blocks, the 112 input is 7 × 7, so this pooling leaves one 256-channel
  // vector. The check below enforces that size.
  x = nn::avgPool(x, 7, 2);
  if (x.v.size() != 256) throw WeightError("landmarks: unexpected feature size");
  const std::vector<float> out = nn::fullyConnected(x.v.data(), m_fc, 256, 136, m_fcBias);

  result.regionWidth = crop.w;
  result.regionHeight = crop.h;
  // Worked example: a 100 × 80 crop gives scale 1.12, sw 112, sh 89.6 and padY 11.2, which undoes
  // the 10-row top pad faceInput added before resizing.
  const double scale = double(kInputSize) / std::max(crop.w, crop.h);
  const double sw = crop.w * scale, sh = crop.h * scale;
  const double padX = sw < sh ? std::abs(sw - sh) / 2 : 0, padY = sh < sw ? std::abs(sw - sh) / 2 : 0;
  for (int i = 0; i < 68; ++i) {
    const double rx = (out[2 * i] * kInputSize - padX) / sw, ry = (out[2 * i + 1] * kInputSize - padY) / sh;
    // A fraction of the crop is turned into picture pixels by offsetting with the box origin.
    result.points[i] = {rx * crop.w + box.x, ry * crop.h + box.y};
  }
  return result;
}

// ---- recognition ----

RecognitionNet::RecognitionNet(const WeightMap& w) {
  // Convolution, bias, then a per-channel scale: folded into one filter.
  auto scaled = [&](const std::string& prefix) {
    // The filter is [kh][kw][cin][cout] with the output channel innermost, so i % s[3] below is
    // the output channel of element i.
    const auto& s = shapeOf(w, prefix + "/conv/filters");
    if (s.size() != 4) throw WeightError("weights: " + prefix + " is not a convolution");
    std::vector<float> filter = requireWeight(w, prefix + "/conv/filters", s).values;
    std::vector<float> bias = requireWeight(w, prefix + "/conv/bias", {s[3]}).values;
    const auto& mul = requireWeight(w, prefix + "/scale/weights", {s[3]}).values;
    const auto& add = requireWeight(w, prefix + "/scale/biases", {s[3]}).values;
    for (size_t i = 0; i < filter.size(); ++i) filter[i] *= mul[i % s[3]];
    // Folding follows (conv + bias) · mul + add, which equals conv·mul + (bias·mul + add).
    for (int o = 0; o < s[3]; ++o) bias[o] = bias[o] * mul[o] + add[o];
    return nn::packConv(s[0], s[1], s[2], s[3], filter, bias);
  };
  m_down = scaled("conv32_down");
  const std::pair<const char*, bool> layers[] = {
      {"conv32_1", false},  {"conv32_2", false},  {"conv32_3", false}, {"conv64_down", true},
      {"conv64_1", false},  {"conv64_2", false},  {"conv64_3", false}, {"conv128_down", true},
      {"conv128_1", false}, {"conv128_2", false}, {"conv256_down", true}, {"conv256_1", false},
      {"conv256_2", false}, {"conv256_down_out", true}};
  for (const auto& [name, down] : layers)
    m_layers.push_back({Residual{scaled(std::string(name) + "/conv1"), scaled(std::string(name) + "/conv2")}, down});
  m_fc = requireWeight(w, "fc", {256, 128}).values;
}

Tensor RecognitionNet::residual(const Tensor& x, const Residual& r, bool down, nn::ThreadTeam& team) const {
  // Down-sampling layers use a stride-2 Valid convolution. The others keep the size, so the input
  // can be added directly.
  Tensor out = down ? nn::conv2d(x, r.conv1, 2, Padding::Valid, Activation::Relu, team)
                    : nn::conv2d(x, r.conv1, 1, Padding::Same, Activation::Relu, team);
  out = nn::conv2d(out, r.conv2, 1, Padding::Same, Activation::None, team);
  if (!down) {
    nn::addInPlace(out, x);
    nn::relu(out);
    return out;
  }
  const Tensor pooled = nn::avgPool(x, 2, 2);
  // The shortcut: the pooled input, its channels doubled with zeros; the
  // residual grown by a zero row and column when pooling kept one more.
  Tensor sum(pooled.h, pooled.w, out.c, 0.0f);
  // Channels from pooled.c to out.c stay zero on the shortcut. For example, with pooled 37 × 37
  // and out 36 × 36, row 36 and column 36 hold only the shortcut.
  for (int y = 0; y < sum.h; ++y)
    for (int xx = 0; xx < sum.w; ++xx) {
      float* dst = sum.at(y, xx);
      std::copy_n(pooled.at(y, xx), pooled.c, dst);
      if (y < out.h && xx < out.w) {
        const float* o = out.at(y, xx);
        for (int c = 0; c < out.c; ++c) dst[c] += o[c];
      }
    }
  nn::relu(sum);
  return sum;
}

Box RecognitionNet::alignedBox(const Landmarks& l) {
  auto centre = [&](int from, int to) {
    Point c;
    for (int i = from; i < to; ++i) {
      c.x += l.points[i].x;
      c.y += l.points[i].y;
    }
    c.x /= (to - from);
    c.y /= (to - from);
    return c;
  };
  const Point leftEye = centre(36, 42), rightEye = centre(42, 48), mouth = centre(48, 68);
  auto dist = [&](const Point& p) { return std::hypot(mouth.x - p.x, mouth.y - p.y); };
  // Worked example: if both eye centres are 45 pixels from the mouth centre, size = floor(45 /
  // 0.45) = 100. The box then starts 50 pixels left of and 43 pixels above the centroid of the
  // eyes and mouth.
  const double size = std::floor((dist(leftEye) + dist(rightEye)) / 2 / 0.45);
  const double rx = (leftEye.x + rightEye.x + mouth.x) / 3, ry = (leftEye.y + rightEye.y + mouth.y) / 3;
  const double x = std::floor(std::max(0.0, rx - 0.5 * size)), y = std::floor(std::max(0.0, ry - 0.43 * size));
  // The returned width and height are each the smaller of `size` and the landmark region's size
  // plus the start offset.
  return {x, y, std::min(size, l.regionWidth + x), std::min(size, l.regionHeight + y)};
}

std::array<float, RecognitionNet::kDescriptorSize> RecognitionNet::descriptor(const RgbImage& image,
                                                                              const Landmarks& landmarks,
                                                                              nn::ThreadTeam& team) const {
  std::array<float, kDescriptorSize> d{};
  const Tensor crop = cropTensor(image, alignedBox(landmarks));
  // A crop that falls wholly outside the picture yields the all-zero descriptor.
  if (crop.v.empty()) return d;
  Tensor x = faceInput(crop, kInputSize);
  x = nn::conv2d(x, m_down, 2, Padding::Valid, Activation::Relu, team);
  x = nn::maxPool(x, 3, 2);
  for (const auto& [layer, down] : m_layers) x = residual(x, layer, down, team);
  // Global average pooling gives one mean per channel over all positions.
  std::vector<float> mean(x.c, 0.0f);
  for (int p = 0; p < x.h * x.w; ++p)
    for (int c = 0; c < x.c; ++c) mean[c] += x.v[static_cast<size_t>(p) * x.c + c];
  for (float& m : mean) m /= static_cast<float>(x.h * x.w);
  // The fully connected layer has no bias, and it reads 256 inputs from the pooled means.
  const std::vector<float> out = nn::fullyConnected(mean.data(), m_fc, 256, kDescriptorSize, {});
  std::copy(out.begin(), out.end(), d.begin());
  return d;
}

}  // namespace vantor::faces
