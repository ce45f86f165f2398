/*
 * These tests check how one measurement is applied to a locked track and how the models then learn
 * from it. A typical case builds an engine from a named profile, locks it on a synthetic frame,
 * overwrites the few track fields that matter, and passes a hand-made measurement to
 * applyMeasurement or acceptMeasurement. The results are read from the track and from
 * pendingUpdate, the record of what may be learned. Learning is a separate, later call to
 * learnModels, which takes such a record and reads the place to learn from off the track box. The
 * jump guard test runs both halves in sequence, while the learning tests fill in the record
 * themselves.
 */
#include "engine/apply.hpp"
#include "engine/learn.hpp"

#include "support/synthetic.hpp"
#include "support/track_fixture.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace orvane {
namespace {

using testing::drawBlob;
using testing::lockOn;
using testing::measurementAt;
using testing::methodFromWord;
using testing::toBgr;
using testing::uniformSky;

// At this frame interval a velocity of 30 px/s is exactly one pixel per frame, which the jump
// guard test relies on for its prediction.
constexpr double kDt = 1.0 / 30.0;
const cv::Size kFrame(640, 480);

// Turns on only the assist. Training of the correlator hangs on the separate useCorrelation flag,
// which a test that compares filters has to set itself.
EngineConfig withAssist() {
  EngineConfig cfg = makeEngineConfig("fast-sky");  // table gates: jump factor 0.65, step 1.1
  cfg.useCorrelationAssist = true;
  return cfg;
}

// Confidence and peak strength move together here: a psr of 8.0 gives confidence 0.8 and 3.9 gives
// 0.39. The weaker one is still above the 0.35 needed to resize the box, so a test with a weak
// peak exercises the psr gate and not the box gate.
Measurement correlationAt(cv::Point2f c, cv::Size size, double psr) {
  Measurement m = measurementAt(c, size, psr / 10.0, "correlation", kFrame);
  m.correlationPsr = psr;
  return m;
}

// A search that succeeds sets the countdown to 4 and the following applications count it down. The
// application that finds it at 1 searches again and sets it back to 4, so searches fall on the
// loop's indices 0, 4 and 8.
TEST(CorrelationAssist, SearchesOnEveryFourthApplication) {
  cv::Mat grey = uniformSky(kFrame.width, kFrame.height, 60);
  drawBlob(grey, {200.0f, 150.0f}, {12.0f, 12.0f}, 200);
  EngineState e(withAssist());
  lockOn(e, grey, grey, cv::Rect(190, 140, 20, 20), 1);

  std::vector<std::string> reasons;
  std::vector<int> countdowns;
  for (int i = 0; i < 10; ++i) {
    // Passing the track's current size back in means the peak itself asks for no resize, whatever
    // size the assist has left behind.
    applyMeasurement(e, grey, grey, correlationAt({200.0f, 150.0f}, e.track.box.size(), 8.0),
                     Sighting::tracked, kDt);
    reasons.push_back(e.track.reason);
    countdowns.push_back(e.track.assistCountdown);
  }
  const std::string assisted = "correlation+foreground-box";
  const std::vector<std::string> expected = {assisted, "correlation", "correlation", "correlation",
                                             assisted, "correlation", "correlation", "correlation",
                                             assisted, "correlation"};
  EXPECT_EQ(reasons, expected);
  EXPECT_EQ(countdowns, (std::vector<int>{4, 3, 2, 1, 4, 3, 2, 1, 4, 3}));
}

// The blob sits 3 px to the right of the peak, so the 1 px tolerance on the track centre can tell
// which of the two the track followed.
TEST(CorrelationAssist, BlobBoxReplacesThePeakBox) {
  cv::Mat grey = uniformSky(kFrame.width, kFrame.height, 60);
  drawBlob(grey, {203.0f, 150.0f}, {12.0f, 12.0f}, 200);
  EngineState e(withAssist());
  lockOn(e, grey, grey, cv::Rect(190, 140, 20, 20), 1);

  const Measurement m = correlationAt({200.0f, 150.0f}, {20, 20}, 8.0);
  applyMeasurement(e, grey, grey, m, Sighting::tracked, kDt);
  EXPECT_EQ(e.track.reason, "correlation+foreground-box");
  EXPECT_NEAR(e.track.center.x, 203.0f, 1.0f);  // the blob's centre, not the peak's
  // The pending update keeps both sources apart: its centre is the peak at 200, while its geometry
  // box is the blob near 203, where the track centre went as well.
  const ModelUpdate& u = e.pendingUpdate;
  EXPECT_EQ(u.method, MeasureMethod::correlation);  // the measurement's own word
  EXPECT_EQ(u.center, m.center);                    // the observation stays the peak
  EXPECT_TRUE(u.hasGeometry);
  EXPECT_GT(u.geometryConfidence, 0.48);
  EXPECT_NEAR(u.geometryBox.x + 0.5f * u.geometryBox.width, e.track.center.x, 0.01f);

  // A weak peak does not trigger the search.
  EngineState weak(withAssist());
  lockOn(weak, grey, grey, cv::Rect(190, 140, 20, 20), 1);
  applyMeasurement(weak, grey, grey, correlationAt({200.0f, 150.0f}, {20, 20}, 3.9),
                   Sighting::tracked, kDt);
  EXPECT_EQ(weak.track.reason, "correlation");
  // A countdown still at zero shows that the weak frame did not start the wait between searches.
  EXPECT_EQ(weak.track.assistCountdown, 0);
}

TEST(CorrelationAssist, GrowsTheWindowForATargetLargerThanItsBox) {
  // A 10 px box on a 30 px object: the first window lies inside the object and sees nothing; only
  // a multi-target engine tries the larger windows (10 -> 18 -> 33 px) that hold all of it.
  cv::Mat grey = uniformSky(kFrame.width, kFrame.height, 60);
  drawBlob(grey, {200.0f, 150.0f}, {30.0f, 30.0f}, 200);
  for (const bool multi : {false, true}) {
    EngineState e(withAssist());
    lockOn(e, grey, grey, cv::Rect(195, 145, 10, 10), 1);
    // Set after the lock and before the application, so the two runs differ in nothing but this
    // flag.
    e.context.multiTarget = multi;
    applyMeasurement(e, grey, grey, correlationAt({200.0f, 150.0f}, {10, 10}, 8.0),
                     Sighting::tracked, kDt);
    if (!multi) {
      EXPECT_EQ(e.track.reason, "correlation");
      EXPECT_FALSE(e.pendingUpdate.hasGeometry);
      continue;
    }
    EXPECT_EQ(e.track.reason, "correlation+foreground-box");
    ASSERT_TRUE(e.pendingUpdate.hasGeometry);
    // The update records the object at its full measured size, although the track box may only go
    // from 10 to 10 * 1.1 = 11 in this application.
    EXPECT_GE(e.pendingUpdate.geometryBox.width, 30.0f);
    EXPECT_EQ(e.track.box.size(),
              cv::Size(11, 11));  // the track box still grows one step at a time
  }
}

// A guarded peak still confirms the sighting, but the track takes the predicted centre and neither
// the template nor the filter learns. The cases at 13.5 and 12.5 px bracket the 13 px limit from
// both sides.
TEST(JumpGuard, HoldsAFarCorrelationPeakAtThePrediction) {
  const cv::Mat lockFrame = uniformSky(kFrame.width, kFrame.height, 100);
  // Some texture for the correlator to learn from, but nothing near the prediction for the assist.
  cv::Mat grey = uniformSky(kFrame.width, kFrame.height, 140);
  drawBlob(grey, {245.0f, 185.0f}, {8.0f, 8.0f}, 250);

  struct Case {
    float offset;  // of the peak from the prediction, px
    bool reacquired;
    bool guarded;
  };
  // A 20 px target guards at max(20 * 0.65, 6) = 13 px; a reacquisition is never guarded.
  const Case cases[] = {
      {50.0f, false, true}, {13.5f, false, true}, {12.5f, false, false}, {50.0f, true, false}};
  for (const Case& c : cases) {
    EngineConfig cfg = withAssist();
    // learnModels trains the correlator only in a profile that uses correlation, so without this
    // flag the filter check at the end could not tell guarded from unguarded cases.
    cfg.useCorrelation = true;
    EngineState e(cfg);
    lockOn(e, lockFrame, lockFrame, cv::Rect(190, 140, 20, 20), 1);
    // The comparison below reads the filter of level 0, so a trained one must exist before the
    // measurement is applied.
    e.correlator.init(lockFrame, e.track.box, 0);
    // The lock centre (200, 150) moved by 30 px/s for 1/30 s gives the prediction (201, 150). The
    // offsets are counted from there, not from the lock centre.
    e.track.velocity = {30.0f, 0.0f};
    const cv::Point2f p(201.0f, 150.0f);  // one frame of motion ahead
    // This has to be a copy, because learning changes the filter in place and a reference would
    // compare equal to itself.
    const std::vector<float> filterBefore = e.correlator.levels[0]->filter;

    applyMeasurement(e, grey, grey, correlationAt({p.x + c.offset, p.y}, {20, 20}, 8.0),
                     c.reacquired ? Sighting::reacquiring : Sighting::tracked, kDt);
    // A copy as well, so that the record handed to learnModels below is not part of the engine
    // being changed.
    const ModelUpdate u = e.pendingUpdate;
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " reacquired " << c.reacquired);
    if (c.guarded) {
      EXPECT_EQ(e.track.reason, "correlation-guarded");
      EXPECT_EQ(e.track.center, p);
      EXPECT_EQ(u.center, p);
      EXPECT_NEAR(e.track.velocity.x, 30.0f,
                  1e-3f);  // the prediction leaves the velocity as it was
      EXPECT_FALSE(u.learnAppearance);
      EXPECT_FALSE(u.updateCorrelation);
      EXPECT_TRUE(u.confirms);
    } else {
      EXPECT_EQ(e.track.reason, "correlation");
      EXPECT_EQ(e.track.center.x, p.x + c.offset);
      EXPECT_TRUE(u.updateCorrelation);
    }

    learnModels(e, grey, grey, u);
    // The template holds the lock frame's 100 and the new sky is 140, so a single learning step at
    // 4% gives about 101.6. A value other than 100 is therefore enough to show that it learned.
    const bool templateLearned = e.models.templ.at<uchar>(0, 0) != 100;
    const bool filterLearned = e.correlator.levels[0]->filter != filterBefore;
    EXPECT_EQ(templateLearned, !c.guarded && !c.reacquired);
    EXPECT_EQ(filterLearned, !c.guarded);  // adapted, or re-trained after a reacquisition
  }
}

