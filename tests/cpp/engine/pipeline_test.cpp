// The engine's frame update end to end on synthetic sequences: following a moving bird, holding a
// still one, losing and re-finding a target, lost mode, owned regions and determinism; and the
// ladder's own margin and acceptance rules.
#include "engine/engine_state.hpp"
#include "engine/propose.hpp"
#include "orvane/engine_config.hpp"
#include "support/engine_step.hpp"
#include "support/sky_scene.hpp"
#include "support/track_fixture.hpp"
#include "support/track_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {
namespace {

using testing::birdFrame;
using testing::BirdScene;
using testing::boxAround;
using testing::expectSameEstimate;
using testing::methodFromWord;

const std::vector<cv::Rect2f> kNoRegions;
const cv::Size kBirdBox(16, 12);

// The words a frame without any accepted measurement may end with.
const std::set<std::string> kSearchFailures{"lost-low-template",       "lost-search-small",
                                            "lost-speed-gate",         "lost-low-template-psr",
                                            "lost-ambiguous-template", "lost-low-confidence"};

// One frame's outcome, copied out of the engine because the next update overwrites e.track; the
// determinism test compares these fields bit for bit between two runs.
struct Step {
  TrackEstimate estimate;
  std::string reason;
  double targetScore;
  double candidateScore;
  double confidence;
};

// Tracker.update: propose, then commit with learning and geometry.
Step update(EngineState& e, const cv::Mat& f, double dt) {
  // The step has to run before the return line reads e.track, so that the reason, scores and
  // confidence belong to the same frame as the estimate.
  const TrackEstimate est = testing::stepAlone(e, f, f, dt);
  return {est, e.track.reason, e.track.targetScore, e.track.candidateScore, e.track.confidence};
}

double distance(cv::Point2f a, cv::Point2f b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// The margin is the distance covered in one frame times 2.5, plus 40, held between 60 and
// searchMarginMax. At 5000 px/s and 1/30 s that is 167 px a frame, or about 457 px, which the cap
// cuts to 220.
TEST(SearchMargin, GrowsWithSpeedWithinItsBounds) {
  struct Case {
    cv::Point2f velocity;
    double dt;
    int marginMax;
    int expected;
  };
  // Each component is a finite float, but the speed they make, about 4.8e38, is beyond float and
  // beyond every integer type. The margin has to be limited before it is rounded, since rounding
  // such a value gives no defined number.
  const float huge = std::numeric_limits<float>::max();
  const Case cases[] = {
      {{0, 0}, 1.0 / 30, 220, 60},         // at rest
      {{1200, 0}, 1.0 / 30, 220, 140},     // lround(40 * 2.5) + 40
      {{0, -1200}, 1.0 / 30, 120, 120},    // capped
      {{0, 0}, 1.0 / 30, 40, 40},          // the cap wins over the floor
      {{300, 400}, 0.001, 220, 60},        // dt raised to 1/240: lround(5.2) + 40 under 60
      {{4000, 3000}, 1.0 / 30, 220, 220},  // 5000 px/s
      {{huge, huge}, 1.0, 220, 220},       // a speed too large to round saturates
  };
  for (const Case& c : cases) {
    EngineConfig cfg;
    cfg.searchMarginMax = c.marginMax;
    // The engine is never initialized here: the velocity is written straight into the track, so
    // each row depends only on velocity, dt and the cap.
    EngineState e(cfg);
    e.track.velocity = c.velocity;
    EXPECT_EQ(searchMargin(e, c.dt), c.expected)
        << "velocity " << c.velocity << " dt " << c.dt << " cap " << c.marginMax;
  }
}

// The rows bracket the rules from both sides. A 10 x 10 motion blob passes at confidence 0.68 but
// not at 0.67, and with a look of 0.35 it needs more than 0.7, where 0.75 is enough. A 16 x 12
// box, or the contrast method on a tiny one, passes at 0.25 with a look of 0.1.
TEST(IsAcceptable, TinyMotionBlobsMustClearRaisedThresholds) {
  struct Case {
    const char* name;
    std::string reason;
    cv::Size box;
    double confidence;
    double appearance;
    int streak;
    bool expected;
  };
  const cv::Size tiny(10, 10);
  const cv::Size small(16, 12);
  const Case cases[] = {
      {"tiny motion, fair look", "motion", tiny, 0.7, 0.45, 0, true},
      {"tiny motion while confirming", "motion", tiny, 0.7, 0.45, 1, false},
      {"tiny motion, poor look", "motion", tiny, 0.7, 0.35, 0, false},
      {"tiny motion, poor look, strong", "motion", tiny, 0.75, 0.35, 0, true},
      {"tiny motion, good look", "motion", tiny, 0.68, 0.6, 0, true},
      {"tiny motion, just under", "motion", tiny, 0.67, 0.6, 0, false},
      {"motion on a larger box", "motion", small, 0.25, 0.1, 1, true},
      {"tiny contrast", "contrast", tiny, 0.25, 0.1, 1, true},
      {"below the floor", "contrast", small, 0.19, 0.9, 0, false},
  };
  for (const Case& c : cases) {
    // The braces matter: with EngineConfig() in their place the line would declare a function
    // instead of an engine.
    EngineState e(EngineConfig{});
    e.track.box = cv::Rect(50, 50, c.box.width, c.box.height);
    // A streak above zero means a re-found target is still being confirmed. It turns the first
    // row's accepted blob into a refused one, yet leaves larger boxes and the contrast method
    // alone.
    e.track.reacquireStreak = c.streak;
    Measurement m;
    m.method = methodFromWord(c.reason);
    m.confidence = c.confidence;
    m.appearance = c.appearance;
    EXPECT_EQ(isAcceptable(e, m), c.expected) << c.name;
  }

  // The same blob as the first row, accepted there under the default configuration. With
  // minConfidence at 0.8 its 0.7 is too low, so passing the rule for tiny blobs does not excuse a
  // measurement from the configured floor.
  EngineConfig strict;
  strict.minConfidence = 0.8;
  EngineState e(strict);
  e.track.box = cv::Rect(50, 50, 10, 10);
  Measurement m;
  m.method = MeasureMethod::motion;
  m.confidence = 0.7;
  m.appearance = 0.45;
  EXPECT_FALSE(isAcceptable(e, m));
}

TEST(IsAcceptable, TemplatePeaksMustBeSharpAndUnique) {
  struct Case {
    bool valid;
    double psr;
    double ratio;
    bool expected;
  };
  // Every ordered comparison with NaN is false, so a check written as "refuse when below the
  // bound" would let NaN through. The two NaN rows demand that it is refused in either figure.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {true, 2.5, 0.95, true}, {true, 2.4, 0.5, false}, {true, 6.0, 0.96, false},
      {true, nan, 0.5, false}, {true, 6.0, nan, false}, {false, 0.0, 1.0, true},
  };
  for (const Case& c : cases) {
    EngineState e(EngineConfig{});
    e.track.box = cv::Rect(50, 50, 16, 12);
    Measurement m;
    m.method = MeasureMethod::templateMatch;
    // High confidence and a box that is not tiny keep the other acceptance rules out of the way,
    // so the peak figures alone decide each row.
    m.confidence = 0.9;
    m.peakStatsValid = c.valid;
    m.peakPsr = c.psr;
    m.peakRatio = c.ratio;
    EXPECT_EQ(isAcceptable(e, m), c.expected) << "psr " << c.psr << " ratio " << c.ratio;
  }
}

// A dark bird-sized body crossing a gradient sky with sensor noise.
struct Crossing {
  BirdScene scene{{640, 360}, 210, 170, {12.0f, 8.0f}, 60, 3.0};
  cv::Point2f start{80.0f, 120.0f};
  // In px a second: at 1/30 s this is 9 px right and 2 px down a frame. The last frame, 59, puts
  // the body at (611, 238), still inside the 640 x 360 image.
  cv::Point2f velocity{270.0f, 60.0f};
  cv::Size box = kBirdBox;
  double dt = 1.0 / 30.0;
  int frames = 60;

