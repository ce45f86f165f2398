#include "measure/scene_cut.hpp"

#include "support/synthetic.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvane
