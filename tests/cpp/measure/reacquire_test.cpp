/*
 * Misses are played out on drawn skies to check when a search runs, how far it looks, which finds
 * it accepts and what it does to the track. The tests lock a `TemplateTracker` first, which gives
 * it a box and templates, and then set fields such as `track.misses` by hand, because both the
 * search schedule and the reach of the sky search depend on that count. `handleMiss` is judged by
 * the reason, state and pending update it leaves behind. The window limit, the acceptance rule and
 * `skySearch` are also called directly, so that their numbers can be checked without the schedule.
 */
#include "measure/reacquire.hpp"

#include "geometry/geometry.hpp"
#include "measure/apply.hpp"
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

// Seconds between frames. Velocities are in pixels per second, so 60 px/s moves a track by 2 px
// per frame.
constexpr double kDt = 1.0 / 30.0;
// The reason handed to `handleMiss`. It stays on the track when no search was due and also when a
// search found nothing acceptable, so a test that expects it must make clear which of the two it
// means.
constexpr const char* kLost = "lost-low-template";

// A bright target locked at `lockAt`, missed for k - 1 frames, then seen at `seenAt`: the reason
// of the k-th miss tells which search, if any, ran.
std::string reasonAtMiss(const EngineConfig& cfg, cv::Size frameSize, cv::Size box,
                         cv::Point2f lockAt, cv::Point2f seenAt, int k) {
  // The blob fills 60% of the box on each axis, so a 20 x 20 box holds a 12 x 12 blob with a rim
  // of sky around it.
  const cv::Size2f blob(box.width * 0.6f, box.height * 0.6f);
  cv::Mat lockFrame = uniformSky(frameSize.width, frameSize.height, 60);
  drawBlob(lockFrame, lockAt, blob, 200);
  cv::Mat frame = uniformSky(frameSize.width, frameSize.height, 60);
  drawBlob(frame, seenAt, blob, 200);

  TemplateTracker e(cfg);
  e.initialize(lockFrame, lockFrame, boxFromCenter(lockAt, box, frameSize));
  // `handleMiss` counts the current miss itself, so k - 1 earlier misses make this one the k-th.
  e.track.misses = k - 1;
  handleMiss(e, frame, frame, kDt, kLost);
  return e.track.reason;
}

TEST(MissSchedule, TableDefaultsSearchWideThenTheWholeFrame) {
  const EngineConfig cfg = makeEngineConfig("fast-sky");
  // The scene is the same for every k and the blob is found at misses 8, 10 and 12. The plain
  // reason at 9 and 11 therefore means that no search ran, not that one failed.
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
  // Every k gets a fresh engine, so no reacquisition carries over into the next case.
  for (const auto& [k, reason] : expected) {
    EXPECT_EQ(reasonAtMiss(cfg, {640, 480}, {20, 20}, {200, 200}, {240, 200}, k), reason)
        << "miss " << k;
  }
}

TEST(MissSchedule, DefaultProfileLimitsTheFullFrameToMidSizedTargets) {
  const EngineConfig cfg = makeEngineConfig("default");
  // Initial area 1000, below the full-frame minimum of 1500: wide every third miss only.
  for (int k = 1; k <= 13; ++k) {
    // Wide searches fall on misses 3, 6, 9 and 12. For k = 7, (7 - 3) % 3 is 1, so nothing runs.
    const bool wide = k >= 3 && (k - 3) % 3 == 0;
    EXPECT_EQ(reasonAtMiss(cfg, {640, 480}, {40, 25}, {200, 200}, {230, 205}, k),
              wide ? "reacquire-wide" : kLost)
        << "miss " << k;
  }
  // Initial area 1600: the whole frame at miss 10 and every 12th after it, nothing in between.
  const std::map<int, std::string> expected = {
      {3, "reacquire-wide"}, {9, "reacquire-wide"}, {10, "reacquire-full"},
      {12, kLost},           {21, kLost},           {22, "reacquire-full"}};
  // Misses 12 and 21 are the telling ones: (12 - 3) % 3 and (21 - 3) % 3 are both 0, so the wide
  // rhythm would hit them if it went on after the full-frame searches begin at miss 10.
  for (const auto& [k, reason] : expected) {
    EXPECT_EQ(reasonAtMiss(cfg, {640, 480}, {40, 40}, {200, 200}, {230, 205}, k), reason)
        << "miss " << k;
  }
}