  cv::Point2f truth(int i) const { return start + velocity * static_cast<float>(i * dt); }
  // The seed depends on the frame number alone: the noise differs from frame to frame, but frame i
  // is the same image in every run, which the determinism test needs.
  cv::Mat frame(int i) const { return birdFrame(scene, truth(i), 100 + i); }

  std::vector<Step> run(const std::string& profile) const {
    EngineState e(makeEngineConfig(profile));
    const cv::Mat f0 = frame(0);
    e.initialize(f0, f0, boxAround(start, box));
    std::vector<Step> steps;
    // Frame 0 was used for the lock, so the loop starts at 1 and yields frames - 1 steps; steps[k]
    // belongs to frame k + 1.
    for (int i = 1; i < frames; ++i) steps.push_back(update(e, frame(i), dt));
    return steps;
  }
};

TEST(Pipeline, FollowsABirdCrossingTheSky) {
  // A bird-sized body, and a tiny one (box area under 100) whose template search runs before the
  // frame differencing.
  Crossing tiny;
  tiny.scene.body = {7.0f, 5.0f};
  // 10 x 8 is an area of 80, under the bound of 100, where the default 16 x 12 box has 192.
  tiny.box = {10, 8};
  for (const Crossing& c : {Crossing{}, tiny}) {
    const double trueSpeed = std::hypot(c.velocity.x, c.velocity.y);
    for (const char* profile : {"default", "birds", "fast-sky"}) {
      SCOPED_TRACE(::testing::Message()
                   << profile << ", box " << c.box.width << "x" << c.box.height);
      const std::vector<Step> steps = c.run(profile);
      for (std::size_t k = 0; k < steps.size(); ++k) {
        const int i = static_cast<int>(k) + 1;
        const Step& s = steps[k];
        ASSERT_EQ(s.estimate.state, TrackState::confirmed) << "frame " << i << ": " << s.reason;
        EXPECT_LT(distance(s.estimate.center, c.truth(i)), 2.0)
            << "frame " << i << ": " << s.reason;
        // One lock frame says nothing about speed, so the estimate gets eleven updates to build
        // up. From then on it must lie within 10 % of the true 276.6 px/s, that is within about 28
        // px/s.
        if (i >= 12) {
          EXPECT_NEAR(s.estimate.speed, trueSpeed, 0.1 * trueSpeed)
              << "frame " << i << ": " << s.reason;
        }
      }
      // There are only 59 updates for 60 frames, so the count comes out right only if the lock on
      // frame 0 is itself a hit and no later frame misses.
      EXPECT_EQ(steps.back().estimate.hits, c.frames);
      EXPECT_EQ(steps.back().estimate.misses, 0);
    }
  }
}

// Each run builds its own engine, so a difference can only come from state kept outside it or from
// work whose order varies. The scores are compared exactly, without a tolerance, to catch even a
// change in the last bit.
TEST(Pipeline, SameFramesAndDtGiveIdenticalEstimates) {
  const Crossing c;
  for (const char* profile : {"default", "adaptive"}) {
    const std::vector<Step> a = c.run(profile);
    const std::vector<Step> b = c.run(profile);
    // Fatal on purpose: the loop indexes b by the length of a.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      SCOPED_TRACE(::testing::Message() << profile << " frame " << k + 1);
      expectSameEstimate(a[k].estimate, b[k].estimate);
      EXPECT_EQ(a[k].reason, b[k].reason);
      EXPECT_EQ(a[k].targetScore, b[k].targetScore);
      EXPECT_EQ(a[k].candidateScore, b[k].candidateScore);
      EXPECT_EQ(a[k].confidence, b[k].confidence);
    }
  }
}

