// Face analysis of one picture: the faces it shows, each with its box,
// score, 68 landmarks, 128-value descriptor and a 160 × 160 JPEG crop.
//
// Pictures are reduced to at most 1,280 pixels on the longer side; faces
// are detected at minimum confidence 0.5 (at most 40), faces whose box has
// a smaller side under 28 pixels are dropped, and each kept face becomes a
// FaceRecord (box in thousandths of the analysed picture, score × 100).
// The crop is the square of side min(1.5 × the box's longer side, picture
// width, picture height) around the box centre, shifted inside the picture.
//
// Threads: a FaceAnalyzer owns a team of threads that each analysis spreads
// its layers over; analyze() may be called from any thread (typically a
// worker-pool thread, never the engine loop) and runs one analysis at a
// time. The networks are loaded in the constructor.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "formats/faces.h"
#include "photos/faces/face_networks.h"

namespace vantor::faces {

inline constexpr int kAnalysisMaxSide = 1280;
inline constexpr float kMinConfidence = 0.5f;
inline constexpr int kMaxFaces = 40;
inline constexpr int kMinFaceSide = 28;
inline constexpr int kCropSide = 160;
inline constexpr int kCropQuality = 85;

struct AnalyzedFace {
  FaceRecord record;
  Detection detection;  // in pixels of the analysed picture
  Landmarks landmarks;
  std::string crop;  // JPEG; empty when the crop could not be made
};

struct FaceAnalysis {
  int width = 0;  // the analysed (reduced) picture
  int height = 0;
  std::vector<AnalyzedFace> faces;

  std::vector<FaceRecord> records() const;
};

class FaceAnalyzer {
 public:
  // `threads`: the team size (0: one per core). Throws nn::WeightError when
  // the build has no models or they do not load.
  explicit FaceAnalyzer(int threads = 0);

  // Decodes and analyses a picture; a worded error when it cannot be read.
  std::variant<FaceAnalysis, std::string> analyze(std::string_view pictureBytes);
  // Analyses pixels already reduced; `crops` false skips the JPEG crops.
  FaceAnalysis analyzePixels(const RgbImage& image, bool crops = true);

  int threads() const { return m_team.size(); }

 private:
  nn::ThreadTeam m_team;
  FaceDetector m_detector;
  LandmarkNet m_landmarks;
  RecognitionNet m_recognition;
  std::mutex m_running;
};

// The FaceRecord of a detection on a picture of width × height.
FaceRecord faceRecordOf(const Detection& detection, const std::array<float, kFaceDescriptorSize>& descriptor,
                        int width, int height);

// Whether a detection is kept: its box's smaller side is at least 28 pixels.
inline bool largeEnoughFace(const Box& box) { return std::min(box.w, box.h) >= kMinFaceSide; }

struct CropSquare {
  int left = 0;
  int top = 0;
  int side = 0;
};
// The crop square of `box` on a picture of width × height.
CropSquare cropSquareOf(const Box& box, int width, int height);

}  // namespace vantor::faces
