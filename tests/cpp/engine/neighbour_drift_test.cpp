// A small target that starts beside a brighter object that does not move, and slowly flies away
// from it, on a sky with the fixed-pattern noise of a thermal camera. A box let to grow far past
// the target takes in the neighbour, the blob's centre sits between the two, and the track stays
// on the neighbour while the target leaves; on such a cluttered sky "sky" holds the box to its
// scale limit and follows the target.
#include "engine/box_growth.hpp"
#include "engine/engine_state.hpp"
#include "orvane/engine_config.hpp"
#include "support/engine_step.hpp"
#include "support/sky_scene.hpp"
#include "support/synthetic.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvane {
namespace {

struct NeighbourScene {
  cv::Size frame{160, 120};
  int sky = 110;
  // The neighbour: a bright upright bar, 3 px wide, that never moves.
  cv::Rect bar{70, 30, 3, 60};
  int barRise = 100;
  // The target: a 5 x 5 square 80 grey levels over the sky, starting 1 px right of the bar.
  float startX = 76.5f;
  float y = 60.0f;
  float speed = 0.2f;  // px a frame, away from the bar
  int targetRise = 80;
  double fixedNoise = 6.0;  // the same on every frame
  double frameNoise = 2.0;  // new on every frame

  cv::Point2f targetAt(int i) const { return {startX + speed * static_cast<float>(i), y}; }

  cv::Mat image(int i) const {
    cv::Mat f(frame, CV_32F, cv::Scalar(sky));
    f(bar) += cv::Scalar(barRise);
    // The target's columns are covered in part at its sub-pixel edges.
    const float left = targetAt(i).x - 2.5f;
    for (int x = 0; x < f.cols; ++x) {
      const float cover = std::clamp(
          std::min(static_cast<float>(x + 1), left + 5.0f) - std::max(static_cast<float>(x), left),
          0.0f, 1.0f);
      if (cover <= 0.0f) continue;
      for (int yy = static_cast<int>(y) - 2; yy <= static_cast<int>(y) + 2; ++yy) {
        f.at<float>(yy, x) += cover * static_cast<float>(targetRise);
      }
    }
    cv::Mat grey;
    f.convertTo(grey, CV_8U);
    cv::Mat pattern(frame, CV_8U, cv::Scalar(128));
    testing::addNoise(pattern, fixedNoise, 9);
    cv::Mat noisy;
    cv::add(grey, pattern, noisy, cv::noArray(), CV_16S);
    noisy -= 128;
    noisy.convertTo(grey, CV_8U);
    testing::addNoise(grey, frameNoise, 100 + static_cast<std::uint64_t>(i));
    return grey;
  }
};

// Frames (of 1 .. `frames`) on which the track is within `reach` px of the target.
int framesOnTarget(const EngineConfig& config, const NeighbourScene& s, int frames, double reach) {
  EngineState e(config);
  const cv::Mat f0 = s.image(0);
  e.initialize(f0, f0, testing::boxAround(s.targetAt(0), {10, 10}));
  int kept = 0;
  for (int i = 1; i <= frames; ++i) {
    const cv::Mat f = s.image(i);
    const TrackEstimate est = testing::stepAlone(e, f, f);
    const cv::Point2f t = s.targetAt(i);
    if (est.state != TrackState::lost &&
        std::hypot(est.center.x - t.x, est.center.y - t.y) < reach) {
      ++kept;
    }
  }
  return kept;
}

TEST(NeighbourDrift, SkyKeepsASmallTargetThatLeavesAStillBrighterNeighbour) {
  const NeighbourScene s;
  constexpr int kFrames = 120;
  EngineConfig grows = makeEngineConfig("sky");
  grows.clutterHoldsScale = 0.0;
  // The box that may grow 12-fold stays on the bar; held to the profile's scale it follows the
  // target all the way.
  EXPECT_LT(framesOnTarget(grows, s, kFrames, 5.0), kFrames / 2);
  EXPECT_GE(framesOnTarget(makeEngineConfig("sky"), s, kFrames, 5.0), kFrames - 5);
}

TEST(NeighbourDrift, TheScaleIsHeldOnlyWhereTheTargetStoodOutLittleFromItsSky) {
  EngineConfig c = makeEngineConfig("sky");  // maxScale 1.2, held below 12 x the noise
  struct Case {
    double contrast;
    double noise;
    bool valid;
    double threshold;
    double limit;
  };
  const Case cases[] = {
      {60.0, 10.0, true, 12.0, 1.2},   // a cluttered sky
      {120.0, 10.0, true, 12.0, 5.0},  // exactly at the bound: clear of the sky
      {300.0, 2.0, true, 12.0, 5.0},   // a clean sky keeps the allowance for blur
      {60.0, 10.0, false, 12.0, 5.0},  // no evidence from the lock: nothing to judge by
      {60.0, 10.0, true, 0.0, 5.0},    // off
  };
  for (const Case& k : cases) {
    LockEvidence e;
    e.anchorContrast = k.contrast;
    e.skyNoise = k.noise;
    e.valid = k.valid;
    c.clutterHoldsScale = k.threshold;
    EXPECT_DOUBLE_EQ(growthLimit(c, e, 5.0), k.limit) << k.contrast << " / " << k.noise;
  }
  // Never more than the allowance itself.
  LockEvidence e;
  e.anchorContrast = 10.0;
  e.skyNoise = 10.0;
  e.valid = true;
  c.clutterHoldsScale = 12.0;
  EXPECT_DOUBLE_EQ(growthLimit(c, e, 1.1), 1.1);
}

}  // namespace
}  // namespace orvane
