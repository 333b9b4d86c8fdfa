// The three face networks — the SSD MobileNet v1 detector, the 68-point
// landmark network and the residual recognition network — with their
// standard pre- and post-processing, run natively on weights decoded from
// their published manifests (photos/nn/weights.h).
//
// Each network is built once from its weights and is then read-only: any
// number of threads may run it at once, each giving its own ThreadTeam.
// Bad weights throw nn::WeightError from the constructor.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "photos/nn/ops.h"
#include "photos/nn/weights.h"

namespace vantor::faces {

// Packed 8-bit RGB, rows top to bottom.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// A box in pixels of the picture analysed.
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

struct Detection {
  Box box;
  float score = 0;
};

struct Point {
  double x = 0, y = 0;
};
// The 68 points in pixels of the picture, and the size of the region the
// landmark network looked at (the detection box, clipped).
struct Landmarks {
  std::array<Point, 68> points;
  int regionWidth = 0;
  int regionHeight = 0;
};

class FaceDetector {
 public:
  static constexpr int kInputSize = 512;
  static constexpr int kAnchors = 5118;

  explicit FaceDetector(const nn::WeightMap& weights);

  // Faces scoring above `minConfidence`, best first, after non-maximum
  // suppression at IoU 0.5; at most `maxResults`.
  std::vector<Detection> detect(const RgbImage& image, float minConfidence, int maxResults, nn::ThreadTeam& team) const;

  // The raw outputs for all anchors: boxes (ymin, xmin, ymax, xmax relative
  // to the padded square) and face scores.
  void forward(const RgbImage& image, std::vector<std::array<float, 4>>& boxes, std::vector<float>& scores,
               nn::ThreadTeam& team) const;

 private:
  struct Pointwise {
    nn::ConvWeights conv;
    int stride = 1;
  };
  struct Pair {
    nn::DepthwiseWeights depthwise;
    int stride = 1;
    nn::ConvWeights pointwise;
  };
  struct Predictor {
    nn::ConvWeights boxes;
    nn::ConvWeights classes;
  };
  Pointwise m_conv0;
  std::vector<Pair> m_pairs;          // MobileNet layers 1..13
  std::vector<Pointwise> m_extra;     // the prediction layer's 8 convolutions
  std::vector<Predictor> m_predictors;  // 6 box predictors
  std::vector<float> m_anchors;       // 5118 × 4
};

class LandmarkNet {
 public:
  static constexpr int kInputSize = 112;
  explicit LandmarkNet(const nn::WeightMap& weights);

  // The 68 points of the face in `box` (the detection box), in pixels of
  // `image`.
  Landmarks landmarks(const RgbImage& image, const Box& box, nn::ThreadTeam& team) const;

 private:
  struct Separable {
    nn::DepthwiseWeights depthwise;
    nn::ConvWeights pointwise;
  };
  struct Dense {
    nn::ConvWeights first;       // block 0's plain convolution
    std::vector<Separable> convs;  // blocks 1..3: all four; block 0: three
  };
  nn::Tensor denseBlock(const nn::Tensor& x, const Dense& d, bool first, nn::ThreadTeam& team) const;
  nn::Tensor separable(const nn::Tensor& x, const Separable& s, int stride, nn::ThreadTeam& team) const;

  std::vector<Dense> m_dense;
  std::vector<float> m_fc, m_fcBias;
};

class RecognitionNet {
 public:
  static constexpr int kInputSize = 150;
  static constexpr int kDescriptorSize = 128;
  explicit RecognitionNet(const nn::WeightMap& weights);

  // The descriptor of the face on `image` aligned by its landmarks.
  std::array<float, kDescriptorSize> descriptor(const RgbImage& image, const Landmarks& landmarks,
                                                nn::ThreadTeam& team) const;

  // The square the descriptor is computed on (before clipping to the picture).
  static Box alignedBox(const Landmarks& landmarks);

 private:
  struct Residual {
    nn::ConvWeights conv1, conv2;
  };
  nn::Tensor residual(const nn::Tensor& x, const Residual& r, bool down, nn::ThreadTeam& team) const;

  nn::ConvWeights m_down;
  std::vector<std::pair<Residual, bool>> m_layers;  // bool: down-sampling
  std::vector<float> m_fc;
};

// The pixels of `box` (clipped to the picture, edges floored) as float RGB.
nn::Tensor cropTensor(const RgbImage& image, const Box& box);

}  // namespace vantor::faces