// The limit works both ways: 20 * 1.1 = 22 going up and 20 / 1.1, about 18, going down. A measured
// 21 lies within the step and is taken as it is. Only a reacquisition with a size hint skips the
// step, since neither alone does, and even then the scale bounds cut 300 to 100 and raise 2 to 8.
TEST(BoxSize, EachApplicationMovesASideByAtMostOneStep) {
  struct Case {
    int measured;
    bool reacquired;
    bool hinted;
    int expected;
  };
  // Initial and current side 20, step 1.1, scale bounds [8, 100] (a small target may grow 5x).
  const Case cases[] = {
      {40, false, false, 22}, {5, false, false, 18}, {21, false, false, 21}, {40, true, false, 22},
      {40, false, true, 22},  {40, true, true, 40},  {300, true, true, 100}, {2, true, true, 8},
  };
  const cv::Mat grey = uniformSky(kFrame.width, kFrame.height, 100);
  for (const Case& c : cases) {
    EngineState e(makeEngineConfig("fast-sky"));
    lockOn(e, grey, grey, cv::Rect(300, 200, 20, 20), 0);
    // The presence of the hint matters here, not its value: with a hint of 20 a reacquired target
    // still takes the measured 40.
    if (c.hinted) e.context.sizeHint = cv::Size2f(20.0f, 20.0f);
    const Measurement m =
        measurementAt({310.0f, 210.0f}, {c.measured, c.measured}, 0.8, "foreground", kFrame);
    applyMeasurement(e, grey, grey, m, c.reacquired ? Sighting::reacquired : Sighting::tracked,
                     kDt);
    EXPECT_EQ(e.track.box.size(), cv::Size(c.expected, c.expected))
        << c.measured << (c.reacquired ? " reacquired" : "") << (c.hinted ? " hinted" : "");
  }
}

