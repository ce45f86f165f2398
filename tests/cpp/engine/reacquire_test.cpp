/*
 * Checks how a locked engine deals with missing its target and finding it again. The schedule
 * tests lock on one image, set the miss count by hand and let handleMiss process a second image;
 * the reason left in the track tells which search succeeded. The window limit and the acceptance
 * rule are also called directly, with fixed numbers. The last tests follow the track itself, from
 * a miss through a tentative find to confirmation by acceptMeasurement, which relies on the streak
 * that handleMiss left in the same engine.
 */
#include "engine/reacquire.hpp"

#include "engine/apply.hpp"
#include "engine/measure_input_of.hpp"
#include "geometry/geometry.hpp"
#include "support/synthetic.hpp"
#include "support/track_fixture.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <map>
#include <string>

namespace orvane {
namespace {

using testing::drawBlob;
using testing::drawSplitSquare;
using testing::drawSquare;
using testing::lockOn;
using testing::measurementAt;
using testing::toBgr;
using testing::uniformSky;

constexpr double kDt = 1.0 / 30.0;
// The reason handed to handleMiss. It stays in the track when no search ran and also when a search
// found nothing acceptable.
constexpr const char* kLost = "lost-low-template";

// A bright target locked at `lockAt`, missed for k - 1 frames, then seen at `seenAt`: the reason
// of the k-th miss tells which search, if any, ran.
std::string reasonAtMiss(const EngineConfig& cfg, cv::Size frameSize, cv::Size box,
                         cv::Point2f lockAt, cv::Point2f seenAt, int k) {
  const cv::Size2f blob(box.width * 0.6f, box.height * 0.6f);
  cv::Mat lockFrame = uniformSky(frameSize.width, frameSize.height, 60);
  drawBlob(lockFrame, lockAt, blob, 200);
  // The second image shows the target at the new place alone, so nothing is left to find at the
  // old one.
  cv::Mat frame = uniformSky(frameSize.width, frameSize.height, 60);
  drawBlob(frame, seenAt, blob, 200);

  EngineState e(cfg);
  e.initialize(lockFrame, lockFrame, boxFromCenter(lockAt, box, frameSize));
  // handleMiss counts the miss itself, so starting at k - 1 makes this call the k-th. It has to
  // follow initialize, which sets up the track.
  e.track.misses = k - 1;
  handleMiss(e, frame, frame, kDt, kLost);
  return e.track.reason;
}

TEST(MissSchedule, TableDefaultsSearchWideThenTheWholeFrame) {
  const EngineConfig cfg = makeEngineConfig("fast-sky");
  const std::map<int, std::string> expected = {{1, kLost},
                                               {2, kLost},
                                               {3, "reacquire-wide"},
                                               {4, "reacquire-wide"},
                                               {5, "reacquire-wide"},
                                               {6, "reacquire-wide"},
                                               {7, "reacquire-wide"},
                                               {8, "reacquire-full"},
                                               {9, kLost},
                                               {10, "reacquire-full"},
                                               {11, kLost},
                                               {12, "reacquire-full"}};
  // Each miss number gets an engine of its own, so a successful search at miss 3 does not reset
  // the count for miss 4. From miss 8 on, the whole frame is searched at every second miss.
  for (const auto& [k, reason] : expected) {
    EXPECT_EQ(reasonAtMiss(cfg, {640, 480}, {20, 20}, {200, 200}, {240, 200}, k), reason)
        << "miss " << k;
  }
}

TEST(MissSchedule, DefaultProfileLimitsTheFullFrameToMidSizedTargets) {
  const EngineConfig cfg = makeEngineConfig("default");
  // Initial area 1000, below the full-frame minimum of 1500: wide every third miss only.
  for (int k = 1; k <= 13; ++k) {
    // True for misses 3, 6, 9 and 12 within the tested range.
    const bool wide = k >= 3 && (k - 3) % 3 == 0;
    EXPECT_EQ(reasonAtMiss(cfg, {640, 480}, {40, 25}, {200, 200}, {230, 205}, k),
              wide ? "reacquire-wide" : kLost)
        << "miss " << k;
  }
  // Initial area 1600: the whole frame at miss 10 and every 12th after it, nothing in between.
  const std::map<int, std::string> expected = {
      {3, "reacquire-wide"}, {9, "reacquire-wide"}, {10, "reacquire-full"},
      {12, kLost},           {21, kLost},           {22, "reacquire-full"}};
  // Misses 12 and 21 would fit the every-third pattern, since 12 - 3 and 21 - 3 are multiples of
  // 3. They stay without a find because the wide search has given way to the whole frame for this
  // size; the smaller target above still searches wide at miss 12.
  for (const auto& [k, reason] : expected) {
    EXPECT_EQ(reasonAtMiss(cfg, {640, 480}, {40, 40}, {200, 200}, {230, 205}, k), reason)
        << "miss " << k;
  }
}

TEST(WideWindow, MarginShrinksToTheAreaLimit) {
  struct Case {
    cv::Rect box;
    int margin;
    std::int64_t limit;
    int expected;
  };
  const cv::Size frame(2000, 2000);
  // In the middle the margin counts on both sides: 20 + 2 * 314 = 648 and 648 * 648 = 419904 fits,
  // while 315 gives 650 * 650 = 422500. In the corner just two sides can grow, so 20 + 628 reaches
  // the same 648.
  const Case cases[] = {
      {{990, 990, 20, 20}, 490, 420000, 314},  // 1000 x 1000 shrinks to 648 x 648
      {{0, 0, 20, 20}, 990, 420000, 628},      // clipped by the corner: 648 x 648 again
      {{990, 990, 20, 20}, 300, 420000, 300},  // fits already
      {{990, 990, 20, 20}, 490, 0, 490},       // no limit
      {{0, 0, 700, 700}, 100, 420000, 0},      // even the box alone is larger
  };
  for (const Case& c : cases) {
    const int m = limitWindowMargin(c.box, c.margin, c.limit, frame);
    EXPECT_EQ(m, c.expected) << c.box << " margin " << c.margin;
    const cv::Rect w = growAndClip(c.box, m, frame.width, frame.height);
    // The bound is skipped in two cases: a limit of 0 means none, and a margin of 0 leaves the box
    // itself, which may be larger than the limit, as 700 * 700 = 490000 is.
    if (c.limit > 0 && m > 0) {
      EXPECT_LE(std::int64_t{w.width} * w.height, c.limit);
    }
  }
}

TEST(WideWindow, AreaLimitKeepsAFarTargetOutOfReach) {
  // Radius 360 round a 20 px box would cover 740 x 740 px; the limit of 420000 px^2 cuts the
  // margin to 314, so a target 335 px away is only found without the limit.
  EngineConfig cfg = makeEngineConfig("default");
  // The box spans 690 to 710, so a margin of 314 ends the window at x = 1024. A target centred at
  // 1035 lies beyond it, one at 1000 inside.
  EXPECT_EQ(reasonAtMiss(cfg, {1400, 1400}, {20, 20}, {700, 700}, {1035, 700}, 3), kLost);
  EXPECT_EQ(reasonAtMiss(cfg, {1400, 1400}, {20, 20}, {700, 700}, {1000, 700}, 3),
            "reacquire-wide");
  cfg.wideReacquireMaxWindowArea = 0;
  EXPECT_EQ(reasonAtMiss(cfg, {1400, 1400}, {20, 20}, {700, 700}, {1035, 700}, 3),
            "reacquire-wide");
}

TEST(ReacquireAcceptance, ThresholdsDependOnTheSearch) {
  struct Case {
    double confidence;
    double appearance;
    bool fullFrame;
    bool owned;
    bool accepted;
  };
  const Case cases[] = {
      {0.58, 0.9, false, false, true},  // a wide candidate needs 0.55
      {0.58, 0.9, true, false, false},  // the whole frame needs at least 0.6
      {0.60, 0.9, true, false, true},   {0.54, 0.9, false, false, false},
      {0.90, 0.34, true, false, false},  // and looks enough like the target
      {0.90, 0.34, false, false, true}, {0.90, 0.9, false, true, false},  // never on another target
  };
  const cv::Mat grey = uniformSky(640, 480, 100);
  for (const Case& c : cases) {
    EngineState e(makeEngineConfig("fast-sky"));
    lockOn(e, grey, grey, cv::Rect(300, 200, 20, 20), 1);
    Measurement m = measurementAt({400.0f, 300.0f}, {20, 20}, c.confidence, "contrast", {640, 480});
    m.appearance = c.appearance;
    // The region spans 395 to 415 in x and 295 to 315 in y, so it contains the candidate's centre
    // at (400, 300).
    if (c.owned) e.context.ownedRegions = {cv::Rect2f(395.0f, 295.0f, 20.0f, 20.0f)};
    EXPECT_EQ(acceptsReacquisition(e, m, c.fullFrame ? SearchArea::wholeFrame : SearchArea::window),
              c.accepted)
        << c.confidence << " " << c.appearance << (c.fullFrame ? " full" : " wide");
  }
  EngineConfig strict = makeEngineConfig("fast-sky");
  // A confidence of 0.65 would pass both usual thresholds, 0.55 and 0.6. The configured minimum of
  // 0.7 raises the bar for both searches.
  strict.minReacquireConfidence = 0.7;
  EngineState e(strict);
  lockOn(e, grey, grey, cv::Rect(300, 200, 20, 20), 1);
  Measurement m = measurementAt({400.0f, 300.0f}, {20, 20}, 0.65, "contrast", {640, 480});
  m.appearance = 0.9;
  EXPECT_FALSE(acceptsReacquisition(e, m, SearchArea::wholeFrame));
  EXPECT_FALSE(acceptsReacquisition(e, m, SearchArea::window));
}

TEST(Reacquisition, TentativeUntilTheSecondGoodFrame) {
  cv::Mat lockFrame = uniformSky(640, 480, 60);
  drawBlob(lockFrame, {200.0f, 200.0f}, {12.0f, 12.0f}, 200);
  cv::Mat frame = uniformSky(640, 480, 60);
  drawBlob(frame, {240.0f, 200.0f}, {12.0f, 12.0f}, 200);

  EngineState e(makeEngineConfig("fast-sky"));
  e.initialize(lockFrame, lockFrame, cv::Rect(190, 190, 20, 20));
  // The next miss is the third, the first at which this profile searches the wide window.
  e.track.misses = 2;
  e.track.hits = 5;
  e.track.velocity = {90.0f, 0.0f};
  TrackEstimate est = handleMiss(e, frame, frame, kDt, kLost);
  EXPECT_EQ(est.state, TrackState::tentative);
  EXPECT_EQ(e.track.reason, "reacquire-wide");
  EXPECT_EQ(e.track.reacquireStreak, 1);
  // A find counts as a hit and clears the misses: hits go from 5 to 6 and age is 6 + 0.
  EXPECT_EQ(e.track.misses, 0);
  EXPECT_EQ(e.track.hits, 6);
  EXPECT_EQ(est.age, 6);
  // The 40 px jump between lock and find is not motion within one frame, so the old velocity is
  // dropped and none is derived from the jump.
  EXPECT_EQ(e.track.velocity, cv::Point2f(0.0f, 0.0f));
  EXPECT_NEAR(e.track.center.x, 240.0f, 1.0f);
  EXPECT_EQ(e.track.reportedCenter,
            e.track.center);  // jumped, then within the smoothing's dead band
  EXPECT_TRUE(e.pendingUpdate.reacquired);
  EXPECT_FALSE(e.pendingUpdate.confirms);
  // A single find may be a lookalike, so the appearance is not learned until a second good frame
  // confirms the track.
  EXPECT_FALSE(e.pendingUpdate.learnAppearance);

  // Measures at the place where the track now is, so this is the second good frame in a row and
  // completes the streak.
  est = acceptMeasurement(
      e, frame, frame,
      measurementAt(e.track.center, e.track.box.size(), 0.8, "contrast", {640, 480}), kDt);
  EXPECT_EQ(est.state, TrackState::confirmed);
  EXPECT_EQ(e.track.reacquireStreak, 0);
  EXPECT_TRUE(e.pendingUpdate.reacquired);
  EXPECT_TRUE(e.pendingUpdate.confirms);
  EXPECT_TRUE(e.pendingUpdate.learnAppearance);

  // One good frame is enough when the profile asks for one.
  EngineConfig once = makeEngineConfig("fast-sky");
  once.reacquireConfirmFrames = 1;
  EngineState quick(once);
  quick.initialize(lockFrame, lockFrame, cv::Rect(190, 190, 20, 20));
  quick.track.misses = 2;
  est = handleMiss(quick, frame, frame, kDt, kLost);
  EXPECT_EQ(est.state, TrackState::confirmed);
  EXPECT_EQ(quick.track.reacquireStreak, 0);
  EXPECT_TRUE(quick.pendingUpdate.confirms);
}

TEST(MissHandling, PlainMissCoastsOnThePrediction) {
  const cv::Mat grey = uniformSky(640, 480, 60);
  EngineState e(makeEngineConfig("fast-sky"));
  lockOn(e, grey, grey, cv::Rect(190, 190, 20, 20), 1);
  e.track.velocity = {60.0f, -30.0f};
  // Left over from a tentative find; a miss has to break the streak, or two good frames apart from
  // each other would confirm the track.
  e.track.reacquireStreak = 1;
  e.track.targetScore = 0.7;
  e.track.candidateScore = 0.2;
  e.track.confidence = 0.8;
  const TrackEstimate est = handleMiss(e, grey, grey, kDt, "lost-owned-region");
  EXPECT_EQ(est.state, TrackState::lost);
  EXPECT_EQ(e.track.reason, "lost-owned-region");
  EXPECT_EQ(e.track.misses, 1);
  EXPECT_EQ(e.track.hits, 1);
  EXPECT_EQ(est.age, 2);
  EXPECT_EQ(e.track.reacquireStreak, 0);
  EXPECT_EQ(e.track.candidateScore, 0.0);
  EXPECT_EQ(e.track.confidence, 0.0);
  EXPECT_EQ(e.track.targetScore, 0.7);
  // The step uses the velocity from before the decay: 200 + 60 / 30 = 202. With the decayed 54 it
  // would be 201.8, which the tolerance rejects. The velocity itself drops by a tenth, from 60 to
  // 54.
  EXPECT_NEAR(e.track.center.x, 202.0f, 1e-4f);
  EXPECT_NEAR(e.track.velocity.x, 54.0f, 1e-4f);
  EXPECT_FALSE(e.pendingUpdate.active);
}

}  // namespace
}  // namespace orvane
