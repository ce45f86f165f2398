/*
 * Draws one bird frame per call and compares engine records field by field. The noise pattern does
 * not depend on the body, so two frames of one scene with the same seed differ only where the body
 * is drawn.
 */
#include "support/track_scene.hpp"

#include "support/synthetic.hpp"

#include <gtest/gtest.h>

namespace orvane::testing {

cv::Mat birdFrame(const BirdScene& scene, std::optional<cv::Point2f> center, std::uint64_t seed) {
  cv::Mat frame = gradientSky(scene.frame.width, scene.frame.height, scene.skyTop, scene.skyBottom);
  if (center) drawBlob(frame, *center, scene.body, scene.bodyLevel);
  // std::normal_distribution needs a positive deviation, so a scene without noise must skip the
  // call.
  if (scene.noiseSigma > 0.0) addNoise(frame, scene.noiseSigma, seed);
  return frame;
}

void expectSameSnapshot(const TrackSnapshot& a, const TrackSnapshot& b) {
  // EXPECT_EQ reports a mismatch and goes on, so one run shows every compared field that differs;
  // a NaN fails even against itself.
  EXPECT_EQ(a.box, b.box);
  EXPECT_EQ(a.center, b.center);
  EXPECT_EQ(a.lastStep, b.lastStep);
  EXPECT_EQ(a.velocity, b.velocity);
  EXPECT_EQ(a.reportedCenter, b.reportedCenter);
  EXPECT_EQ(a.reportedTopLeft, b.reportedTopLeft);
  EXPECT_EQ(a.reportedSize, b.reportedSize);
  EXPECT_EQ(a.hits, b.hits);
  EXPECT_EQ(a.misses, b.misses);
  EXPECT_EQ(a.reacquireStreak, b.reacquireStreak);
  EXPECT_EQ(a.assistCountdown, b.assistCountdown);
  EXPECT_EQ(a.targetScore, b.targetScore);
  EXPECT_EQ(a.candidateScore, b.candidateScore);
  EXPECT_EQ(a.confidence, b.confidence);
  EXPECT_EQ(a.reason, b.reason);
  EXPECT_EQ(a.anchorReference, b.anchorReference);
  EXPECT_EQ(a.holds, b.holds);
}

void expectSameEstimate(const TrackEstimate& a, const TrackEstimate& b) {
  EXPECT_EQ(a.targetId, b.targetId);
  EXPECT_EQ(a.state, b.state);
  EXPECT_EQ(a.box, b.box);
  EXPECT_EQ(a.center, b.center);
  EXPECT_EQ(a.velocity, b.velocity);
  EXPECT_EQ(a.speed, b.speed);
  EXPECT_EQ(a.age, b.age);
  EXPECT_EQ(a.hits, b.hits);
  EXPECT_EQ(a.misses, b.misses);
}

}  // namespace orvane::testing
