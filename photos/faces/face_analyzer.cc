/*
 * Turns picture bytes into face records. analyze() decodes and reduces the picture, then
 * analyzePixels() sends each detection through the landmark net and then the recognition net, all
 * sharing one thread team. Each face that is kept becomes a FaceRecord and, when asked, a JPEG
 * crop. The three networks are loaded from the embedded weights when the analyzer is built, and a
 * mutex lets only one analysis run at a time over the shared networks and team.
 */
#include "photos/faces/face_analyzer.h"

#include <algorithm>
#include <cmath>

#include "engine/transfer/picture_pixels.h"
#include "photos/faces/face_models.h"

namespace vantor::faces {

namespace {

// An empty manifest means the build has no models, so this throws a worded error instead of
// decoding nothing.
nn::WeightMap load(const EmbeddedModel& model, const char* what) {
  if (model.manifest.empty()) throw nn::WeightError(std::string("modelo de rosto ausente: ") + what);
  return nn::decodeWeights(model.manifest, model.weights);
}

// Gives value as a share of whole in thousandths, rounded half up and clamped to 0..1000. For
// example, 12.3 of 1280 is 9.6, which rounds to 10, and -1 clamps to 0.
int thousandths(double value, double whole) {
  return static_cast<int>(std::clamp(std::floor(value / whole * 1000 + 0.5), 0.0, 1000.0));
}

}  // namespace

std::vector<FaceRecord> FaceAnalysis::records() const {
  std::vector<FaceRecord> out;
  for (const auto& f : faces) out.push_back(f.record);
  return out;
}

FaceRecord faceRecordOf(const Detection& d, const std::array<float, kFaceDescriptorSize>& descriptor, int width,
                        int height) {
  FaceRecord r;
  r.x = thousandths(d.box.x, width);
  r.y = thousandths(d.box.y, height);
  r.w = thousandths(d.box.w, width);
  r.h = thousandths(d.box.h, height);
  // A score of 0.875 gives 87.5, and 87.5 + 0.5 floors to 88.
  r.s = static_cast<int>(std::floor(d.score * 100.0 + 0.5));
  r.d = descriptor;
  return r;
}

CropSquare cropSquareOf(const Box& box, int width, int height) {
  // The side is 1.5 × the longer side of the box, capped by both picture sides. The square is
  // centred on the box, then clamped so it lies inside the picture. For example, box
  // {100,100,40,60} on 400×300 gives side 90 and centre (120,130), so left is 75 and top is 85.
  const double side = std::min({std::max(box.w, box.h) * 1.5, double(width), double(height)});
  const double cx = box.x + box.w / 2, cy = box.y + box.h / 2;
  const double left = std::clamp(cx - side / 2, 0.0, width - side), top = std::clamp(cy - side / 2, 0.0, height - side);
  CropSquare s;
  // The side is at least 1 pixel. left and top are clamped again after rounding, which keeps left
  // + side within the width and top + side within the height.
  s.side = std::max(1, static_cast<int>(std::floor(side)));
  s.left = std::clamp(static_cast<int>(std::lround(left)), 0, width - s.side);
  s.top = std::clamp(static_cast<int>(std::lround(top)), 0, height - s.side);
  return s;
}

FaceAnalyzer::FaceAnalyzer(int threads)
    : m_team(threads),
      m_detector(load(detectorModel(), "detector")),
      m_landmarks(load(landmarkModel(), "pontos do rosto")),
      m_recognition(load(recognitionModel(), "reconhecimento")) {}

FaceAnalysis FaceAnalyzer::analyzePixels(const RgbImage& image, bool crops) {
  // Only one analysis runs at a time, because every call shares the same networks and thread team.
  std::lock_guard lock(m_running);
  FaceAnalysis out;
  out.width = image.width;
  out.height = image.height;
  const auto detections = m_detector.detect(image, kMinConfidence, kMaxFaces, m_team);
  for (const auto& d : detections) {
    // Small boxes are dropped before landmarks and descriptors are computed, so they cost no
    // further network passes.
    if (!largeEnoughFace(d.box)) continue;
    AnalyzedFace face;
    face.detection = d;
    face.landmarks = m_landmarks.landmarks(image, d.box, m_team);
    const auto descriptor = m_recognition.descriptor(image, face.landmarks, m_team);
    face.record = faceRecordOf(d, descriptor, image.width, image.height);
    if (crops) {
      const CropSquare s = cropSquareOf(d.box, image.width, image.height);
      // If the crop cannot be encoded, crop stays empty, but the face and its record are still
      // kept.
      if (auto jpeg = engine::encodeSquareJpeg(image.rgb.data(), image.width, image.height, s.left, s.top, s.side,
                                               kCropSide, kCropQuality))
        face.crop = std::move(*jpeg);
    }
    out.faces.push_back(std::move(face));
  }
  return out;
}

std::variant<FaceAnalysis, std::string> FaceAnalyzer::analyze(std::string_view pictureBytes) {
  auto decoded = engine::decodePictureOrReason(pictureBytes, kAnalysisMaxSide);
  if (auto* error = std::get_if<std::string>(&decoded)) return std::move(*error);
  auto& pixels = std::get<engine::PicturePixels>(decoded);
  RgbImage image{pixels.width, pixels.height, std::move(pixels.rgb)};
  return analyzePixels(image);
}

}  // namespace vantor::faces