// The expected margin is the largest whole one whose clipped window still fits the limit. For the
// centred box, 20 + 2 * 314 = 648 and 648^2 = 419904 fits, while a margin of 315 gives 650^2 =
// 422500 and does not. In the corner only two sides can grow, so 20 + 628 = 648 allows twice the
// margin.
TEST(WideWindow, MarginShrinksToTheAreaLimit) {
  struct Case {
    cv::Rect box;
    int margin;
    std::int64_t limit;
    int expected;
  };
  const cv::Size frame(2000, 2000);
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
    // The bound cannot be checked without a limit, nor when the margin has shrunk to 0: the 700 x
    // 700 box alone covers 490000 px^2, more than the limit of 420000.
    if (c.limit > 0 && m > 0) {
      EXPECT_LE(std::int64_t{w.width} * w.height, c.limit);
    }
  }
}

TEST(WideWindow, AreaLimitKeepsAFarTargetOutOfReach) {
  // Radius 360 round a 20 px box would cover 740 x 740 px; the limit of 420000 px^2 cuts the
  // margin to 314, so a target 335 px away is only found without the limit.
  EngineConfig cfg = makeEngineConfig("default");
  // With a margin of 314 the window ends near x = 700 + 10 + 314 = 1024. The 12 px blob at 1035
  // starts near 1029 and lies outside, while the one at 1000 ends near 1006 and lies inside.
  EXPECT_EQ(reasonAtMiss(cfg, {1400, 1400}, {20, 20}, {700, 700}, {1035, 700}, 3), kLost);
  EXPECT_EQ(reasonAtMiss(cfg, {1400, 1400}, {20, 20}, {700, 700}, {1000, 700}, 3),
            "reacquire-wide");
  // A limit of 0 switches the limit off. The full radius of 360 then takes the window to about x =
  // 1070, past the blob.
  cfg.wideReacquireMaxWindowArea = 0;
  EXPECT_EQ(reasonAtMiss(cfg, {1400, 1400}, {20, 20}, {700, 700}, {1035, 700}, 3),
            "reacquire-wide");
}

// Calls the acceptance rule directly with made-up measurements, so that confidence, appearance and
// ownership can be varied one at a time. The cases at 0.58 and at appearance 0.34 appear once per
// kind of search with opposite results, which shows that the whole frame is held to stricter
// terms.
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
    TemplateTracker e(makeEngineConfig("fast-sky"));
    lockOn(e, grey, grey, cv::Rect(300, 200, 20, 20), 1);
    Measurement m = measurementAt({400.0f, 300.0f}, {20, 20}, c.confidence, "contrast", {640, 480});
    m.appearance = c.appearance;
    // The region spans 395 to 415 by 295 to 315 and so covers the measured centre (400, 300).
    // Confidence and appearance are both 0.9 here, so ownership alone causes the refusal.
    if (c.owned) e.context.ownedRegions = {cv::Rect2f(395.0f, 295.0f, 20.0f, 20.0f)};
    EXPECT_EQ(acceptsReacquisition(e, m, c.fullFrame), c.accepted)
        << c.confidence << " " << c.appearance << (c.fullFrame ? " full" : " wide");
  }
  EngineConfig strict = makeEngineConfig("fast-sky");
  // A profile minimum above the built-in floors applies to both searches: 0.65 would pass the 0.55
  // of the wide search and the 0.6 of the full one, but not 0.7.
  strict.minReacquireConfidence = 0.7;
  TemplateTracker e(strict);
  lockOn(e, grey, grey, cv::Rect(300, 200, 20, 20), 1);
  Measurement m = measurementAt({400.0f, 300.0f}, {20, 20}, 0.65, "contrast", {640, 480});
  m.appearance = 0.9;
  EXPECT_FALSE(acceptsReacquisition(e, m, true));
  EXPECT_FALSE(acceptsReacquisition(e, m, false));
}

