// A step from the prediction larger than the track's own motion explains: on a steady track it
// must look like the target as learnt lately, however loose the box the user drew.
#include "engine/innovation.hpp"
#include "engine/engine_state.hpp"
#include "engine/evidence.hpp"
#include "engine/identity.hpp"
#include "orvane/engine_config.hpp"
#include "support/measurement_at.hpp"
#include "support/sky_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <vector>

namespace orvane {
namespace {

using testing::boxAround;
using testing::measurementAt;
using testing::skyScene;

// A dark bird locked in a loose box, and a dark bar of another shape that never moves.
struct Scene {
  cv::Size frame{240, 180};
  cv::Point2f bird{100.0f, 90.0f};
  cv::Point2f bar{110.0f, 96.0f};

  cv::Mat image(std::uint64_t seed, cv::Point2f birdAt) const {
    return skyScene(frame, {{bar, {3, 14}, 120}, {birdAt, {6, 4}, 60}}, seed);
  }
};

EngineConfig withFactor(double factor) {
  EngineConfig c = makeEngineConfig("sky");
  c.jumpInnovationFactor = factor;
  return c;
}

void lockOnBird(EngineState& e, const Scene& s) {
  const cv::Mat f0 = s.image(1, s.bird);
  e.initialize(f0, f0, boxAround(s.bird, {26, 22}));
  noteAnchorReference(e, s.image(2, s.bird), s.bird);
  e.track.hits = 40;  // past the first frames after the lock
}

TEST(Innovation, ASteadyTrackNarrowsTheRadiusAndOneLargeStepWidensIt) {
  const Scene s;
  EngineState e(withFactor(3.0));
  lockOnBird(e, s);
  EXPECT_TRUE(std::isinf(innovationRadius(e, 6.0))) << "nothing measured yet";
  for (int i = 0; i < 60; ++i) noteInnovation(e, {100.5f, 90.0f}, {100.0f, 90.0f});
  EXPECT_DOUBLE_EQ(innovationRadius(e, 6.0), 6.0);
  noteInnovation(e, {130.0f, 90.0f}, {100.0f, 90.0f});
  EXPECT_GT(innovationRadius(e, 6.0), 25.0);
  // Off, nothing is kept and every move within the target's size is along its motion.
  EngineState off(withFactor(0.0));
  lockOnBird(off, s);
  noteInnovation(off, {100.5f, 90.0f}, {100.0f, 90.0f});
  EXPECT_LT(off.track.innovationSquare, 0.0);
  EXPECT_TRUE(std::isinf(innovationRadius(off, 6.0)));
}

TEST(Innovation, AStepBeyondTheMotionMustLookLikeTheLearntTarget) {
  const Scene s;
  const cv::Size size(12, 10);
  struct Case {
    const char* what;
    cv::Point2f birdAt;     // where the bird is in the frame
    cv::Point2f predicted;  // where the track expects it
    cv::Point2f measured;
    bool taken;  // with the check on
  };
  const cv::Point2f turned = s.bird + cv::Point2f(-9.0f, -5.0f);
  const Case cases[] = {
      {"a step within the motion", s.bird, s.bird, s.bird + cv::Point2f(3.0f, 0.0f), true},
      {"onto the still bar beside the bird", s.bird, s.bird, s.bar, false},
      {"onto the bird, which turned away from its prediction", turned, s.bird, turned, true},
  };
  for (const double factor : {0.0, 3.0}) {
    for (const Case& c : cases) {
      EngineState e(withFactor(factor));
      lockOnBird(e, s);
      const double side = std::max(e.lock.initialSize.width, e.lock.initialSize.height);
      ASSERT_LT(std::hypot(c.measured.x - c.predicted.x, c.measured.y - c.predicted.y), side)
          << c.what << ": a move within the target's size";
      // A steady track: measured within half a pixel of its predictions.
      for (int i = 0; i < 60; ++i)
        noteInnovation(e, c.predicted + cv::Point2f(0.5f, 0.0f), c.predicted);
      const cv::Mat f = s.image(3, c.birdAt);
      EXPECT_EQ(keepsIdentity(e, f, c.predicted, measurementAt(c.measured, size)),
                factor == 0.0 || c.taken)
          << c.what << ", factor " << factor;
    }
  }
}

// A second lock of the same tracker is judged against what its own target gives, not against the
// likeness, holds and motion of the one it followed before.
TEST(Innovation, ANewLockForgetsWhatThePreviousTargetGave) {
  const Scene s;
  EngineState e(withFactor(3.0));
  lockOnBird(e, s);
  noteInnovation(e, {130.0f, 90.0f}, {100.0f, 90.0f});
  e.track.holds = 7;
  ASSERT_GT(e.track.anchorReference, 0.0);
  const cv::Mat f = s.image(4, s.bird);
  e.initialize(f, f, boxAround(s.bar, {9, 20}));
  EXPECT_EQ(e.track.anchorReference, 0.0);
  EXPECT_EQ(e.track.holds, 0);
  EXPECT_LT(e.track.innovationSquare, 0.0);
}

}  // namespace
}  // namespace orvane