TEST(Pipeline, StillTargetYieldsAStillBox) {
  const BirdScene scene{{320, 240}, 200, 170, {12.0f, 8.0f}, 60, 3.0};
  // Off the pixel grid on both axes, so the sub-pixel centre is tested as well.
  const cv::Point2f at(150.3f, 100.6f);
  for (const char* profile : {"default", "birds"}) {
    EngineState e(makeEngineConfig(profile));
    const cv::Mat f0 = birdFrame(scene, at, 1);
    e.initialize(f0, f0, boxAround(at, kBirdBox));
    std::optional<TrackEstimate> settled;
    for (int i = 1; i <= 40; ++i) {
      const Step s = update(e, birdFrame(scene, at, 1 + i), 1.0 / 30.0);
      ASSERT_EQ(s.estimate.state, TrackState::confirmed) << profile << " frame " << i;
      EXPECT_LT(distance(s.estimate.center, at), 1.0) << profile << " frame " << i;
      // Frame 5 sets the reference and frames 6 to 40 are compared with it, so the optional is
      // filled before it is first read. The noise is new on each frame, so exact equality means
      // that the engine holds the box still rather than measuring the same place by chance.
      if (i == 5) settled = s.estimate;
      if (i > 5) {
        EXPECT_EQ(s.estimate.box, settled->box) << profile << " frame " << i;
        EXPECT_EQ(s.estimate.center, settled->center) << profile << " frame " << i;
      }
    }
  }
}