TEST(Reacquisition, TentativeUntilTheSecondGoodFrame) {
  cv::Mat lockFrame = uniformSky(640, 480, 60);
  drawBlob(lockFrame, {200.0f, 200.0f}, {12.0f, 12.0f}, 200);
  cv::Mat frame = uniformSky(640, 480, 60);
  drawBlob(frame, {240.0f, 200.0f}, {12.0f, 12.0f}, 200);

  TemplateTracker e(makeEngineConfig("fast-sky"));
  e.initialize(lockFrame, lockFrame, cv::Rect(190, 190, 20, 20));
  // Two earlier misses make this the third, the first one on which this profile searches wide.
  e.track.misses = 2;
  e.track.hits = 5;
  // The old motion must not survive the jump: the velocity is expected to be zero after the find,
  // so the next prediction starts from rest at the new place.
  e.track.velocity = {90.0f, 0.0f};
  TrackEstimate est = handleMiss(e, frame, frame, kDt, kLost);
  EXPECT_EQ(est.state, TrackState::tentative);
  EXPECT_EQ(e.track.reason, "reacquire-wide");
  EXPECT_EQ(e.track.reacquireStreak, 1);
  EXPECT_EQ(e.track.misses, 0);
  EXPECT_EQ(e.track.hits, 6);
  // The age is hits plus misses, here 6 + 0, since the find counts as a hit and clears the misses.
  EXPECT_EQ(est.age, 6);
  EXPECT_EQ(e.track.velocity, cv::Point2f(0.0f, 0.0f));
  EXPECT_NEAR(e.track.center.x, 240.0f, 1.0f);
  EXPECT_EQ(e.track.reportedCenter,
            e.track.center);  // jumped, then within the smoothing's dead band
  // The pending update is marked as a reacquisition, but it neither confirms nor allows appearance
  // learning. A wrong find therefore cannot teach the models before a second frame backs it.
  EXPECT_TRUE(e.pendingUpdate.reacquired);
  EXPECT_FALSE(e.pendingUpdate.confirms);
  EXPECT_FALSE(e.pendingUpdate.learnAppearance);

  // The second good frame arrives as an ordinary measurement at the track's own centre. It
  // completes the streak, which goes back to 0 as the state becomes confirmed, and only now may
  // the appearance be learnt. The update still carries the reacquired mark.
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
  TemplateTracker quick(once);
  quick.initialize(lockFrame, lockFrame, cv::Rect(190, 190, 20, 20));
  quick.track.misses = 2;
  est = handleMiss(quick, frame, frame, kDt, kLost);
  EXPECT_EQ(est.state, TrackState::confirmed);
  EXPECT_EQ(quick.track.reacquireStreak, 0);
  EXPECT_TRUE(quick.pendingUpdate.confirms);
}

