/*
 * Checks the tracker's per-frame arithmetic on track fields set by hand, so each expected number
 * can be worked out on paper and no frame is ever searched. Prediction moves the measured centre
 * and box, the speed gate measures candidates from that centre, and the owned-region check
 * compares a candidate with boxes held in the context. Smoothing pulls a separate reported box
 * towards the measured one, and emitting an estimate runs that smoothing before it copies the
 * result out. Measured and reported fields are therefore distinct state, and the tests pin which
 * step may touch which.
 */
#include "engine/engine_state.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <limits>

namespace orvane {
namespace {

// An engine in mid-track, set up field by field.
struct Engine {
  explicit Engine(const char* profile = "default") : t(makeEngineConfig(profile)) {
    // Box, centre and reported fields agree with one another (90 + 20 / 2 = 100), so smoothing
    // starts at rest and a test needs to disturb only the field it is about.
    t.track.box = cv::Rect(90, 90, 20, 20);
    t.track.center = cv::Point2f(100.0f, 100.0f);
    t.track.reportedCenter = t.track.center;
    t.track.reportedSize = cv::Size2f(20.0f, 20.0f);
    t.track.reportedTopLeft = cv::Point2f(90.0f, 90.0f);
  }
  EngineState t;
};

TEST(TemplateTrackerConstruction, StartsUninitializedWithItsOwnConfig) {
  EngineState t(makeEngineConfig("correlation"));
  EXPECT_FALSE(t.initialized);
  EXPECT_FALSE(t.proposalActive);
  EXPECT_EQ(t.revision, 0u);
  EXPECT_EQ(t.track.reason, "uninitialized");
  EXPECT_TRUE(t.config.useCorrelation);
  EXPECT_EQ(t.track.box, cv::Rect());
  EXPECT_EQ(t.track.hits, 0);
  EXPECT_EQ(t.track.targetScore, 0.0);

  EXPECT_EQ(t.correlator.regularization, 1e-4);
  EXPECT_TRUE(t.correlator.levels.empty());
  EXPECT_EQ(t.correlator.searchSize, 0);
  EXPECT_EQ(t.correlator.activeLevel, 0u);

  // Size and type are asserted first because cv::norm throws on matrices that do not match. The
  // kernel is a cross, so the corner pixels take no part in the morphology.
  ASSERT_EQ(t.morphKernel.size(), cv::Size(3, 3));
  ASSERT_EQ(t.morphKernel.type(), CV_8UC1);
  const cv::Mat cross = (cv::Mat_<uchar>(3, 3) << 0, 1, 0, 1, 1, 1, 0, 1, 0);
  EXPECT_EQ(cv::norm(t.morphKernel, cross, cv::NORM_INF), 0.0);
}

// One prediction: the track before it, the time step and frame size, and where centre and box must
// end up. Decayed velocity and last step are derived in the loop instead of being listed.
struct PredictCase {
  const char* what;
  cv::Rect box;
  cv::Point2f center;
  cv::Point2f velocity;
  double dt;
  cv::Size frame;
  cv::Point2f expectedCenter;
  cv::Rect expectedBox;
};

// The box is rebuilt round the new centre, cut to the frame's size and shifted inside it, with
// sides of at least 1 px. The centre itself is not clamped: at 730 in a 640 px frame it stays
// there, while the 20 px box stops at 620.
TEST(TemplateTrackerPredict, MovesByTheOldVelocityAndDecaysIt) {
  // clang-format off
  const PredictCase cases[] = {
      // dt = 0 still advances by 1/240 s.
      {"zero dt", {90, 90, 20, 20}, {100.0f, 100.0f}, {240.0f, -120.0f}, 0.0, {640, 480},
       {101.0f, 99.5f}, {91, 90, 20, 20}},  // lroundf(89.5) = 90
      {"negative dt", {90, 90, 20, 20}, {100.0f, 100.0f}, {240.0f, -120.0f}, -3.0, {640, 480},
       {101.0f, 99.5f}, {91, 90, 20, 20}},
      {"tenth of a second", {90, 90, 20, 20}, {100.0f, 100.0f}, {50.0f, 30.0f}, 0.1, {640, 480},
       {105.0f, 103.0f}, {95, 93, 20, 20}},
      {"wider than the frame", {10, 100, 800, 100}, {400.0f, 150.0f}, {0.0f, 0.0f}, 0.04,
       {640, 480}, {400.0f, 150.0f}, {0, 100, 640, 100}},
      {"taller than the frame", {10, 10, 30, 700}, {25.0f, 200.0f}, {0.0f, 0.0f}, 0.04,
       {640, 480}, {25.0f, 200.0f}, {10, 0, 30, 480}},
      {"centre leaves the frame", {600, 440, 20, 20}, {630.0f, 470.0f}, {1000.0f, 500.0f}, 0.1,
       {640, 480}, {730.0f, 520.0f}, {620, 460, 20, 20}},
      {"empty box", {50, 50, 0, -4}, {50.0f, 50.0f}, {0.0f, 0.0f}, 0.04, {640, 480},
       {50.0f, 50.0f}, {50, 50, 1, 1}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new engine for each case, since predictStep changes the centre, box and velocity it reads.
    EngineState t(makeEngineConfig("default"));
    t.track.box = c.box;
    t.track.center = c.center;
    t.track.velocity = c.velocity;
    t.predictStep(c.dt, c.frame.width, c.frame.height);
    EXPECT_FLOAT_EQ(t.track.center.x, c.expectedCenter.x);
    EXPECT_FLOAT_EQ(t.track.center.y, c.expectedCenter.y);
    EXPECT_EQ(t.track.box, c.expectedBox);
    EXPECT_FLOAT_EQ(t.track.velocity.x, 0.9f * c.velocity.x);
    EXPECT_FLOAT_EQ(t.track.velocity.y, 0.9f * c.velocity.y);
    // The last step uses the velocity after decay, not the distance just moved: 50 px/s over 0.1 s
    // moves the centre 5 px but leaves a last step of 50 * 0.9 * 0.1 = 4.5 px.
    const float dtc = c.dt > 1.0 / 240.0 ? static_cast<float>(c.dt) : 1.0f / 240.0f;
    EXPECT_FLOAT_EQ(t.track.lastStep.x, t.track.velocity.x * dtc);
    EXPECT_FLOAT_EQ(t.track.lastStep.y, t.track.velocity.y * dtc);
  }
}

TEST(TemplateTrackerPredict, UsesTheProfileDecayAndLeavesTheReportedBoxAlone) {
  Engine e;
  e.t.config.velocityDecay = 0.5;
  e.t.track.velocity = cv::Point2f(100.0f, 0.0f);
  e.t.predictStep(0.1, 640, 480);
  EXPECT_FLOAT_EQ(e.t.track.velocity.x, 50.0f);
  EXPECT_FLOAT_EQ(e.t.track.center.x, 110.0f);
  EXPECT_FLOAT_EQ(e.t.track.lastStep.x, 5.0f);
  // Prediction leaves the reported centre at 100 although the measured one is now at 110, and it
  // does not count a miss.
  EXPECT_EQ(e.t.track.reportedCenter, cv::Point2f(100.0f, 100.0f));
  EXPECT_EQ(e.t.track.misses, 0);
}

// A candidate point, the time since the last frame, and whether the gate lets it through from a
// track centred on (100, 100).
struct GateCase {
  double dt;
  cv::Point2f point;
  bool passes;
};

TEST(TemplateTrackerSpeedGate, LimitIsTheFasterOfTheSpeedAndTheRadius) {
  // The limit is inclusive: exactly 12 px or exactly 140 px still passes. A NaN coordinate must be
  // refused, so the comparison has to be one that NaN fails.
  const GateCase cases[] = {
      {0.001, {112.0f, 100.0f}, true},  // 1400 / 240 < 12: the radius rules
      {0.001, {112.01f, 100.0f}, false},
      {0.0, {100.0f, 88.0f}, true},
      {0.1, {240.0f, 100.0f}, true},  // 1400 * 0.1 = 140
      {0.1, {240.1f, 100.0f}, false},
      {0.1, {184.0f, 212.0f}, true},  // 84, 112: exactly 140
      {0.1, {std::numeric_limits<float>::quiet_NaN(), 100.0f}, false},
  };
  Engine e;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dt << " " << c.point);
    EXPECT_EQ(e.t.speedGate(c.point, c.dt), c.passes);
  }
  // With the radius at 50 px, the short step's 1400 / 240 = 5.8 px no longer matters: 49 px passes
  // and 51 px does not.
  e.t.config.minGateRadius = 50.0;
  EXPECT_TRUE(e.t.speedGate({149.0f, 100.0f}, 0.001));
  EXPECT_FALSE(e.t.speedGate({151.0f, 100.0f}, 0.001));
}

TEST(TemplateTrackerSmoothing, DeadBandKeepsAStillTargetStill) {
  Engine e;
  e.t.track.reportedCenter = cv::Point2f(100.4f, 99.6f);
  e.t.track.reportedSize = cv::Size2f(20.3f, 19.8f);
  e.t.smoothReported();
  EXPECT_EQ(e.t.track.reportedCenter, cv::Point2f(100.4f, 99.6f));
  EXPECT_EQ(e.t.track.reportedSize, cv::Size2f(20.3f, 19.8f));
  // The corner is recomputed even when centre and size are held, as 100.4 minus half of 20.3.
  EXPECT_FLOAT_EQ(e.t.track.reportedTopLeft.x, 100.4f - 10.15f);
  EXPECT_FLOAT_EQ(e.t.track.reportedTopLeft.y, 99.6f - 9.9f);

  // From far away the reported box closes in and then freezes for good.
  e.t.track.reportedCenter = cv::Point2f(60.0f, 130.0f);
  e.t.track.reportedSize = cv::Size2f(40.0f, 8.0f);
  cv::Point2f previous;
  int moving = 0;
  for (int frame = 0; frame < 50; ++frame) {
    previous = e.t.track.reportedCenter;
    e.t.smoothReported();
    // Holds the number of the last call that moved the centre. Each call leaves 15 % of the gap,
    // so 40 px shrinks to 6, 0.9 and 0.135, which is inside the band.
    if (e.t.track.reportedCenter != previous) moving = frame + 1;
  }
  EXPECT_LT(moving, 10);
  EXPECT_LE(std::abs(e.t.track.reportedCenter.x - 100.0f), 0.5f);
  EXPECT_LE(std::abs(e.t.track.reportedCenter.y - 100.0f), 0.5f);
  EXPECT_LE(std::abs(e.t.track.reportedSize.width - 20.0f), 0.5f);
  EXPECT_LE(std::abs(e.t.track.reportedSize.height - 20.0f), 0.5f);
}

TEST(TemplateTrackerSmoothing, OneAxisBeyondTheBandMovesBoth) {
  Engine e;
  e.t.track.reportedCenter = cv::Point2f(99.0f, 100.4f);  // x is 1 px off, y within the band
  e.t.smoothReported();
  // The gain is 0.85, so x goes from 99 to 99.85; y is drawn along from 100.4 to 100.06 though its
  // own gap was within the band.
  EXPECT_FLOAT_EQ(e.t.track.reportedCenter.x, 99.0f + static_cast<float>(0.85 * 1.0));
  EXPECT_FLOAT_EQ(e.t.track.reportedCenter.y,
                  100.4f + static_cast<float>(0.85 * (100.0 - static_cast<double>(100.4f))));
  EXPECT_EQ(e.t.track.reportedSize, cv::Size2f(20.0f, 20.0f));  // the size has its own band

  e.t.track.reportedCenter = e.t.track.center;
  e.t.track.box = cv::Rect(80, 90, 40, 20);
  e.t.smoothReported();
  EXPECT_EQ(e.t.track.reportedCenter, e.t.track.center);
  // 20 + 0.85 * (40 - 20) = 37.
  EXPECT_FLOAT_EQ(e.t.track.reportedSize.width, 37.0f);
  EXPECT_FLOAT_EQ(e.t.track.reportedSize.height, 20.0f);
  EXPECT_FLOAT_EQ(e.t.track.reportedTopLeft.x, 100.0f - 18.5f);
}

// Regions held by other targets, a candidate's box and centre, and whether the candidate must be
// refused.
struct OwnedCase {
  const char* what;
  std::vector<cv::Rect2f> regions;
  cv::Rect box;
  cv::Point2f center;
  bool overlaps;
};

TEST(TemplateTrackerOwnedRegions, RefusesCandidatesOnAnotherTarget) {
  const OwnedCase cases[] = {
      {"no regions", {}, {100, 100, 20, 20}, {110.0f, 110.0f}, false},
      // a thin region: IoU 500 / 1000 = 0.5 while the centres are 25 px apart (limit 10)
      {"by IoU", {{100.0f, 100.0f, 100.0f, 10.0f}}, {150, 100, 50, 10}, {175.0f, 105.0f}, true},
      // IoU 150 / 1350
      {"IoU below 0.2",
       {{100.0f, 100.0f, 100.0f, 10.0f}},
       {185, 100, 50, 10},
       {210.0f, 105.0f},
       false},
      // no overlap; centre distance 15 = 0.75 * 20
      {"by distance", {{100.0f, 100.0f, 40.0f, 20.0f}}, {118, 123, 4, 4}, {120.0f, 125.0f}, true},
      {"just too far", {{100.0f, 100.0f, 40.0f, 20.0f}}, {118, 124, 4, 4}, {120.0f, 125.5f}, false},
      // small regions still claim a 10 px radius
      {"radius floor", {{200.0f, 200.0f, 4.0f, 4.0f}}, {300, 300, 4, 4}, {211.9f, 202.0f}, true},
      {"beyond the floor",
       {{200.0f, 200.0f, 4.0f, 4.0f}},
       {300, 300, 4, 4},
       {212.1f, 202.0f},
       false},
      {"empty regions skipped",
       {{100.0f, 100.0f, 0.0f, 40.0f}, {100.0f, 100.0f, 40.0f, -1.0f}},
       {100, 100, 20, 20},
       {100.0f, 100.0f},
       false},
      {"any region counts",
       {{0.0f, 0.0f, 10.0f, 10.0f}, {100.0f, 100.0f, 40.0f, 40.0f}},
       {110, 110, 20, 20},
       {120.0f, 120.0f},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    e.t.context.ownedRegions = c.regions;
    Measurement m;
    m.box = c.box;
    // The centre is set apart from the box because the distance rule reads it directly: in the
    // radius floor case the box lies at 300 while the centre, 9.9 px from the region's, is what
    // claims it.
    m.center = c.center;
    EXPECT_EQ(e.t.overlapsOwnedRegion(m), c.overlaps);
  }
}

TEST(TemplateTrackerEstimate, CarriesTheReportedBoxAndCounters) {
  Engine e;
  e.t.track.hits = 5;
  e.t.track.misses = 2;
  e.t.track.velocity = cv::Point2f(3.0f, -4.0f);
  e.t.track.reportedCenter = cv::Point2f(100.3f, 100.0f);
  const TrackEstimate est = e.t.emitEstimate(TrackState::lost);
  EXPECT_EQ(est.targetId, 1);
  EXPECT_EQ(est.state, TrackState::lost);
  EXPECT_EQ(est.center, cv::Point2f(100.3f, 100.0f));  // within the dead band
  // The fixture's corner was 90, so 90.3 shows that the estimate takes the corner smoothing has
  // just recomputed.
  EXPECT_FLOAT_EQ(est.box.x, 100.3f - 10.0f);
  EXPECT_FLOAT_EQ(est.box.y, 90.0f);
  EXPECT_FLOAT_EQ(est.box.width, 20.0f);
  EXPECT_FLOAT_EQ(est.box.height, 20.0f);
  EXPECT_EQ(est.velocity, cv::Point2f(3.0f, -4.0f));
  EXPECT_FLOAT_EQ(est.speed, 5.0f);
  // Age is hits plus misses, here 5 + 2.
  EXPECT_EQ(est.age, 7);
  EXPECT_EQ(est.hits, 5);
  EXPECT_EQ(est.misses, 2);

  // After a lock (hits 1) and one applied measurement (hits 2, misses 0) the age is 2.
  e.t.track.hits = 2;
  e.t.track.misses = 0;
  EXPECT_EQ(e.t.emitEstimate(TrackState::confirmed).age, 2);
}

TEST(TemplateTrackerEstimate, StateNames) {
  EXPECT_STREQ(trackStateName(TrackState::tentative), "tentative");
  EXPECT_STREQ(trackStateName(TrackState::confirmed), "confirmed");
  EXPECT_STREQ(trackStateName(TrackState::lost), "lost");
  // A value outside the enumerators gets a fallback name, so callers can print it without a check.
  EXPECT_STREQ(trackStateName(static_cast<TrackState>(7)), "unknown");
  // Pins the numeric value too, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(TrackState::lost), 2);
}

}  // namespace
}  // namespace orvane