// A still bird that leaves the sky for a while. The sky is noise-free: on a textured sky the
// normalised template match finds look-alikes of a small body anywhere, which is a different
// behaviour from the one these tests look at.
struct Absence {
  BirdScene scene{{480, 320}, 205, 175, {12.0f, 8.0f}, 60, 0.0};
  cv::Point2f at{150.0f, 140.0f};
  double dt = 1.0 / 30.0;

  // Returns an engine locked on the bird and settled on it for some frames, ready for the bird to
  // vanish. The caller owns it; the tests keep the pointer in a local and work through a
  // reference, which is valid only as long as that pointer lives.
  std::unique_ptr<EngineState> locked(const EngineConfig& cfg, int settleFrames) const {
    auto e = std::make_unique<EngineState>(cfg);
    const cv::Mat f0 = birdFrame(scene, at, 1);
    e->initialize(f0, f0, boxAround(at, kBirdBox));
    for (int i = 1; i <= settleFrames; ++i) update(*e, birdFrame(scene, at, 1 + i), dt);
    return e;
  }
};

TEST(Pipeline, ATargetThatLeftTheFrameIsNotConfirmedOffIt) {
  // A bird climbing out through the top edge at 300 px/s: once it has gone, no profile may report
  // it confirmed or tentative with a box wholly outside the frame (the correlation assist's jump
  // guard used to hold the track on its prediction, off the frame).
  Crossing c;
  c.start = {300.0f, 90.0f};
  // 10 px up a frame from y = 90: the centre reaches the top edge at frame 9, and a 12 px high box
  // round it is wholly outside from frame 10. Sideways the bird moves only 1 px a frame, so it
  // leaves through the top alone.
  c.velocity = {30.0f, -300.0f};
  c.frames = 40;
  for (const char* profile : {"adaptive", "correlation", "default", "sky"}) {
    EngineState e(makeEngineConfig(profile));
    const cv::Mat f0 = c.frame(0);
    e.initialize(f0, f0, boxAround(c.start, c.box));
    for (int i = 1; i < c.frames; ++i) {
      const Step s = update(e, c.frame(i), c.dt);
      const cv::Rect2f& b = s.estimate.box;
      // 640 and 360 are the size of the Crossing scene's image. A box that merely touches an edge
      // from outside shares no pixel with the frame and counts as off. A lost track may still
      // report such a box.
      const bool off =
          b.y + b.height <= 0.0f || b.x + b.width <= 0.0f || b.x >= 640.0f || b.y >= 360.0f;
      EXPECT_FALSE(off && s.estimate.state != TrackState::lost)
          << profile << " frame " << i << ": " << s.reason << " at " << b;
    }
  }
}

TEST(Pipeline, TargetGoneForAFewFramesIsLostThenReFound) {
  const Absence a;
  const auto engine = a.locked(makeEngineConfig("fast-sky"), 5);
  EngineState& e = *engine;

  for (int i = 0; i < 4; ++i) {
    const Step s = update(e, birdFrame(a.scene, std::nullopt, 50 + i), a.dt);
    // The first empty frame may still see the body's disappearance as motion.
    if (i == 0 && s.estimate.state != TrackState::lost) continue;
    EXPECT_EQ(s.estimate.state, TrackState::lost) << "empty frame " << i;
    EXPECT_TRUE(kSearchFailures.count(s.reason)) << "empty frame " << i << ": " << s.reason;
  }

  // About 110 px from where it vanished, well over the 60 px margin that a target at rest gets in
  // the SearchMargin cases, so this calls for the wide search that the reason below names.
  const cv::Point2f back = a.at + cv::Point2f(110.0f, 10.0f);
  const Step found = update(e, birdFrame(a.scene, back, 60), a.dt);
  EXPECT_EQ(found.reason, "reacquire-wide");
  // One sighting after a loss clears the misses but earns only a tentative state; the next frame
  // has to confirm it.
  EXPECT_EQ(found.estimate.state, TrackState::tentative);
  EXPECT_LT(distance(found.estimate.center, back), 2.0);
  EXPECT_EQ(found.estimate.misses, 0);

  const Step confirmed = update(e, birdFrame(a.scene, back, 61), a.dt);
  EXPECT_EQ(confirmed.estimate.state, TrackState::confirmed) << confirmed.reason;
  EXPECT_LT(distance(confirmed.estimate.center, back), 2.0);
  for (int i = 0; i < 5; ++i) {
    const Step s = update(e, birdFrame(a.scene, back, 62 + i), a.dt);
    EXPECT_EQ(s.estimate.state, TrackState::confirmed) << s.reason;
  }
}