TEST(MissHandling, PlainMissCoastsOnThePrediction) {
  const cv::Mat grey = uniformSky(640, 480, 60);
  TemplateTracker e(makeEngineConfig("fast-sky"));
  lockOn(e, grey, grey, cv::Rect(190, 190, 20, 20), 1);
  e.track.velocity = {60.0f, -30.0f};
  // Stands for a find that awaits its second frame. The miss has to break this streak, or two good
  // frames with a gap between them would count as consecutive.
  e.track.reacquireStreak = 1;
  e.track.targetScore = 0.7;
  e.track.candidateScore = 0.2;
  e.track.confidence = 0.8;
  // This is only the first miss, so no search is due and the given reason is kept as it is.
  const TrackEstimate est = handleMiss(e, grey, grey, kDt, "lost-owned-region");
  EXPECT_EQ(est.state, TrackState::lost);
  EXPECT_EQ(e.track.reason, "lost-owned-region");
  EXPECT_EQ(e.track.misses, 1);
  EXPECT_EQ(e.track.hits, 1);
  EXPECT_EQ(est.age, 2);
  EXPECT_EQ(e.track.reacquireStreak, 0);
  EXPECT_EQ(e.track.candidateScore, 0.0);
  EXPECT_EQ(e.track.confidence, 0.0);
  // Only the scores of the current frame are cleared. The target score keeps its last value
  // through a miss.
  EXPECT_EQ(e.track.targetScore, 0.7);
  // The centre moves by 60 / 30 = 2 px from 200 to 202, and the velocity is damped by a tenth,
  // from 60 to 54. A long run of misses thus slows the coasting track down.
  EXPECT_NEAR(e.track.center.x, 202.0f, 1e-4f);
  EXPECT_NEAR(e.track.velocity.x, 54.0f, 1e-4f);
  EXPECT_FALSE(e.pendingUpdate.active);
}

// An engine on a 20 px box centred on (100, 120) of a 320 x 240 sky.
struct SkyTrack {
  // Takes a grey or a colour lock frame and derives the grey one itself. A colour lock gives the
  // search colours to compare with, while after a grey lock the appearance stays at a neutral 0.5.
  explicit SkyTrack(const cv::Mat& lockFrame, int polarity = 1,
                    const EngineConfig& cfg = makeEngineConfig("fast-sky"))
      : engine(cfg) {
    cv::Mat grey;
    if (lockFrame.channels() == 3) {
      cv::cvtColor(lockFrame, grey, cv::COLOR_BGR2GRAY);
    } else {
      grey = lockFrame;
    }
    lockOn(engine, lockFrame, grey, cv::Rect(90, 110, 20, 20), polarity);
  }
  TemplateTracker engine;
};

TEST(SkySearch, GreyBlobsScoreBySizeAlone) {
  struct Case {
    int side;
    int sky;
    int level;
    int polarity;
    double score;
  };
  // The expected area is 400 px^2; a square of side s encloses (s - 1)^2.
  const Case cases[] = {
      {21, 60, 200, 1, 0.35 + 0.325},
      {21, 200, 40, -1, 0.675},
      {21, 60, 200, 0, 0.675},
      {29, 60, 200, 1, 0.35 * (1.0 - 0.5 * (784.0 / 400.0 - 1.0)) + 0.325},
      {15, 60, 200, 1, 0.35 * (1.0 - 0.5 * (1.0 - 196.0 / 400.0)) + 0.325},
  };
  for (const Case& c : cases) {
    SkyTrack t(uniformSky(320, 240, c.sky), c.polarity);
    t.engine.models.templ.release();  // score only: no template check
    t.engine.models.anchorTemplate.release();
    cv::Mat grey = uniformSky(320, 240, c.sky);
    drawSquare(grey, {130, 120}, c.side, c.level);

    const auto m = skySearch(t.engine, grey, grey, kDt);
    ASSERT_TRUE(m.has_value()) << c.side;
    EXPECT_NEAR(m->cost, c.score, 1e-9) << c.side;
    EXPECT_NEAR(m->confidence, c.score, 1e-9);
    EXPECT_EQ(m->appearance, 0.5);
    EXPECT_STREQ(reasonWord(m->method), "sky-reacquire");
    EXPECT_EQ(m->center, cv::Point2f(130.0f, 120.0f));
    EXPECT_EQ(m->box, cv::Rect(120, 110, 20, 20));  // the expected size round the blob
  }

  // A colour frame without colour templates scores the same.
  SkyTrack t(uniformSky(320, 240, 60));
  // Without templates the confidence is the blob score alone. With them it would be blended with
  // the template likeness.
  t.engine.models.templ.release();
  t.engine.models.anchorTemplate.release();
  cv::Mat grey = uniformSky(320, 240, 60);
  drawSquare(grey, {130, 120}, 21, 200);
  const auto m = skySearch(t.engine, toBgr(grey), grey, kDt);
  ASSERT_TRUE(m.has_value());
  EXPECT_NEAR(m->cost, 0.675, 1e-9);
}

