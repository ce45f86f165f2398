#include "measure/scene_cut.hpp"

#include "measure/projection_pan.hpp"

#include "support/synthetic.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace orvane {
namespace {

using testing::gradientSky;
using testing::uniformSky;

TEST(SceneCut, CountsTheShareOfTheViewThatChanged) {
  const cv::Mat sky = gradientSky(320, 240, 200, 160);
  cv::Mat brighter = sky + cv::Scalar(10);  // every pixel 10 levels up
  cv::Mat halfChanged = sky.clone();
  halfChanged(cv::Rect(0, 0, 320, 120)) += cv::Scalar(40);
  cv::Mat slight = sky + cv::Scalar(8);  // not more than 8 levels: the same view
  struct Case {
    const char* what;
    const cv::Mat* next;
    double fraction;
    bool cut;
  };
  const Case cases[] = {
      {"same frame", &sky, 0.45, false},
      {"all 10 levels up", &brighter, 0.45, true},
      {"8 levels up", &slight, 0.45, false},
      {"half changed", &halfChanged, 0.45, true},
      {"half changed, 0.6", &halfChanged, 0.6, false},
      {"switched off", &brighter, 0.0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSceneCut(sky, *c.next, c.fraction), c.cut) << c.what;
}

TEST(SceneCut, FramesThatCannotBeComparedAreNoCut) {
  const cv::Mat sky = uniformSky(160, 120, 100);
  const cv::Mat other = uniformSky(160, 120, 200);
  EXPECT_TRUE(isSceneCut(sky, other, 0.45));
  EXPECT_FALSE(isSceneCut(cv::Mat(), other, 0.45));
  EXPECT_FALSE(isSceneCut(sky, uniformSky(161, 120, 200), 0.45));
  cv::Mat colour;
  cv::merge(std::vector<cv::Mat>{other, other, other}, colour);
  EXPECT_FALSE(isSceneCut(sky, colour, 0.45));
  // Smaller than the sampling step in both directions: still one sample.
  EXPECT_TRUE(isSceneCut(uniformSky(5, 5, 0), uniformSky(5, 5, 90), 0.45));
}

TEST(SceneCut, ACameraPanningWithinReachMovesTheViewWithoutReplacingIt) {
  // A textured view (clouds of every size) panned by whole pixels changes nearly every grid
  // pixel, as a cut does; only a view that no shift within reach explains is a cut when panning
  // is allowed for.
  cv::Mat noise(300, 400, CV_8UC1);
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat clouds;
  cv::GaussianBlur(noise, clouds, cv::Size(0, 0), 3.0);
  cv::normalize(clouds, clouds, 40, 220, cv::NORM_MINMAX);
  const cv::Rect view(40, 40, 320, 240);
  const cv::Mat previous = clouds(view).clone();
  struct Case {
    const char* what;
    cv::Point pan;
    int reach;
    bool cut;
  };
  const Case cases[] = {
      {"panned (12, -6), reach 32", {12, -6}, 32, false},
      {"panned (-27, 9), reach 32", {-27, 9}, 32, false},
      {"panned (12, -6), no reach", {12, -6}, 0, true},
      {"panned (36, 0), beyond reach 32", {36, 0}, 32, true},
  };
  for (const Case& c : cases) {
    const cv::Mat next = clouds(view + c.pan).clone();
    EXPECT_EQ(isSceneCut(previous, next, 0.45, c.reach), c.cut) << c.what;
  }
  // Another view altogether stays a cut.
  cv::Mat other;
  cv::flip(previous, other, -1);
  EXPECT_TRUE(isSceneCut(previous, other, 0.45, 32));
}

// A wide textured world (clouds of every size) that a 320 x 240 camera looks at from many places.
cv::Mat cloudWorld(int seed) {
  cv::Mat noise(480, 640, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat clouds;
  cv::GaussianBlur(noise, clouds, cv::Size(0, 0), 3.0);
  cv::normalize(clouds, clouds, 40, 220, cv::NORM_MINMAX);
  return clouds;
}

TEST(SceneCut, AWideProfilePanReachesPansFarBeyondTheShiftSearch) {
  const cv::Mat world = cloudWorld(11);
  const cv::Rect view(160, 120, 320, 240);
  const cv::Mat previous = world(view).clone();
  // A different view: another stretch of the same clouds far off, and another sky altogether.
  const cv::Mat farOff = world(cv::Rect(0, 0, 320, 240)).clone();
  const cv::Mat otherSky = cloudWorld(12)(view).clone();
  struct Case {
    const char* what;
    cv::Mat next;
    bool cutWithShare;
    bool cutWithout;
  };
  const Case cases[] = {
      {"panned (10, 0)", world(view + cv::Point(10, 0)).clone(), false, false},
      {"panned (-10, 7)", world(view + cv::Point(-10, 7)).clone(), false, false},
      {"panned (40, 0)", world(view + cv::Point(40, 0)).clone(), false, true},
      {"panned (-40, -25)", world(view + cv::Point(-40, -25)).clone(), false, true},
      {"panned (80, 0)", world(view + cv::Point(80, 0)).clone(), false, true},
      {"panned (-80, 50)", world(view + cv::Point(-80, 50)).clone(), false, true},
      {"panned (0, -60)", world(view + cv::Point(0, -60)).clone(), false, true},
      {"far off in the same clouds", farOff, true, true},
      {"another sky", otherSky, true, true},
  };
  ScenePanScratch scratch;
  for (const Case& c : cases) {
    EXPECT_EQ(isSceneCut(previous, c.next, 0.45, 32, 0.3, scratch), c.cutWithShare) << c.what;
    EXPECT_EQ(isSceneCut(previous, c.next, 0.45, 32, 0.0, scratch), c.cutWithout) << c.what;
    EXPECT_EQ(isSceneCut(previous, c.next, 0.45, 32), c.cutWithout) << c.what;
  }
  // Beyond the share (0.3 of 320 is 96 px) the pan is a cut again.
  EXPECT_TRUE(
      isSceneCut(previous, world(view + cv::Point(120, 0)).clone(), 0.45, 32, 0.3, scratch));
}

TEST(SceneCut, AProfilePanOnAFeaturelessOrBrightenedSkyStaysHonest) {
  // A flat sky whose every profile matches every shift, brightened everywhere: no shift explains
  // a change of brightness, so it stays a cut; the same sky unchanged is none.
  const cv::Mat sky = gradientSky(320, 240, 200, 160);
  ScenePanScratch scratch;
  EXPECT_TRUE(isSceneCut(sky, sky + cv::Scalar(30), 0.45, 32, 0.3, scratch));
  EXPECT_FALSE(isSceneCut(sky, sky, 0.45, 32, 0.3, scratch));
  // A panned frame after a first pair of another size reuses the buffers correctly.
  const cv::Mat world = cloudWorld(11);
  EXPECT_TRUE(isSceneCut(uniformSky(64, 48, 10), uniformSky(64, 48, 200), 0.45, 32, 0.3, scratch));
  const cv::Rect view(160, 120, 320, 240);
  EXPECT_FALSE(isSceneCut(world(view).clone(), world(view + cv::Point(70, -30)).clone(), 0.45, 32,
                          0.3, scratch));
}

TEST(SceneCut, ANoisyViewPannedByAFractionOfAPixelIsTheSameView) {
  // A grainy camera panning by (40.5, 3.5) px: no whole shift lines the grid up within 8 levels,
  // yet every pixel stays within the shades of its neighbours in the previous frame.
  const cv::Mat world = cloudWorld(31);
  const cv::Rect view(160, 120, 320, 240);
  const cv::Mat previous = world(view).clone();
  const cv::Mat shiftBy = (cv::Mat_<double>(2, 3) << 1, 0, -200.5, 0, 1, -123.5);
  cv::Mat panned;
  cv::warpAffine(world, panned, shiftBy, view.size(), cv::INTER_LINEAR);
  cv::Mat grain(panned.size(), CV_16SC1);
  cv::RNG rng(5);
  rng.fill(grain, cv::RNG::NORMAL, 0, 3);
  cv::Mat next;
  panned.convertTo(next, CV_16SC1);
  next += grain;
  next.convertTo(next, CV_8UC1);
  ScenePanScratch scratch;
  EXPECT_FALSE(isSceneCut(previous, next, 0.45, 32, 0.3, scratch));
  EXPECT_TRUE(isSceneCut(previous, next, 0.45, 32, 0.0, scratch));
  // The same grain on another sky does not hide the cut.
  cv::Mat other;
  cloudWorld(32)(view).convertTo(other, CV_16SC1);
  other += grain;
  other.convertTo(other, CV_8UC1);
  EXPECT_TRUE(isSceneCut(previous, other, 0.45, 32, 0.3, scratch));
}

TEST(ProjectionPan, FindsTheShiftOfAPannedView) {
  const cv::Mat world = cloudWorld(21);
  const cv::Rect view(160, 120, 320, 240);
  const cv::Mat previous = world(view).clone();
  ScenePanScratch scratch;
  const cv::Point pans[] = {{0, 0}, {3, -2}, {-45, 0}, {0, 70}, {90, -60}, {-95, 70}};
  for (const cv::Point& pan : pans) {
    // The camera moving right by `pan.x` moves what it sees left by as much.
    const cv::Mat next = world(view + pan).clone();
    EXPECT_EQ(projectionPan(previous, next, cv::Size(96, 72), scratch), -pan)
        << pan.x << ", " << pan.y;
  }
  // A reach of 0 on an axis gives no shift on it.
  const cv::Mat next = world(view + cv::Point(40, 30)).clone();
  EXPECT_EQ(projectionPan(previous, next, cv::Size(96, 0), scratch).y, 0);
  EXPECT_EQ(projectionPan(previous, next, cv::Size(0, 72), scratch).x, 0);
}

}  // namespace
}  // namespace orvane