TEST(Pipeline, LostModeRunsTheSkySearchAndConfirmsOnConsecutiveFrames) {
  const Absence a;
  for (int confirmFrames : {1, 2, 3}) {
    SCOPED_TRACE(::testing::Message() << "reacquireConfirmFrames " << confirmFrames);
    EngineConfig cfg = makeEngineConfig("fast-sky");
    cfg.reacquireConfirmFrames = confirmFrames;
    const auto engine = a.locked(cfg, 5);
    EngineState& e = *engine;

    int frame = 100;
    while (e.track.misses < cfg.maxMisses) {
      update(e, birdFrame(a.scene, std::nullopt, frame++), a.dt);
      // Stops the loop if the misses ever cease to count up; lost mode has to be reached in fewer
      // than 30 empty frames.
      ASSERT_LT(frame, 130) << "never reached lost mode";
    }
    for (int i = 0; i < 3; ++i) {
      const Step s = update(e, birdFrame(a.scene, std::nullopt, frame++), a.dt);
      EXPECT_EQ(s.estimate.state, TrackState::lost);
      EXPECT_EQ(s.reason, "lost-sky-search");
      EXPECT_EQ(s.candidateScore, 0.0);
    }

    // Back within the sky search's first window, so the blob is seen whole.
    const cv::Point2f back = a.at + cv::Point2f(20.0f, -10.0f);
    // The number of sightings that still report lost. Settings of 1 and 2 both give one, and 3
    // gives two: a single sighting never ends lost mode, even when the setting asks for just one.
    const int confirming = std::max(confirmFrames, 2) - 1;
    for (int i = 0; i < confirming; ++i) {
      const Step s = update(e, birdFrame(a.scene, back, frame++), a.dt);
      EXPECT_EQ(s.estimate.state, TrackState::lost);
      EXPECT_EQ(s.reason, "lost-confirming");
    }
    const Step s = update(e, birdFrame(a.scene, back, frame++), a.dt);
    EXPECT_EQ(s.estimate.state, TrackState::confirmed);
    EXPECT_EQ(s.reason, "sky-reacquire");
    EXPECT_EQ(s.estimate.misses, 0);
    EXPECT_LT(distance(s.estimate.center, back), 2.0);
    // The bird returns some 22 px from its old place. Read as motion within one frame, that jump
    // would be about 670 px/s and would throw the next prediction far off, so the track restarts
    // at rest.
    EXPECT_EQ(s.estimate.velocity, cv::Point2f(0.0f, 0.0f));

    const Step next = update(e, birdFrame(a.scene, back, frame++), a.dt);
    EXPECT_EQ(next.estimate.state, TrackState::confirmed) << next.reason;
  }
}

// A track lost for ever keeps counting: its counters stop at the largest value instead of wrapping
// to negative numbers (which would also leave lost mode).
TEST(Pipeline, LostModeCountersStopAtTheirLargestValue) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const Absence a;
  const auto engine = a.locked(makeEngineConfig("fast-sky"), 5);
  EngineState& e = *engine;
  // One below the limit, so the first empty frame reaches it and the second would wrap. The age is
  // not set here, yet it is expected at the limit too, because it follows from these counters and
  // must not overflow either.
  e.track.misses = kMax - 1;
  e.track.hits = kMax;

  int frame = 400;
  for (int i = 0; i < 2; ++i) {
    const Step s = update(e, birdFrame(a.scene, std::nullopt, frame++), a.dt);
    EXPECT_EQ(s.reason, "lost-sky-search");
    EXPECT_EQ(s.estimate.misses, kMax);
    EXPECT_EQ(s.estimate.age, kMax);
  }
  const cv::Point2f back = a.at + cv::Point2f(20.0f, -10.0f);
  const Step confirming = update(e, birdFrame(a.scene, back, frame++), a.dt);
  EXPECT_EQ(confirming.reason, "lost-confirming");
  // A sighting that is still being confirmed does not clear the misses; only the confirmed one
  // below does.
  EXPECT_EQ(confirming.estimate.misses, kMax);
  const Step found = update(e, birdFrame(a.scene, back, frame++), a.dt);
  EXPECT_EQ(found.estimate.state, TrackState::confirmed) << found.reason;
  EXPECT_EQ(found.estimate.hits, kMax);
  EXPECT_EQ(found.estimate.misses, 0);
}