// Both squares have the expected area of 400 px^2, are brighter than the sky in grey and lie
// within one frame's reach, at 20 and 25 px from the track. Neither size nor distance can favour
// the right one. Its full appearance gives 0.35 + 0.65 = 1.
TEST(SkySearch, ColourDecidesBetweenBlobsOfOneSize) {
  const cv::Scalar target(40, 90, 200);
  const cv::Scalar other(200, 90, 40);
  cv::Mat lockFrame = toBgr(uniformSky(320, 240, 30));
  lockFrame(cv::Rect(90, 110, 21, 21)).setTo(target);
  SkyTrack t(lockFrame);
  t.engine.models.templ.release();
  t.engine.models.anchorTemplate.release();

  cv::Mat frame = toBgr(uniformSky(320, 240, 30));
  frame(cv::Rect(70, 110, 21, 21)).setTo(other);    // nearer, wrong colour
  frame(cv::Rect(115, 110, 21, 21)).setTo(target);  // farther, the target's colour
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);

  const auto m = skySearch(t.engine, frame, grey, kDt);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->center, cv::Point2f(125.0f, 120.0f));
  EXPECT_NEAR(m->appearance, 1.0, 1e-9);
  EXPECT_NEAR(m->cost, 1.0, 1e-9);
}

TEST(SkySearch, ReachGrowsWithTheSquareRootOfMisses) {
  // One frame at 1/30 s reaches 1400 / 30 = 46.7 px; n misses reach sqrt(n) times as far.
  struct Case {
    cv::Point at;
    int misses;
    bool found;
  };
  // Distances run from the track centre (100, 120), so a square at x = 160 is 60 px away. Each
  // pair keeps the square in place and adds one miss, which puts the edge of the reach between the
  // two: sqrt(4) * 46.7 = 93.3 is short of 95 px, sqrt(5) * 46.7 = 104.3 is not.
  const Case cases[] = {
      {{130, 120}, 0, true},   // 30 px: within one frame's reach
      {{160, 120}, 1, false},  // 60 px
      {{160, 120}, 2, true},   // < 66.0
      {{195, 120}, 4, false},  // 95 px > 93.3
      {{195, 120}, 5, true},   // < 104.3
      {{236, 120}, 8, false},  // 136 px > 132.0
      {{236, 120}, 9, true},   // < 140: three times the single-frame gate
  };
  for (const Case& c : cases) {
    SkyTrack t(uniformSky(320, 240, 60));
    t.engine.models.templ.release();
    t.engine.models.anchorTemplate.release();
    t.engine.track.misses = c.misses;
    cv::Mat grey = uniformSky(320, 240, 60);
    drawSquare(grey, c.at, 21, 200);
    const auto m = skySearch(t.engine, grey, grey, kDt);
    ASSERT_EQ(m.has_value(), c.found) << c.at << " after " << c.misses << " misses";
    if (m) {
      EXPECT_NEAR(m->center.x, c.at.x, 1.5f);
    }
  }
}

