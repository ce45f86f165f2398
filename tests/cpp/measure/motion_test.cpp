#include "measure/motion.hpp"

#include "engine/engine_state.hpp"
#include "engine/measure_input_of.hpp"
#include "geometry/geometry.hpp"
#include "orvane/engine_config.hpp"
#include "support/locked_engine.hpp"
#include "support/synthetic.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace orvane {
namespace {

using testing::drawBlob;
using testing::lockOnBox;
using testing::uniformSky;

constexpr double kDt = 1.0 / 30.0;  // gate radius 46.7 px
constexpr int kMargin = 40;

cv::Rect boxAround(cv::Point2f c, int w, int h) {
  return {static_cast<int>(c.x) - w / 2, static_cast<int>(c.y) - h / 2, w, h};
}

// An engine locked on a 16 x 16 box round a dark bird at `at`, on a sky without it: the next
// frame then shows whatever is drawn as new.
void lockOnBird(EngineState& engine, cv::Point2f at, const cv::Mat& sky) {
  cv::Mat withBird = sky.clone();
  drawBlob(withBird, at, {8.0f, 8.0f}, 80);
  lockOnBox(engine, withBird, boxAround(at, 16, 16));
  engine.previousGrey = sky.clone();
}

TEST(MotionPreconditions, StillTargetAndResizedFrameGiveNothing) {
  cv::Mat grey = uniformSky(320, 240, 170);
  drawBlob(grey, {100.0f, 100.0f}, {8.0f, 8.0f}, 80);
  const cv::Rect box = boxAround({100.0f, 100.0f}, 16, 16);
  EngineState engine(makeEngineConfig("default"));
  lockOnBox(engine, grey, box);  // the previous frame is the lock frame itself
  EXPECT_FALSE(measureMotion(measureInputOf(engine), grey, grey, box, kMargin, kDt).has_value());

  // The same bird appearing on an empty sky is found while the sizes agree...
  engine.previousGrey = uniformSky(320, 240, 170);
  EXPECT_TRUE(measureMotion(measureInputOf(engine), grey, grey, box, kMargin, kDt).has_value());
  // ...and the rung is skipped when the frame is one column or one row larger.
  for (const cv::Size size : {cv::Size(321, 240), cv::Size(320, 241)}) {
    cv::Mat other = uniformSky(size.width, size.height, 170);
    drawBlob(other, {100.0f, 100.0f}, {8.0f, 8.0f}, 80);
    EXPECT_FALSE(measureMotion(measureInputOf(engine), other, other, box, kMargin, kDt).has_value())
        << size;
  }
  engine.previousGrey.release();
  EXPECT_FALSE(measureMotion(measureInputOf(engine), grey, grey, box, kMargin, kDt).has_value());

  // A track box without area has no candidate box to offer, however clear the motion.
  engine.previousGrey = uniformSky(320, 240, 170);
  engine.track.box = cv::Rect(100, 100, 0, 0);
  EXPECT_FALSE(measureMotion(measureInputOf(engine), grey, grey, box, kMargin, kDt).has_value());
}

TEST(MotionMeasurement, MovingBirdIsFoundAtItsNewPlace) {
  cv::Mat previous = uniformSky(320, 240, 170);
  cv::Mat grey = previous.clone();
  testing::addNoise(previous, 2.0, 31);
  testing::addNoise(grey, 2.0, 32);
  drawBlob(previous, {100.0f, 100.0f}, {8.0f, 8.0f}, 80);
  drawBlob(grey, {116.0f, 100.0f}, {8.0f, 8.0f}, 80);

  EngineState engine(makeEngineConfig("default"));
  lockOnBox(engine, previous, boxAround({100.0f, 100.0f}, 16, 16));
  const cv::Rect predicted = boxAround({115.0f, 100.0f}, 16, 16);  // the velocity's guess

  const auto m = measureMotion(measureInputOf(engine), grey, grey, predicted, kMargin, kDt);
  ASSERT_TRUE(m.has_value());
  EXPECT_STREQ(reasonWord(m->method), "motion");
  EXPECT_NEAR(m->center.x, 116.0f, 1.0);
  EXPECT_NEAR(m->center.y, 100.0f, 1.0);
  EXPECT_GT(m->appearance, 0.5);
  EXPECT_GT(m->confidence, 0.5);
  EXPECT_LE(m->confidence, 1.0);
  EXPECT_FALSE(m->peakStatsValid);

  // Out of reach of the speed gate (12 px at dt 0, the bird moved 16 px) it is refused.
  EXPECT_FALSE(
      measureMotion(measureInputOf(engine), grey, grey, predicted, kMargin, 0.0).has_value());
}

// Rectangles whose cleaned-up contour has a known area: (w - 1)(h - 1) - 2, since the opening
// with the 3 x 3 ellipse rounds off the corners.
struct AreaCase {
  int boxSide;
  cv::Size blob;
  double area;
  bool found;
};

TEST(MotionMeasurement, BlobAreaLimitsFollowTheTrackBox) {
  const AreaCase cases[] = {
      // 10 x 10 box: 4 <= area <= 250.
      {10, {3, 3}, 2.0, false},
      {10, {3, 4}, 4.0, true},
      {10, {15, 19}, 250.0, true},
      {10, {16, 18}, 253.0, false},
      // 100 x 100 box: 50 <= area <= 25000.
      {100, {4, 18}, 49.0, false},
      {100, {5, 14}, 50.0, true},
  };
  for (const AreaCase& c : cases) {
    const cv::Mat sky = uniformSky(400, 400, 170);
    cv::Mat grey = sky.clone();
    const cv::Point2f at(200.0f, 200.0f);
    const cv::Rect blob(200 - c.blob.width / 2, 200 - c.blob.height / 2, c.blob.width,
                        c.blob.height);
    grey(blob).setTo(90);
    const cv::Rect box = boxAround(at, c.boxSide, c.boxSide);
    EngineState engine(makeEngineConfig("default"));
    lockOnBox(engine, sky, box);

    const auto m = measureMotion(measureInputOf(engine), grey, grey, box, kMargin, kDt);
    const std::string label = "box " + std::to_string(c.boxSide) + " blob " +
                              std::to_string(c.blob.width) + "x" + std::to_string(c.blob.height);
    const std::vector<std::vector<cv::Point>>& contours = engine.scratch.motion.contours;
    ASSERT_EQ(contours.size(), 1u) << label;
    ASSERT_EQ(cv::contourArea(contours[0]), c.area) << label;
    EXPECT_EQ(m.has_value(), c.found) << label;
    if (m) {
      const cv::Point2f center(blob.x + 0.5f * blob.width, blob.y + 0.5f * blob.height);
      EXPECT_NEAR(m->center.x, center.x, 1.5) << label;
      EXPECT_NEAR(m->center.y, center.y, 1.5) << label;
    }
  }
}

TEST(MotionMeasurement, DifferenceMustExceedTheContrastFloor) {
  struct Case {
    int skyShift;
    int blobStep;
    bool found;
  };
  // A uniform change leaves mean + 2 sigma at the change itself, and the floor of 18 keeps faint
  // changes out: a blob of 17 levels is not marked, one of 19 is.
  const Case cases[] = {{10, 0, false}, {40, 0, false}, {0, 17, false}, {0, 19, true}};
  for (const Case& c : cases) {
    const cv::Mat sky = uniformSky(320, 240, 150);
    cv::Mat grey = uniformSky(320, 240, 150 + c.skyShift);
    grey(cv::Rect(97, 97, 6, 6)).setTo(150 + c.blobStep);
    const cv::Rect box = boxAround({100.0f, 100.0f}, 10, 10);
    EngineState engine(makeEngineConfig("default"));
    lockOnBox(engine, sky, box);

    const auto m = measureMotion(measureInputOf(engine), grey, grey, box, kMargin, kDt);
    const std::string label = std::to_string(c.skyShift) + "/" + std::to_string(c.blobStep);
    EXPECT_EQ(m.has_value(), c.found) << label;
    EXPECT_EQ(cv::countNonZero(engine.scratch.motion.diff) > 0, c.found) << label;
  }
}

TEST(MotionMeasurement, BlobThatTheFrameEdgeWouldCutIsDropped) {
  const cv::Mat sky = uniformSky(320, 240, 170);
  EngineState engine(makeEngineConfig("default"));
  lockOnBird(engine, {12.0f, 100.0f}, sky);
  const cv::Rect predicted = boxAround({12.0f, 100.0f}, 16, 16);
  // Centred 6 px from the left edge the 16 px box would stick out; at 8 px it just fits.
  for (const float x : {6.0f, 8.0f}) {
    cv::Mat grey = sky.clone();
    drawBlob(grey, {x, 100.0f}, {8.0f, 8.0f}, 80);
    EXPECT_EQ(
        measureMotion(measureInputOf(engine), grey, grey, predicted, kMargin, kDt).has_value(),
        x == 8.0f)
        << x;
  }
}

TEST(MotionMeasurement, EqualLookingRivalWithinTheRadiusHalvesConfidence) {
  const cv::Mat sky = uniformSky(320, 240, 170);
  cv::Mat grey = sky.clone();
  drawBlob(grey, {100.0f, 100.0f}, {8.0f, 8.0f}, 80);
  drawBlob(grey, {130.0f, 100.0f}, {8.0f, 8.0f}, 80);
  const cv::Rect predicted = boxAround({100.0f, 100.0f}, 16, 16);

  EngineState plain(makeEngineConfig("default"));
  lockOnBird(plain, {100.0f, 100.0f}, sky);
  const auto alone = measureMotion(measureInputOf(plain), grey, grey, predicted, kMargin, kDt);
  ASSERT_TRUE(alone.has_value());
  ASSERT_NEAR(alone->center.x, 100.0f, 1.0) << "the bird nearer the prediction is the best";
  const std::vector<Measurement>& found = plain.scratch.motion.candidates;
  ASSERT_EQ(found.size(), 2u);
  const Measurement& rival = found[0].center == alone->center ? found[1] : found[0];
  ASSERT_EQ(rival.appearance, alone->appearance);
  const double gap = pointDistance(rival.center, alone->center);
  ASSERT_NEAR(gap, 30.0, 1e-4);

  struct Case {
    double radius;
    double factor;
  };
  // "Closer than" the radius: a rival at exactly the radius leaves the confidence alone.
  const Case cases[] = {{0.0, 1.0}, {gap, 1.0}, {gap + 0.5, 0.5}, {200.0, 0.5}};
  for (const Case& c : cases) {
    EngineState engine(makeEngineConfig("default"));
    engine.config.motionAmbiguityRadius = c.radius;
    lockOnBird(engine, {100.0f, 100.0f}, sky);
    const auto m = measureMotion(measureInputOf(engine), grey, grey, predicted, kMargin, kDt);
    ASSERT_TRUE(m.has_value()) << c.radius;
    EXPECT_EQ(m->center, alone->center) << c.radius;
    EXPECT_DOUBLE_EQ(m->confidence, alone->confidence * c.factor) << c.radius;
  }
}

TEST(MotionPolarity, ThePlaceATargetLeftIsNotTheTarget) {
  // A dark bird that has just flown out of view leaves a blob in the frame difference where it
  // was; with its polarity known, that blob of sky returning is refused. The same bird arriving
  // on an empty sky is still found, and without a known polarity both blobs look alike.
  const cv::Point2f at(100.0f, 100.0f);
  const cv::Mat sky = uniformSky(320, 240, 170);
  cv::Mat withBird = sky.clone();
  drawBlob(withBird, at, {8.0f, 8.0f}, 80);
  const cv::Rect box = boxAround(at, 16, 16);
  struct Case {
    int polarity;
    bool leaving;
    bool found;
  };
  for (const Case c : {Case{-1, true, false}, Case{-1, false, true}, Case{0, true, true}}) {
    EngineState engine(makeEngineConfig("default"));
    lockOnBox(engine, withBird, box);
    engine.lock.polarity = c.polarity;
    engine.previousGrey = (c.leaving ? withBird : sky).clone();
    const cv::Mat& now = c.leaving ? sky : withBird;
    EXPECT_EQ(measureMotion(measureInputOf(engine), now, now, box, kMargin, kDt).has_value(),
              c.found)
        << "polarity " << c.polarity << (c.leaving ? ", leaving" : ", arriving");
  }
}

}  // namespace
}  // namespace orvane
