/*
 * Checks the crop-square, record and size rules with cases worked by hand. When the build has both
 * the face models and libvips, one shared two-thread analyzer also runs on a fixture portrait, a
 * flat grey picture and unreadable bytes. The analyzer is built once per suite. Each analysis test
 * skips when it is missing, or fails when CI is set.
 */
#include "photos/faces/face_analyzer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/transfer/picture_pixels.h"
#include "engine/transfer/thumbnail.h"
#include "photos/faces/face_models.h"

namespace vantor::faces {
namespace {

std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(VANTOR_FACES_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Worked case for the right and bottom border: box {380,280,20,20} gives side 30 and centre
// (390,290). Left is 375, clamped to 370; top is 275, clamped to 270. For the face larger than the
// short side, 1.5 × 100 = 150 is capped at 80; the centre is (60,40), giving left 20 and top 0.
TEST(FaceRules, CropSquare) {
  struct Case {
    const char* what;
    Box box;
    int width, height;
    CropSquare want;
  } cases[] = {
      {"centred on the box", {100, 100, 40, 60}, 400, 300, {75, 85, 90}},
      {"shifted inside at the left and top border", {0, 2, 40, 40}, 400, 300, {0, 0, 60}},
      {"shifted inside at the right and bottom border", {380, 280, 20, 20}, 400, 300, {370, 270, 30}},
      {"face larger than the short side: the short side", {10, 0, 100, 80}, 360, 80, {20, 0, 80}},
      {"never larger than the picture", {0, 0, 50, 50}, 60, 60, {0, 0, 60}},
  };
  for (const auto& c : cases) {
    const CropSquare s = cropSquareOf(c.box, c.width, c.height);
    EXPECT_EQ(s.left, c.want.left) << c.what;
    EXPECT_EQ(s.top, c.want.top) << c.what;
    EXPECT_EQ(s.side, c.want.side) << c.what;
  }
}

TEST(FaceRules, RecordInThousandthsAndPercent) {
  std::array<float, kFaceDescriptorSize> d{};
  d[0] = 0.5f;
  // The detection is box {x, y, w, h} with score 0.875, on a 1280×960 picture.
  const FaceRecord r = faceRecordOf({{12.3, -1, 64.06, 2000}, 0.875f}, d, 1280, 960);
  EXPECT_EQ(r.x, 10);     // 9.6 rounds up
  EXPECT_EQ(r.y, 0);      // clamped
  EXPECT_EQ(r.w, 50);     // 50.05
  EXPECT_EQ(r.h, 1000);   // clamped
  EXPECT_EQ(r.s, 88);     // 87.5 rounds up
  EXPECT_EQ(r.d[0], 0.5f);
}

TEST(FaceRules, SmallFacesAreDropped) {
  EXPECT_FALSE(largeEnoughFace({0, 0, 27, 40}));
  EXPECT_FALSE(largeEnoughFace({0, 0, 40, 27.99}));
  EXPECT_TRUE(largeEnoughFace({0, 0, 28, 28}));
}

class FaceAnalysisTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The analyzer is built only when both the models and picture decoding are available;
    // otherwise it stays null.
    if (faceModelsAvailable() && engine::picturePixelsAvailable()) s_analyzer = new FaceAnalyzer(2);
  }
  static void TearDownTestSuite() {
    delete s_analyzer;
    s_analyzer = nullptr;
  }
  void SetUp() override {
    if (!s_analyzer) {
      // Here any value of CI, not only "true", turns the missing analyzer into a failure.
      if (std::getenv("CI")) FAIL() << "built without the face models or libvips";
      GTEST_SKIP() << "built without the face models or libvips (run scripts/bootstrap)";
    }
  }
  static FaceAnalyzer* s_analyzer;
};
FaceAnalyzer* FaceAnalysisTest::s_analyzer = nullptr;

TEST_F(FaceAnalysisTest, EmbeddedManifestsDescribeTheirWeights) {
  // Expected tensor counts for the detector, landmark and recognition weights.
  for (const auto& [model, tensors] : {std::pair{detectorModel(), 151u}, std::pair{landmarkModel(), 49u},
                                        std::pair{recognitionModel(), 117u}}) {
    EXPECT_EQ(nn::decodeWeights(model.manifest, model.weights).size(), tensors);
  }
}

TEST_F(FaceAnalysisTest, FindsTheFaceWithLandmarksDescriptorAndCrop) {
  auto result = s_analyzer->analyze(readFixture("astronaut-face.jpg"));
  ASSERT_TRUE(std::holds_alternative<FaceAnalysis>(result)) << std::get<std::string>(result);
  const auto& analysis = std::get<FaceAnalysis>(result);
  EXPECT_EQ(analysis.width, 240);
  ASSERT_EQ(analysis.faces.size(), 1u);
  const auto& face = analysis.faces[0];
  const Box& b = face.detection.box;
  EXPECT_GE(face.record.s, 95);
  EXPECT_NEAR(b.x, 78.5, 2);
  EXPECT_NEAR(b.y, 38.5, 2);
  EXPECT_NEAR(b.w, 95.3, 2);
  EXPECT_NEAR(b.h, 105.9, 2);
  // Eyes (36..47) in the upper half of the box, the mouth (48..67) in the lower.
  for (int i = 36; i < 48; ++i) {
    EXPECT_GT(face.landmarks.points[i].y, b.y) << i;
    EXPECT_LT(face.landmarks.points[i].y, b.y + b.h / 2) << i;
  }
  for (int i = 48; i < 68; ++i) EXPECT_GT(face.landmarks.points[i].y, b.y + b.h / 2) << i;
  double norm = 0;
  for (float v : face.record.d) norm += v * v;
  // The squared length of the descriptor must exceed 0.1.
  EXPECT_GT(norm, 0.1);  // a real descriptor, not zeros
  // The stored list carries the face as other devices read it.
  const auto back = decodeFaces(encodeFaces(analysis.records()));
  ASSERT_TRUE(back && back->size() == 1);
  EXPECT_EQ((*back)[0].x, face.record.x);
  // The tolerance is half a quantization step, because encoding stores each descriptor value
  // scaled by kFaceDescriptorScale.
  EXPECT_NEAR((*back)[0].d[5], face.record.d[5], 0.5 / kFaceDescriptorScale);
  // The crop: a 160 × 160 JPEG.
  const auto crop = engine::decodePictureOrReason(face.crop, 1280);
  ASSERT_TRUE(std::holds_alternative<engine::PicturePixels>(crop));
  EXPECT_EQ(std::get<engine::PicturePixels>(crop).width, kCropSide);
  EXPECT_EQ(std::get<engine::PicturePixels>(crop).height, kCropSide);
}

TEST_F(FaceAnalysisTest, SamePictureSameDescriptor) {
  const std::string picture = readFixture("astronaut-face.jpg");
  const auto a = std::get<FaceAnalysis>(s_analyzer->analyze(picture));
  const auto b = std::get<FaceAnalysis>(s_analyzer->analyze(picture));
  ASSERT_EQ(a.faces.size(), 1u);
  ASSERT_EQ(b.faces.size(), 1u);
  // Two runs on the same bytes, with the same shared team, must give identical records.
  EXPECT_EQ(a.faces[0].record, b.faces[0].record);
}

TEST_F(FaceAnalysisTest, NoFaceAndUnreadablePictures) {
  std::vector<uint8_t> grey(320 * 240 * 3, 128);
  const auto flat = s_analyzer->analyze(engine::encodeThumbnail(grey.data(), 320, 240).value());
  ASSERT_TRUE(std::holds_alternative<FaceAnalysis>(flat));
  EXPECT_TRUE(std::get<FaceAnalysis>(flat).faces.empty());
  // A picture without faces encodes to an empty string.
  EXPECT_EQ(encodeFaces(std::get<FaceAnalysis>(flat).records()), "");

  const auto bad = s_analyzer->analyze("GIF89a not really");
  ASSERT_TRUE(std::holds_alternative<std::string>(bad));
  // Bytes that cannot be decoded give the decoder's worded reason instead of an analysis.
  EXPECT_EQ(std::get<std::string>(bad), "imagem ilegível");
}

}  // namespace
}  // namespace vantor::faces