TEST(SkySearch, BlobUnlikeBothTemplatesWidensTheSearch) {
  cv::Mat lockFrame = uniformSky(320, 240, 60);
  drawSplitSquare(lockFrame, {100, 120}, 21, 230, 150);

  // Near the track a mirrored pattern (correlation -1 with the templates), farther the target.
  cv::Mat clutter = uniformSky(320, 240, 60);
  // Both halves are brighter than the sky, so the mirrored square passes as a bright blob. Only
  // the template check can refuse it.
  drawSplitSquare(clutter, {100, 120}, 29, 150, 230);
  cv::Mat both = clutter.clone();
  drawSplitSquare(both, {170, 120}, 21, 230, 150);

  {
    SkyTrack t(lockFrame);
    // Four misses reach 93.3 px, enough for the target 70 px away.
    t.engine.track.misses = 4;
    const auto m = skySearch(t.engine, both, both, kDt);
    ASSERT_TRUE(m.has_value());
    EXPECT_NEAR(m->center.x, 170.0f, 1.5f);
    EXPECT_NEAR(m->center.y, 120.0f, 1.5f);
    // Confidence blends the template likeness (here a perfect match) with the blob score.
    EXPECT_NEAR(m->cost, 0.675, 1e-9);
    // With a score of 0.675 the blend is 0.5 + 0.3375 = 0.8375.
    EXPECT_NEAR(m->confidence, 0.5 * 1.0 + 0.5 * m->cost, 1e-6);
  }
  {
    SkyTrack t(lockFrame);
    t.engine.track.misses = 4;
    // With no other blob in view the search comes back empty. It does not fall back on the blob
    // that the templates refused.
    EXPECT_FALSE(skySearch(t.engine, clutter, clutter, kDt).has_value());
  }
  {
    // The anchor template alone may vouch for a blob.
    cv::Mat mirrorFrame = uniformSky(320, 240, 60);
    drawSplitSquare(mirrorFrame, {100, 120}, 21, 150, 230);
    SkyTrack t(lockFrame);
    // The anchor now shows the mirrored pattern while the other template still shows the original.
    // The near blob wins although the far one fits the expected size better, 0.675 against 0.507,
    // so a blob that is vouched for near the track ends the search.
    t.engine.models.anchorTemplate = mirrorFrame(cv::Rect(90, 110, 20, 20)).clone();
    t.engine.track.misses = 4;
    const auto m = skySearch(t.engine, both, both, kDt);
    ASSERT_TRUE(m.has_value());
    EXPECT_NEAR(m->center.x, 100.0f, 1.0f);
  }
}

TEST(SkySearch, ExpectedSizeFromTheHint) {
  SkyTrack t(uniformSky(320, 240, 60));
  t.engine.models.templ.release();
  t.engine.models.anchorTemplate.release();
  cv::Mat grey = uniformSky(320, 240, 60);
  drawSquare(grey, {130, 120}, 31, 200);

  t.engine.context.sizeHint = cv::Size2f(29.6f, 30.4f);  // rounds to 30 x 30: area 900 = 30^2
  auto m = skySearch(t.engine, grey, grey, kDt);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->box.size(), cv::Size(30, 30));
  EXPECT_NEAR(m->cost, 0.675, 1e-9);

  // Unusable hints fall back to the box size.
  for (const cv::Size2f hint : {cv::Size2f(1.5f, 30.0f), cv::Size2f(NAN, 30.0f)}) {
    // A width below 2 px or one that is not a number makes the whole hint unusable, even though
    // the height of 30 is fine. The blob of 900 px^2 is then measured against 400 px^2 and is
    // still found, with a lower size fit.
    t.engine.context.sizeHint = hint;
    m = skySearch(t.engine, grey, grey, kDt);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->box.size(), cv::Size(20, 20));
  }
  t.engine.context.sizeHint = cv::Size2f(1e30f, 1e30f);  // absurd, but harmless
  // Such a size does not fit an int. Only the absence of an exception is required here, not a
  // particular result.
  EXPECT_NO_THROW(skySearch(t.engine, grey, grey, kDt));

  // An empty frame has no sky to search.
  t.engine.context.sizeHint.reset();
  // The hint is cleared first, so the empty frame alone accounts for the missing result.
  EXPECT_FALSE(skySearch(t.engine, cv::Mat(), cv::Mat(), kDt).has_value());
}

}  // namespace
}  // namespace orvane
