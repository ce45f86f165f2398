// A jump moves the track but is no sample of the target's motion: one wrong jump (onto a
// look-alike that shows for a frame while the target is hidden) must not set a velocity the
// target never had, or the coast that follows runs off in the jump's direction.
#include "engine/apply.hpp"
#include "engine/engine_state.hpp"
#include "engine/identity.hpp"
#include "orvane/engine_config.hpp"
#include "support/engine_step.hpp"
#include "support/measurement_at.hpp"
#include "support/sky_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <vector>

namespace orvane {
namespace {

using testing::boxAround;
using testing::kFrameDt;
using testing::measurementAt;
using testing::skyScene;

EngineConfig skyWith(bool keeps) {
  EngineConfig c = makeEngineConfig("sky");
  c.jumpKeepsVelocity = keeps;
  return c;
}

TEST(JumpVelocity, OnlyAMoveBeyondTheTargetsSizeLeavesTheVelocity) {
  const cv::Size frame(320, 240);
  const cv::Point2f bird(120.0f, 100.0f);
  const cv::Mat grey = skyScene(frame, {{bird, {12, 8}, 60}}, 1);
  const cv::Point2f velocity(30.0f, 0.0f);  // 1 px a frame
  struct Case {
    const char* what;
    bool keeps;
    cv::Point2f offset;  // of the measured centre from the prediction
    bool velocityKept;
  };
  // The lock box is 16 px wide: a jump is a move of more than 16 px from the prediction.
  const Case cases[] = {
      {"a step within the target's size", true, cv::Point2f(4.0f, -3.0f), false},
      {"just within the size", true, cv::Point2f(0.0f, -15.5f), false},
      {"a jump beyond it", true, cv::Point2f(0.0f, -25.0f), true},
      {"a jump backwards", true, cv::Point2f(-30.0f, 0.0f), true},
      {"a jump, with the rule off", false, cv::Point2f(0.0f, -25.0f), false},
  };
  for (const Case& c : cases) {
    EngineState e(skyWith(c.keeps));
    e.initialize(grey, grey, boxAround(bird, {16, 12}));
    e.track.velocity = velocity;
    const cv::Point2f from = e.track.center;
    const cv::Point2f measured = from + velocity * static_cast<float>(kFrameDt) + c.offset;
    applyMeasurement(e, grey, grey, measurementAt(measured, {16, 12}), Sighting::tracked, kFrameDt);
    EXPECT_EQ(e.track.center, measured) << c.what << ": the track moves all the same";
    const cv::Point2f blended =
        velocity * 0.7f + (measured - from) * static_cast<float>(0.3 / kFrameDt);
    const cv::Point2f expected = c.velocityKept ? velocity : blended;
    EXPECT_NEAR(e.track.velocity.x, expected.x, 1e-2f) << c.what;
    EXPECT_NEAR(e.track.velocity.y, expected.y, 1e-2f) << c.what;
  }
  EXPECT_FALSE(makeEngineConfig("default").jumpKeepsVelocity);
  EXPECT_TRUE(makeEngineConfig("sky").jumpKeepsVelocity);
}

// A bird flies right at 1 px a frame, then vanishes; on its last frame a measurement lands on a
// look-alike 25 px above it (as one wrong contrast blob does), and the sky is empty after. The
// coast must keep to the bird's own motion rather than run on upwards.
struct VanishScene {
  cv::Size frame{320, 240};
  cv::Point2f start{100.0f, 140.0f};
  int seen = 30;  // frames the bird shows, from 0
  float rise = 25.0f;

  cv::Point2f birdAt(int i) const { return start + cv::Point2f(static_cast<float>(i), 0.0f); }

  cv::Mat image(int i) const {
    std::vector<testing::SceneBlob> blobs;
    if (i < seen) blobs.push_back({birdAt(i), {10, 7}, 70});
    return skyScene(frame, blobs, 50 + static_cast<std::uint64_t>(i));
  }
};

// How far the coast after the wrong measurement runs on upwards, px.
double coastRise(bool keeps) {
  const VanishScene s;
  EngineState e(skyWith(keeps));
  const cv::Mat f0 = s.image(0);
  e.initialize(f0, f0, boxAround(s.start, {14, 11}));
  for (int i = 1; i < s.seen; ++i) {
    const cv::Mat f = s.image(i);
    const TrackEstimate est = testing::stepAlone(e, f, f);
    EXPECT_EQ(est.state, TrackState::confirmed) << "frame " << i;
    EXPECT_LT(std::hypot(est.center.x - s.birdAt(i).x, est.center.y - s.birdAt(i).y), 3.0)
        << "frame " << i;
  }
  const cv::Point2f wrong = s.birdAt(s.seen) - cv::Point2f(0.0f, s.rise);
  applyMeasurement(e, s.image(s.seen), s.image(s.seen), measurementAt(wrong, {14, 11}),
                   Sighting::tracked, kFrameDt);
  float highest = e.track.center.y;
  for (int i = s.seen + 1; i <= s.seen + 12; ++i) {
    const cv::Mat f = s.image(i);
    const TrackEstimate est = testing::stepAlone(e, f, f);
    EXPECT_EQ(est.state, TrackState::lost) << "frame " << i << ": nothing is there";
    highest = std::min(highest, est.center.y);
  }
  return static_cast<double>(wrong.y - highest);
}

TEST(JumpVelocity, OneWrongJumpDoesNotSendTheCoastOff) {
  const double kept = coastRise(true);
  const double taken = coastRise(false);
  EXPECT_LT(kept, 2.0) << "the coast keeps to the bird's level motion";
  EXPECT_GT(taken, 20.0) << "the fixture shows the fault: the jump's velocity carries the coast";
}

}  // namespace
}  // namespace orvane