TEST(Pipeline, NoMissLimitKeepsSearchingLocallyForEver) {
  const Absence a;
  EngineConfig cfg = makeEngineConfig("fast-sky");
  // Zero means no limit, not a limit reached at once: the track must never enter lost mode, so
  // neither of that mode's reasons may appear.
  cfg.maxMisses = 0;
  const auto engine = a.locked(cfg, 5);
  EngineState& e = *engine;
  std::set<std::string> reasons;
  for (int i = 0; i < 20; ++i) {
    const Step s = update(e, birdFrame(a.scene, std::nullopt, 200 + i), a.dt);
    reasons.insert(s.reason);
  }
  // One short of the 20 empty frames, as the first of them may still take the body's disappearance
  // for motion.
  EXPECT_GE(e.track.misses, 19);
  EXPECT_FALSE(reasons.count("lost-sky-search"));
  EXPECT_FALSE(reasons.count("lost-confirming"));

  // Counting misses for ever stops at the largest 32-bit value instead of overflowing.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  e.track.misses = kMax;
  e.track.hits = kMax;
  const Step still = update(e, birdFrame(a.scene, std::nullopt, 250), a.dt);
  EXPECT_EQ(still.estimate.misses, kMax);
  EXPECT_EQ(still.estimate.age, kMax);

  // Still found again, by the miss handling's own searches rather than the sky search.
  const cv::Point2f back = a.at + cv::Point2f(40.0f, -20.0f);
  const Step s = update(e, birdFrame(a.scene, back, 300), a.dt);
  EXPECT_NE(s.reason, "lost-confirming");
  EXPECT_NE(s.reason, "sky-reacquire");
  if (s.estimate.state != TrackState::lost) {
    EXPECT_EQ(s.estimate.hits, kMax);
  }
}

TEST(Pipeline, OwnedRegionOnTheTargetRefusesEveryCandidate) {
  const Absence a;
  const auto engine = a.locked(makeEngineConfig("default"), 3);
  EngineState& e = *engine;
  const cv::Mat f = birdFrame(a.scene, a.at, 40);
  // The region is the track's own box, as if another track already held this target. The bird is
  // in plain view, so only the ownership rule can refuse it.
  const cv::Rect2f onTarget(e.track.box);

  const TemplateTrackerProposal p =
      e.propose(f, f, {onTarget}, std::nullopt, a.dt, TargetCount::several);
  EXPECT_EQ(p->estimate.state, TrackState::lost);
  EXPECT_EQ(p->reason, "lost-owned-region");
  // With nothing accepted there must be nothing to learn from, or a commit would teach the
  // template a refused candidate.
  EXPECT_FALSE(p->pendingUpdate.active);
  EXPECT_EQ(p->outcome.misses, 1);

  // A region elsewhere on the sky changes nothing.
  const TemplateTrackerProposal q =
      e.propose(f, f, {cv::Rect2f(400, 40, 16, 12)}, std::nullopt, a.dt, TargetCount::several);
  EXPECT_EQ(q->estimate.state, TrackState::confirmed) << q->reason;
}

TEST(Pipeline, AFailingMethodLeavesTheEngineAsItWas) {
  const Absence a;
  const auto engine = a.locked(makeEngineConfig("fast-sky"), 3);
  EngineState& e = *engine;
  // Taken before the failing call, to compare the whole track and the revision with what the
  // exception leaves behind.
  const TrackSnapshot before = e.snapshot();
  const std::uint64_t revision = e.revision;
  // A grey image of the wrong depth makes the OpenCV calls of the ladder throw.
  const cv::Mat colour = birdFrame(a.scene, a.at, 41);
  cv::Mat wrongDepth;
  colour.convertTo(wrongDepth, CV_32F);
  // The size hint and the several-targets flag are passed so that the context checks below mean
  // something: a call that threw without undoing its set-up would leave both in the engine for the
  // next frame.
  EXPECT_ANY_THROW(
      e.propose(colour, wrongDepth, kNoRegions, cv::Size2f(16, 12), a.dt, TargetCount::several));
  testing::expectSameSnapshot(e.snapshot(), before);
  EXPECT_EQ(e.revision, revision);
  EXPECT_FALSE(e.proposalActive);
  EXPECT_FALSE(e.context.sizeHint.has_value());
  EXPECT_FALSE(e.context.multiTarget);
  EXPECT_FALSE(e.pendingUpdate.active);

  // The same picture in its proper depth: the engine must still be usable after the exception, not
  // merely look unchanged.
  const Step s = update(e, colour, a.dt);
  EXPECT_EQ(s.estimate.state, TrackState::confirmed) << s.reason;
}

}  // namespace
}  // namespace orvane
