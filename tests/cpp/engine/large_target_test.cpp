// A large target whose contrast blob runs on out of the search window: an aircraft at the head of
// its own trail. The boundary of the part inside the window slides along the trail with every
// frame the window follows; the sky group measures such a target by its contrast instead.
#include "engine/large_target.hpp"
#include "engine/engine_state.hpp"
#include "orvane/engine_config.hpp"
#include "support/engine_step.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvane {
namespace {

TEST(LargeTarget, ABoxRunsOutOfTheWindowOnlyPastASideInsideTheFrame) {
  const cv::Size frame(200, 100);
  struct Case {
    cv::Rect box;
    cv::Rect window;
    bool runsOut;
  };
  const Case cases[] = {
      {{60, 30, 40, 30}, {50, 20, 80, 60}, false},    // well inside
      {{45, 30, 40, 30}, {50, 20, 80, 60}, true},     // past the left side
      {{60, 15, 40, 30}, {50, 20, 80, 60}, true},     // past the top
      {{95, 30, 40, 30}, {50, 20, 80, 60}, true},     // past the right side
      {{60, 55, 40, 30}, {50, 20, 80, 60}, true},     // past the bottom
      {{0, 30, 40, 30}, {0, 20, 80, 60}, false},      // at the frame's left edge
      {{150, 60, 50, 40}, {120, 40, 80, 60}, false},  // at the right and bottom edges
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runsOutOfWindow(c.box, c.window, frame), c.runsOut) << c.box << " in " << c.window;
  }
}

// A pale trail 500 px long ending in a bright aircraft, on a grey sky, the head at `head`.
cv::Mat trailFrame(cv::Point2f head, std::uint64_t seed) {
  cv::Mat sky(480, 640, CV_32F);
  for (int y = 0; y < sky.rows; ++y) {
    sky.row(y).setTo(200.0 - 20.0 * y / sky.rows);
  }
  const cv::Point2f along(2.0f / std::sqrt(5.0f), 1.0f / std::sqrt(5.0f));
  const cv::Point2f tail = head - 500.0f * along;
  cv::line(sky, cv::Point(cvRound(tail.x), cvRound(tail.y)),
           cv::Point(cvRound(head.x), cvRound(head.y)), cv::Scalar(215), 5);
  cv::ellipse(sky, cv::Point(cvRound(head.x), cvRound(head.y)), cv::Size(9, 5), 26.6, 0, 360,
              cv::Scalar(250), -1);
  cv::Mat noise(sky.size(), CV_32F);
  cv::theRNG().state = seed;
  cv::randn(noise, 0.0, 2.0);
  cv::Mat out;
  cv::Mat noisy = sky + noise;
  noisy.convertTo(out, CV_8U);
  return out;
}

TEST(LargeTarget, TheSkyGroupKeepsAnAircraftAtTheHeadOfItsTrail) {
  // A box drawn round the aircraft and the first stretch of its trail, as the labels of such clips
  // are; the aircraft flies along the trail at 2 px a frame.
  const cv::Point2f start(300.0f, 260.0f);
  const cv::Point2f step(2.0f, 1.0f);
  const cv::Rect drawn(230, 215, 84, 62);
  for (const bool inside : {true, false}) {
    EngineConfig config = makeEngineConfig("sky");
    ASSERT_TRUE(config.boundaryInsideWindow);
    config.boundaryInsideWindow = inside;
    EngineState e(config);
    const cv::Mat f0 = trailFrame(start, 1);
    e.initialize(f0, f0, drawn);
    ASSERT_TRUE(e.lock.largeTarget);
    // How far the reported box lags the place the drawn box follows.
    double first = 0.0;
    double worst = 0.0;
    for (int i = 1; i <= 40; ++i) {
      const cv::Point2f head = start + static_cast<float>(i) * step;
      const cv::Mat f = trailFrame(head, 1 + i);
      const TrackEstimate r = testing::stepAlone(e, f, f);
      const cv::Point2f expected = cv::Point2f(272.0f, 246.0f) + static_cast<float>(i) * step;
      const double lag = std::hypot(r.center.x - expected.x, r.center.y - expected.y);
      if (i == 10) first = lag;
      if (i > 10) worst = std::max(worst, std::abs(lag - first));
    }
    if (inside) {
      EXPECT_LT(worst, 3.0) << "the track slid along the trail";
    } else {
      EXPECT_GT(worst, 50.0) << "the boundary no longer slides: the fixture shows nothing";
    }
  }
}

}  // namespace
}  // namespace orvane