// The bound is a multiple of the initial box, chosen by its area and applied to both sides, so the
// aspect ratio survives: 30 x 40 becomes 150 x 200.
TEST(BoxSize, SmallTargetsMayGrowFurther) {
  struct Case {
    cv::Size initial;
    cv::Size largest;
  };
  const Case cases[] = {
      {{10, 10}, {120, 120}},  // area 100: 12 x
      {{12, 12}, {144, 144}},  // area 144: still 12 x
      {{13, 12}, {65, 60}},    // area 156: 5 x
      {{30, 40}, {150, 200}},  // area 1200: 5 x
      {{40, 40}, {72, 72}},    // area 1600: the profile's 1.8 x
  };
  const cv::Mat grey = uniformSky(kFrame.width, kFrame.height, 100);
  for (const Case& c : cases) {
    EngineState e(makeEngineConfig("fast-sky"));
    lockOn(e, grey, grey, cv::Rect(cv::Point(300, 200), c.initial), 0);
    e.context.sizeHint =
        cv::Size2f(10.0f, 10.0f);  // a hinted reacquisition is free of the step limit
    // A 400 px square is larger than the bound in all the cases, so the resulting size is the
    // bound itself. Centred at (320, 240) it still lies wholly inside the 640 x 480 frame.
    const Measurement m = measurementAt({320.0f, 240.0f}, {400, 400}, 0.8, "contrast", kFrame);
    applyMeasurement(e, grey, grey, m, Sighting::reacquired, kDt);
    EXPECT_EQ(e.track.box.size(), c.largest) << c.initial;
  }
}

