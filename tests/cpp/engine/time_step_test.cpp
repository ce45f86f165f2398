/*
 * Checks the limits put on the time step between frames, first in the clamp functions alone and
 * then through a whole engine. The table covers zero, negative, NaN, ordinary, huge and infinite
 * steps. The engine test locks on a dark blob, then coasts, proposes and commits with absurd
 * steps, and requires the reported and stored positions to stay finite.
 */
#include "geometry/time_step.hpp"
#include "engine/engine_state.hpp"
#include "support/synthetic.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace orvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();

TEST(ClampedStep, FloorsShortStepsAndCapsAbsurdOnes) {
  struct Case {
    double dt;
    double expected;
  };
  const Case cases[] = {
      {0.0, kMinStepSeconds},    {-1.0, kMinStepSeconds},  {kNaN, kMinStepSeconds},
      {1e-300, kMinStepSeconds}, {1.0 / 30.0, 1.0 / 30.0}, {3600.0, 3600.0},
      {1e300, kMaxStepSeconds},  {kMax, kMaxStepSeconds},  {kInf, kMaxStepSeconds},
  };
  for (const Case& c : cases) {
    // NaN is expected at the floor, like zero and negative steps, while 1/30 and 3600 must come
    // back exactly unchanged.
    EXPECT_EQ(clampedStep(c.dt), c.expected) << c.dt;
    EXPECT_EQ(clampedStepF(c.dt), static_cast<float>(c.expected)) << c.dt;
  }
}

// A moving track given a finite but absurd dt must keep a finite state: the prediction is
// velocity times step, which overflowed to infinity and stayed there for the rest of the track.
TEST(ClampedStep, AbsurdDtKeepsTheTrackFinite) {
  cv::Mat grey = testing::uniformSky(160, 120, 200);
  testing::drawBlob(grey, cv::Point2f(80.0f, 60.0f), cv::Size2f(10.0f, 10.0f), 40);
  for (const double dt : {1e300, kMax}) {
    EngineState engine(makeEngineConfig("default"));
    engine.initialize(grey, grey, cv::Rect(72, 52, 16, 16));
    // The velocity must not be zero, or the prediction would not move at any finite step.
    // Unclamped, 300 times 1e300 is 3e302, far beyond what a float coordinate can hold.
    engine.track.velocity = cv::Point2f(300.0f, -200.0f);

    const TrackEstimate coasted = engine.coast(grey, "coast-test", dt);
    const TemplateTrackerProposal p =
        engine.propose(grey, grey, std::vector<cv::Rect2f>{}, std::nullopt, dt, TargetCount::one);
    const TrackEstimate committed = engine.commit(p, grey, grey);
    for (const TrackEstimate& e : {coasted, committed}) {
      EXPECT_TRUE(std::isfinite(e.center.x) && std::isfinite(e.center.y)) << dt;
      EXPECT_TRUE(std::isfinite(e.box.x) && std::isfinite(e.box.y)) << dt;
    }
    EXPECT_TRUE(std::isfinite(engine.track.center.x) && std::isfinite(engine.track.center.y)) << dt;
  }
}

}  // namespace
}  // namespace orvane
