/*
 * Exercises FaceWorker end to end on a fixture picture: a successful analysis, worded failures,
 * and stopping a queued job. A single-thread pool lets a test block the pool and hold a job in the
 * queue. run() drives each task on the test's io_context with a two-minute limit. Tests skip when
 * the models or libvips are not built in, and fail instead when the CI variable is set.
 */
#include "photos/faces/face_worker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "base/run_task.h"
#include "engine/transfer/picture_pixels.h"
#include "photos/faces/face_models.h"

namespace vantor::faces {
namespace {

std::string readFixture(const std::string& name) {
  // A missing fixture reads as an empty string, which the worker rejects like an empty picture.
  std::ifstream in(std::string(VANTOR_FACES_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FaceWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!faceModelsAvailable() || !engine::picturePixelsAvailable()) {
      // Under CI a missing dependency is a failure, so the tests cannot pass by silently skipping.
      if (std::getenv("CI")) FAIL() << "built without the face models or libvips";
      GTEST_SKIP() << "built without the face models or libvips (run scripts/bootstrap)";
    }
  }
  template <typename T>
  T run(Task<T> task) {
    return runTask(m_io, std::move(task), std::chrono::minutes(2));
  }
  std::string errorOf(Task<AnalyzeResult> task) {
    try {
      run(std::move(task));
    } catch (const FaceJobError& e) {
      return e.what();
    }
    // Lets a test compare a success against an expected message without a separate assertion.
    return "no error";
  }

  asio::io_context m_io;
  // One thread is needed by the stop test: blocking it keeps the next job queued.
  WorkerPool m_pool{1};
  FaceWorker m_worker{m_pool, 2};
};

TEST_F(FaceWorkerTest, AnalysesAPictureIntoRecordsAndCrops) {
  EXPECT_EQ(m_worker.start(), "native");
  const AnalyzeResult result = run(m_worker.analyzeImage(readFixture("astronaut-face.jpg")));
  ASSERT_EQ(result.faces.size(), 1u);
  ASSERT_EQ(result.crops.size(), 1u);
  EXPECT_GE(result.faces[0].s, 95);
  EXPECT_FALSE(result.crops[0].empty());
  EXPECT_TRUE(result.labels.empty());
}

TEST_F(FaceWorkerTest, JobsFailWithTheirReason) {
  EXPECT_EQ(errorOf(m_worker.analyzeImage("not a picture")), "imagem ilegível");
  EXPECT_EQ(errorOf(m_worker.analyzeImage("")), "imagem vazia");
  // Labels only: the face networks are not needed, and nothing is found.
  const AnalyzeResult none = run(m_worker.analyzeImage("not a picture", {.faces = false, .things = true}));
  EXPECT_TRUE(none.faces.empty());
}

TEST_F(FaceWorkerTest, StopFailsPendingJobsAndTheNextCallStartsAnew) {
  // Hold the pool's only thread so that the job waits in the queue.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Occupies the pool's only thread until `release` is set.
  asio::post(m_pool.executor(), [released] { released.wait(); });
  std::string error;
  bool finished = false;
  std::string picture = readFixture("astronaut-face.jpg");
  auto job = [&]() -> Task<void> {
    try {
      AnalyzeOptions options;
      co_await m_worker.analyzeImage(std::move(picture), options);
      error = "no error";
    } catch (const FaceJobError& e) {
      error = e.what();
    }
    finished = true;
  };
  asio::co_spawn(m_io, job(), asio::detached);
  // poll() runs the coroutine until the job is posted to the pool and it suspends.
  m_io.poll();  // the job is queued behind the held thread
  m_worker.stop();
  release.set_value();
  ASSERT_TRUE(runUntil(m_io, [&] { return finished; }, std::chrono::minutes(2)));
  // The job ran only after stop(), so it sees its session stopped and fails even though the
  // picture is valid.
  EXPECT_EQ(error, kStoppedError);
  // A new worker serves the next call.
  EXPECT_EQ(run(m_worker.analyzeImage(readFixture("astronaut-face.jpg"))).faces.size(), 1u);
}

}  // namespace
}  // namespace vantor::faces