TEST(BoxSize, LowConfidenceMovesTheCenterButKeepsTheSize) {
  const cv::Mat grey = uniformSky(kFrame.width, kFrame.height, 100);
  // The gate is inclusive: 0.3 keeps the old size, while exactly 0.35 already allows one step from
  // 20 to 22.
  for (const double conf : {0.3, 0.35}) {
    EngineState e(makeEngineConfig("fast-sky"));
    lockOn(e, grey, grey, cv::Rect(300, 200, 20, 20), 0);
    applyMeasurement(e, grey, grey,
                     measurementAt({316.0f, 208.0f}, {40, 40}, conf, "contrast", kFrame),
                     Sighting::tracked, kDt);
    EXPECT_EQ(e.track.center, cv::Point2f(316.0f, 208.0f)) << conf;
    EXPECT_EQ(e.track.box.size(), conf < 0.35 ? cv::Size(20, 20) : cv::Size(22, 22)) << conf;
    // The box is placed around the new centre with its new size, using integer halves: a 22 px box
    // starts at 316 - 11 = 305, a 20 px box at 306.
    EXPECT_EQ(e.track.box,
              cv::Rect(cv::Point(316 - e.track.box.width / 2, 208 - e.track.box.height / 2),
                       e.track.box.size()));
  }
}

TEST(Motion, VelocityBlendsOrResetsOnReacquisition) {
  const cv::Mat grey = uniformSky(kFrame.width, kFrame.height, 100);
  struct Case {
    double dt;
    bool reacquired;
    cv::Point2f velocity;
  };
  // Moved by (10, 5) from (310, 210); gain 0.3 on top of 0.7 of (120, -60).
  const Case cases[] = {
      {0.1, false, {0.7f * 120.0f + 0.3f * 10.0f * 10.0f, 0.7f * -60.0f + 0.3f * 5.0f * 10.0f}},
      {0.001, false, {0.7f * 120.0f + 0.3f * 10.0f * 240.0f, 0.7f * -60.0f + 0.3f * 5.0f * 240.0f}},
      {0.1, true, {0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    EngineState e(makeEngineConfig("fast-sky"));
    lockOn(e, grey, grey, cv::Rect(300, 200, 20, 20), 0);
    e.track.velocity = {120.0f, -60.0f};
    // The reported box starts far from both the lock and the measurement, so the checks can tell a
    // jump onto the target from a box left alone.
    e.track.reportedCenter = {250.0f, 250.0f};
    e.track.reportedSize = {30.0f, 30.0f};
    e.track.reportedTopLeft = {235.0f, 235.0f};
    applyMeasurement(e, grey, grey,
                     measurementAt({320.0f, 215.0f}, {20, 20}, 0.8, "template", kFrame),
                     c.reacquired ? Sighting::reacquired : Sighting::tracked, c.dt);
    SCOPED_TRACE(::testing::Message() << "dt " << c.dt << " reacquired " << c.reacquired);
    EXPECT_NEAR(e.track.velocity.x, c.velocity.x, 1e-2f);
    EXPECT_NEAR(e.track.velocity.y, c.velocity.y, 1e-2f);
    if (c.reacquired) {
      EXPECT_EQ(e.track.lastStep, cv::Point2f(0.0f, 0.0f));
      // The reported box jumps onto the re-found target instead of sliding there.
      EXPECT_EQ(e.track.reportedCenter, e.track.center);
      EXPECT_EQ(e.track.reportedSize, cv::Size2f(20.0f, 20.0f));
      EXPECT_EQ(e.track.reportedTopLeft, cv::Point2f(310.0f, 205.0f));
    } else {
      EXPECT_EQ(e.track.reportedCenter, cv::Point2f(250.0f, 250.0f));  // left to the smoothing
      // The last step uses the same floored interval as the velocity: for dt 0.001 it is 804 / 240
      // = 3.35 px, not 0.8 px.
      EXPECT_NEAR(e.track.lastStep.x, e.track.velocity.x * std::max(c.dt, 1.0 / 240.0), 1e-3);
    }
  }
}

// Appearance and geometry are decided separately. A confidence of 0.45 is too low to learn the
// appearance but enough to record the box, and an unconfirmed frame likewise records its box
// without teaching the templates.
TEST(ModelUpdate, RecordsWhatMayBeLearned) {
  const cv::Mat grey = uniformSky(kFrame.width, kFrame.height, 100);
  struct Case {
    const char* reason;
    double confidence;
    bool confirms;
    bool reportGeometry;
    bool learn;
    bool geometry;
  };
  const Case cases[] = {
      {"foreground", 0.8, true, true, true, true},
      {"foreground", 0.8, false, true, false, true},  // an unconfirmed reacquisition frame
      {"foreground", 0.45, true, true, false, true},  // below minLearnConfidence
      {"foreground", 0.3, true, true, false, false},  // below minBoxConfidence
      {"template", 0.8, true, false, true, false},    // profile without geometry reports
      {"correlation", 0.8, true, true, true, false},  // a peak is no measured box
      {"sky-reacquire", 0.8, true, true, true, false},
  };
  for (const Case& c : cases) {
    EngineConfig cfg = makeEngineConfig("fast-sky");
    cfg.reportGeometry = c.reportGeometry;
    EngineState e(cfg);
    lockOn(e, grey, grey, cv::Rect(300, 200, 20, 20), 0);
    const Measurement m = measurementAt({312.0f, 211.0f}, {21, 19}, c.confidence, c.reason, kFrame);
    applyMeasurement(e, grey, grey, m, c.confirms ? Sighting::tracked : Sighting::reacquiring, kDt);
    const ModelUpdate& u = e.pendingUpdate;
    SCOPED_TRACE(c.reason);
    EXPECT_TRUE(u.active);
    EXPECT_EQ(u.learnAppearance, c.learn);
    EXPECT_EQ(u.confirms, c.confirms);
    // These two are opposites only for the sightings used here. A reacquisition that has just been
    // confirmed sets both, as the acceptMeasurement test checks.
    EXPECT_EQ(u.reacquired, !c.confirms);
    EXPECT_EQ(u.method, methodFromWord(c.reason));
    EXPECT_EQ(u.center, m.center);
    EXPECT_EQ(u.velocity, e.track.velocity);
    EXPECT_EQ(u.lastStep, e.track.lastStep);
    EXPECT_EQ(u.confidence, c.confidence);
    EXPECT_EQ(u.hasGeometry, c.geometry);
    // The recorded geometry is the measurement's own box, not the step-limited track box, and
    // stays an empty rectangle when there is none.
    EXPECT_EQ(u.geometryBox, c.geometry ? cv::Rect2f(m.box) : cv::Rect2f());
    EXPECT_EQ(e.track.reason, c.reason);
    EXPECT_EQ(e.track.targetScore, m.appearance);
    EXPECT_EQ(e.track.candidateScore, m.cost);
    EXPECT_EQ(e.track.confidence, c.confidence);
  }
}

// A streak of 0 is ordinary tracking and stays confirmed. Otherwise this sighting adds one to the
// streak: 1 + 1 = 2 of 3 stays tentative, while 2 + 1 = 3 of 3 confirms and resets the streak to
// 0. A requirement of 1 or 0 frames is already met by the next sighting.
TEST(AcceptMeasurement, CountsHitsAndConfirmsReacquisitions) {
  const cv::Mat grey = uniformSky(kFrame.width, kFrame.height, 100);
  struct Case {
    int streak;
    int confirmFrames;
    TrackState state;
    int streakAfter;
  };
  const Case cases[] = {
      {0, 2, TrackState::confirmed, 0}, {1, 2, TrackState::confirmed, 0},
      {1, 3, TrackState::tentative, 2}, {2, 3, TrackState::confirmed, 0},
      {1, 1, TrackState::confirmed, 0}, {1, 0, TrackState::confirmed, 0},
  };
  for (const Case& c : cases) {
    EngineConfig cfg = makeEngineConfig("fast-sky");
    cfg.reacquireConfirmFrames = c.confirmFrames;
    EngineState e(cfg);
    lockOn(e, grey, grey, cv::Rect(300, 200, 20, 20), 0);
    e.track.hits = 4;
    e.track.misses = 2;
    e.track.reacquireStreak = c.streak;
    e.track.velocity = {30.0f, 0.0f};
    const TrackEstimate est = acceptMeasurement(
        e, grey, grey, measurementAt({311.0f, 210.0f}, {20, 20}, 0.8, "template", kFrame), kDt);
    SCOPED_TRACE(::testing::Message() << "streak " << c.streak << " of " << c.confirmFrames);
    EXPECT_EQ(est.state, c.state);
    EXPECT_EQ(e.track.reacquireStreak, c.streakAfter);
    // Hits rise and misses clear in the tentative case too, so the hit count does not say whether
    // a track is confirmed.
    EXPECT_EQ(e.track.hits, 5);
    EXPECT_EQ(e.track.misses, 0);
    EXPECT_EQ(est.hits, 5);
    EXPECT_EQ(est.age, 5);
    EXPECT_EQ(est.misses, 0);
    EXPECT_EQ(e.pendingUpdate.reacquired, c.streak > 0);
    EXPECT_EQ(e.pendingUpdate.confirms, c.state == TrackState::confirmed);
    // The estimate carries the reported centre, which smoothing may keep apart from the track's
    // own centre, but the velocity comes straight from the track.
    EXPECT_EQ(est.center, e.track.reportedCenter);
    EXPECT_EQ(est.velocity, e.track.velocity);
  }
}

TEST(Learning, GreyTemplatesLearnOnlyAWholePatchOfTheirSize) {
  const cv::Mat lockGrey = uniformSky(kFrame.width, kFrame.height, 100);
  const cv::Mat lockFrame = toBgr(lockGrey);
  const cv::Mat grey = uniformSky(kFrame.width, kFrame.height, 200);
  const cv::Mat frame = toBgr(grey);

  struct Case {
    cv::Rect box;  // the track box at learning time
    bool greyLearns;
  };
  const Case cases[] = {
      {{300, 200, 20, 20}, true},
      {{0, 200, 20, 20}, true},     // touching the edge, still whole
      {{-5, 200, 20, 20}, false},   // cut by the frame edge
      {{300, 200, 22, 22}, false},  // the box grew: no resampled learning
  };
  for (const Case& c : cases) {
    EngineState e(makeEngineConfig("fast-sky"));
    lockOn(e, lockFrame, lockGrey, cv::Rect(300, 200, 20, 20), 0);
    // learnModels cuts its patch at the track box; the update below carries no position, so moving
    // this box is what selects the case.
    e.track.box = c.box;
    ModelUpdate u;
    u.active = true;
    u.learnAppearance = true;
    u.confirms = true;
    u.method = MeasureMethod::templateMatch;
    learnModels(e, frame, grey, u);
    SCOPED_TRACE(::testing::Message() << c.box);
    // 100 * 0.96 + 200 * 0.04 = 104.
    EXPECT_EQ(e.models.templ.at<uchar>(5, 5), c.greyLearns ? 104 : 100);
    EXPECT_EQ(e.models.halfTemplate.at<uchar>(2, 2), c.greyLearns ? 104 : 100);
    // The anchors keep the look from the lock while the templates beside them blend in 4% of the
    // new frame.
    EXPECT_EQ(e.models.anchorTemplate.at<uchar>(5, 5), 100);
    // The colour template resamples whatever the box shows.
    EXPECT_EQ(e.models.colorTemplate.at<cv::Vec3b>(5, 5), cv::Vec3b(104, 104, 104));
    EXPECT_EQ(e.models.colorAnchorTemplate.at<cv::Vec3b>(5, 5), cv::Vec3b(100, 100, 100));
    // The Lab image is derived from the colour template and has to be refreshed whenever that
    // learns. Comparing it with a fresh conversion would expose a stale copy.
    cv::Mat lab;
    cv::cvtColor(e.models.colorTemplate, lab, cv::COLOR_BGR2Lab);
    EXPECT_EQ(cv::norm(lab, e.models.colorTemplateLab, cv::NORM_INF), 0.0);
    EXPECT_EQ(e.models.colorTemplatePlanes.size(), 3u);
  }

  // Nothing is learned without the flags or outside the frame.
  EngineState e(makeEngineConfig("fast-sky"));
  lockOn(e, lockFrame, lockGrey, cv::Rect(300, 200, 20, 20), 0);
  ModelUpdate u;
  u.active = true;
  // The three calls each lack one condition: the learning flag, the active flag, and a box inside
  // the frame. They can share one engine because a single unwanted step would move the values off
  // 100 for good.
  learnModels(e, frame, grey, u);
  u.learnAppearance = true;
  u.active = false;
  learnModels(e, frame, grey, u);
  u.active = true;
  // This box spans x from -30 to -10, wholly outside, so even the colour template, which still
  // learned from the box cut at -5, has nothing to resample.
  e.track.box = cv::Rect(-30, 200, 20, 20);
  learnModels(e, frame, grey, u);
  EXPECT_EQ(e.models.templ.at<uchar>(5, 5), 100);
  EXPECT_EQ(e.models.colorTemplate.at<cv::Vec3b>(5, 5), cv::Vec3b(100, 100, 100));
}

// A correlation measurement adapts the filter only if the update allows it and the peak is strong
// enough: 5.0 passes and 3.9 does not. A confirmed reacquisition by another method trains it anew,
// an unconfirmed one leaves it alone, and so does a plain template match.
TEST(Learning, CorrelatorAdaptsOrRetrains) {
  cv::Mat lockGrey = uniformSky(kFrame.width, kFrame.height, 60);
  drawBlob(lockGrey, {310.0f, 210.0f}, {10.0f, 10.0f}, 200);
  cv::Mat grey = uniformSky(kFrame.width, kFrame.height, 60);
  // With the blob centred in the new box the patch would equal the one at the lock, and a
  // retrained filter could not be told from an untouched one.
  drawBlob(grey, {356.0f, 233.0f}, {10.0f, 10.0f}, 200);  // off the track centre (352, 230)

  struct Case {
    const char* reason;
    double psr;
    bool updateCorrelation;
    bool reacquired;
    bool confirms;
    const char* expect;  // "same", "adapted" or "retrained"
  };
  const Case cases[] = {
      {"correlation", 5.0, true, false, true, "adapted"},
      {"correlation", 3.9, true, false, true, "same"},
      {"correlation", 5.0, false, false, true, "same"},
      {"sky-reacquire", 0.0, true, true, true, "retrained"},
      {"reacquire-wide", 0.0, true, true, false, "same"},
      {"template", 0.0, true, false, true, "same"},
  };
  for (const Case& c : cases) {
    EngineConfig cfg = makeEngineConfig("correlation");
    EngineState e(cfg);
    lockOn(e, lockGrey, lockGrey, cv::Rect(300, 200, 20, 20), 1);
    e.correlator.init(lockGrey, e.track.box, 0);
    const std::vector<float> before = e.correlator.levels[0]->filter;
    e.track.box = cv::Rect(342, 220, 20, 20);
    e.track.center = {352.0f, 230.0f};

    ModelUpdate u;
    u.active = true;
    u.method = methodFromWord(c.reason);
    u.correlationPsr = c.psr;
    u.updateCorrelation = c.updateCorrelation;
    u.reacquired = c.reacquired;
    u.confirms = c.confirms;
    learnModels(e, grey, grey, u);

    // Retraining must leave no trace of the old filter, so its result has to equal that of a new
    // correlator trained on the same frame and box.
    Correlator fresh;
    fresh.init(grey, e.track.box, 0);
    const std::vector<float>& after = e.correlator.levels[0]->filter;
    SCOPED_TRACE(c.reason);
    const std::string expect = c.expect;
    // Two comparisons separate three outcomes: an adapted filter differs from the old one and from
    // the freshly trained one.
    EXPECT_EQ(after == before, expect == "same");
    EXPECT_EQ(after == fresh.levels[0]->filter, expect == "retrained");
  }

  // Without correlation in the profile nothing is trained.
  EngineState plain(makeEngineConfig("fast-sky"));
  // The update that follows is a confirmed sky reacquisition, the kind that retrains in the
  // correlation profile, so the empty correlator is down to the profile alone.
  lockOn(plain, grey, grey, cv::Rect(342, 220, 20, 20), 1);
  ModelUpdate u;
  u.active = true;
  u.reacquired = true;
  u.confirms = true;
  u.method = MeasureMethod::skyReacquire;
  learnModels(plain, grey, grey, u);
  EXPECT_TRUE(plain.correlator.levels.empty());
}

}  // namespace
}  // namespace orvane
