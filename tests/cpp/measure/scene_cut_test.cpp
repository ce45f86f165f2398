#include "measure/scene_cut.hpp"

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

}  // namespace
}  // namespace orvane
