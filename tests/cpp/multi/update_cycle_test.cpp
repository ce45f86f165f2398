#include "multi/update_cycle.hpp"

#include "engine/engine_state.hpp"
#include "geometry/geometry.hpp"
#include "multi/ownership.hpp"
#include "orvane/tracker.hpp"
#include "support/sky_scene.hpp"
#include "support/target_records.hpp"
#include "support/track_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvane {
namespace {

using testing::boxAround;
using testing::makeResult;
using testing::makeSlot;
using testing::SceneBlob;
using testing::skyScene;

constexpr double kDt = 1.0 / 30.0;

MultiTargetState lockedOn(const cv::Mat& frame, const std::vector<cv::Rect>& boxes,
                          const char* profile = "default") {
  MultiTargetState t;
  t.config = makeEngineConfig(profile);
  lockTargets(t, frame, frame, boxes);
  return t;
}

std::vector<std::uint64_t> revisions(const MultiTargetState& t) {
  std::vector<std::uint64_t> out;
  for (const TargetSlot& s : t.slots) out.push_back(s.engine->revision());
  return out;
}

double distance(cv::Point2f a, cv::Point2f b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

TEST(PublishPrediction, ReplacesOnlyAnUnusableBox) {
  TargetSlot slot = makeSlot(2);
  slot.motionVelocity = {30, 40};
  const cv::Size frame(100, 80);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    cv::Rect2f box;
    cv::Rect2f predicted;
    bool marked;
    cv::Rect2f expected;
  };
  const Case cases[] = {
      {"usable box kept", {10, 10, 8, 8}, {50, 50, 10, 10}, true, {10, 10, 8, 8}},
      {"thin box replaced", {10, 10, 1, 8}, {50, 50, 10, 10}, true, {50, 50, 10, 10}},
      {"NaN box replaced", {nan, 10, 8, 8}, {50, 50, 10, 10}, true, {50, 50, 10, 10}},
      {"prediction clipped to the frame", {0, 0, 0, 0}, {-4, 75, 10, 10}, true, {0, 75, 6, 5}},
      {"prediction outside the frame", {0, 0, 0, 0}, {120, 10, 10, 10}, false, {0, 0, 0, 0}},
      {"prediction clipped below 2 px", {0, 0, 0, 0}, {99, 10, 10, 10}, false, {99, 10, 1, 10}},
      {"NaN prediction", {0, 0, 0, 0}, {nan, 10, 10, 10}, false, {0, 0, 0, 0}},
      {"usable box centred past the right edge",
       {96, 10, 10, 8},
       {50, 50, 10, 10},
       false,
       {96, 10, 10, 8}},
      {"usable box centred above the frame",
       {10, -8, 8, 12},
       {50, 50, 10, 10},
       false,
       {10, -8, 8, 12}},
      {"usable box centred on the last pixel",
       {94, 74, 10, 10},
       {50, 50, 10, 10},
       true,
       {94, 74, 10, 10}},
      {"prediction clipped to a sliver inside the edge",
       {0, 0, 0, 0},
       {95, 10, 10, 10},
       true,
       {95, 10, 5, 10}},
  };
  for (const Case& c : cases) {
    TargetResult r = makeResult(2, c.box, TrackState::lost, 0.7, 0.6);
    r.targetScore = 0.5;
    r.geometryConfidence = 0.4;
    r.geometryOwnershipConstrained = true;
    r.reason = "coast-owned-by-other";
    publishPrediction(slot, c.predicted, frame, r, "prediction-owned-by-other");
    EXPECT_EQ(r.predictionOnly, c.marked) << c.name;
    EXPECT_EQ(r.suppressed, c.marked) << c.name;
    EXPECT_EQ(r.estimate.box, c.expected) << c.name;
    if (c.marked) {
      EXPECT_EQ(r.estimate.state, TrackState::tentative) << c.name;
      EXPECT_EQ(r.reason, "prediction-owned-by-other") << c.name;
      EXPECT_EQ(r.targetScore + r.confidence + r.anchorAppearance + r.geometryConfidence, 0.0)
          << c.name;
      EXPECT_FALSE(r.geometryOwnershipConstrained) << c.name;
      EXPECT_TRUE(r.modelLearningSuppressed && r.geometryUpdateSuppressed) << c.name;
    } else {
      EXPECT_EQ(r.estimate.state, TrackState::lost) << c.name;
      EXPECT_EQ(r.reason, "coast-owned-by-other") << c.name;
    }
  }
  // A replaced box reports the slot's motion instead of the engine's.
  TargetResult r = makeResult(2, {0, 0, 0, 0}, TrackState::lost);
  publishPrediction(slot, {40, 30, 10, 10}, frame, r, "prediction-unobserved");
  EXPECT_EQ(r.estimate.center, cv::Point2f(45, 35));
  EXPECT_EQ(r.estimate.velocity, cv::Point2f(30, 40));
  EXPECT_FLOAT_EQ(r.estimate.speed, 50.0f);
}

TEST(UpdateAll, RefusesATrackerWithoutSlots) {
  MultiTargetState t;
  const cv::Mat frame = skyScene({64, 48}, {}, 1);
  try {
    updateAll(t, frame, frame, kDt);
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "call initialize() before update()");
  }
}

TEST(UpdateAll, LoneTargetReportsItsEngine) {
  const cv::Size size(240, 160);
  const auto blob = [](int i) { return SceneBlob{{60.0f + 4.0f * float(i), 80.0f}, {12, 8}, 60}; };
  MultiTargetState t =
      lockedOn(skyScene(size, {blob(0)}, 0), {boxAround(blob(0).center, {16, 12})});
  for (int i = 1; i <= 12; ++i) {
    const cv::Mat frame = skyScene(size, {blob(i)}, std::uint64_t(i));
    const std::vector<std::uint64_t> before = revisions(t);
    const std::vector<TargetResult> r = updateAll(t, frame, frame, kDt);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(revisions(t)[0], before[0] + 1) << "frame " << i;
    EXPECT_EQ(r[0].slotId, 1);
    EXPECT_EQ(r[0].estimate.targetId, 1);
    EXPECT_EQ(r[0].estimate.state, TrackState::confirmed) << "frame " << i;
    EXPECT_EQ(r[0].reason, t.slots[0].engine->track().reason);
    EXPECT_FALSE(r[0].suppressed || r[0].interacting || r[0].predictionOnly ||
                 r[0].modelLearningSuppressed || r[0].geometryUpdateSuppressed)
        << "frame " << i;
    EXPECT_LT(distance(r[0].estimate.center, blob(i).center), 2.0) << "frame " << i;
  }
}

// Two birds of different size and shade fly towards each other on nearly the same line, cross,
// and fly on. Every target keeps its own bird, with the default profile and with "sky" (whose
// targets measure with each other hidden as they pass); in the frames where both claim one bird,
// one of them commits and the duplicate is reported suppressed, never both on one bird.
TEST(UpdateAll, CrossingBirdsKeepTheirIds) {
  for (const char* profile : {"default", "sky"}) {
    SCOPED_TRACE(profile);
    const cv::Size size(320, 160);
    const auto birds = [](int i) {
      return std::vector<SceneBlob>{{{60.0f + 5.0f * float(i), 78.0f}, {14, 10}, 50},
                                    {{260.0f - 5.0f * float(i), 82.0f}, {10, 8}, 110}};
    };
    const std::vector<SceneBlob> first = birds(0);
    MultiTargetState t = lockedOn(
        skyScene(size, first, 0),
        {boxAround(first[0].center, {18, 14}), boxAround(first[1].center, {14, 12})}, profile);
    int duplicates = 0;
    constexpr int kFramesTotal = 40;
    for (int i = 1; i <= kFramesTotal; ++i) {
      const std::vector<SceneBlob> b = birds(i);
      const cv::Mat frame = skyScene(size, b, std::uint64_t(i));
      const std::vector<std::uint64_t> before = revisions(t);
      const std::vector<TargetResult> r = updateAll(t, frame, frame, kDt);
      ASSERT_EQ(r.size(), 2u);
      for (int k = 0; k < 2; ++k) {
        // Exactly one engine step per slot per cycle, second proposals or not.
        EXPECT_EQ(revisions(t)[k], before[k] + 1) << "frame " << i;
        EXPECT_EQ(r[k].slotId, k + 1);
        EXPECT_EQ(r[k].estimate.targetId, k + 1);
        if (r[k].suppressed) {
          EXPECT_TRUE(r[k].modelLearningSuppressed) << "frame " << i;
          EXPECT_TRUE(r[k].suppressedById == 0 || r[k].suppressedById == 2 - k) << "frame " << i;
        }
        if (r[k].suppressed && !r[1 - k].suppressed) ++duplicates;
      }
      // Two reports that both stand never sit on one bird.
      if (!r[0].suppressed && !r[1].suppressed) {
        EXPECT_GT(distance(r[0].estimate.center, r[1].estimate.center), 3.0) << "frame " << i;
      }
    }
    // Measured together, the birds claim one object as they pass ("sky" may split it instead).
    if (std::string(profile) == "default") {
      EXPECT_GT(duplicates, 0) << "the birds never claimed one object";
    }
    const std::vector<SceneBlob> last = birds(kFramesTotal);
    EXPECT_LT(distance(t.slots[0].estimate.center, last[0].center), 6.0);
    EXPECT_LT(distance(t.slots[1].estimate.center, last[1].center), 6.0);
  }
}

// All the engines keep one copy of the frame between them: after an update every slot's previous
// frame is the tracker's buffer, whether the caller converted into it (greyOf) or passed a grey
// frame of its own; the tracks are the same either way.
TEST(UpdateAll, EnginesShareOneKeptFrame) {
  const cv::Size size(320, 160);
  const auto birds = [](int i) {
    return std::vector<SceneBlob>{{{60.0f + 3.0f * float(i), 60.0f}, {12, 8}, 50},
                                  {{250.0f - 3.0f * float(i), 110.0f}, {12, 8}, 60},
                                  {{160.0f, 40.0f + 2.0f * float(i)}, {10, 8}, 55}};
  };
  const std::vector<SceneBlob> first = birds(0);
  std::vector<cv::Rect> boxes;
  for (const SceneBlob& b : first) boxes.push_back(boxAround(b.center, {16, 12}));
  MultiTargetState handed = lockedOn(skyScene(size, first, 0), boxes);
  MultiTargetState copied = lockedOn(skyScene(size, first, 0), boxes);
  for (int i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    const cv::Mat grey = skyScene(size, birds(i), std::uint64_t(i));
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    const cv::Mat& converted = greyOf(handed, colour);
    const uchar* buffer = converted.data;
    const std::vector<TargetResult> a = updateAll(handed, colour, converted, kDt);
    const std::vector<TargetResult> b = updateAll(copied, colour, grey, kDt);
    ASSERT_EQ(a.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(handed.slots[k].engine->previousGrey().data, buffer);
      EXPECT_TRUE(engineState(*handed.slots[k].engine).nextGrey.empty());
      EXPECT_EQ(copied.slots[k].engine->previousGrey().data,
                copied.slots[0].engine->previousGrey().data);
      EXPECT_NE(copied.slots[k].engine->previousGrey().data, grey.data);
      testing::expectSameEstimate(a[k].estimate, b[k].estimate);
      EXPECT_EQ(a[k].reason, b[k].reason);
    }
  }
}

// Target 2's small pale bird vanishes right next to target 1's bird. Target 2 lands on target 1's
// bird, loses the contest clearly, looks again with target 1's box closed, finds nothing else
// and misses; it is reported from its prediction while target 1 keeps its bird.
TEST(UpdateAll, DisplacedTargetLooksAgainWithTheOwnersBoxClosed) {
  const cv::Size size(240, 160);
  const SceneBlob a{{100, 80}, {14, 10}, 50};
  const SceneBlob b{{100, 90}, {8, 6}, 130};
  MultiTargetState t = lockedOn(skyScene(size, {a, b}, 0),
                                {boxAround(a.center, {18, 14}), boxAround(b.center, {12, 10})});
  const cv::Mat frame = skyScene(size, {a}, 1);
  const std::vector<TargetResult> r = updateAll(t, frame, frame, kDt);
  EXPECT_FALSE(r[0].suppressed);
  EXPECT_NE(r[0].estimate.state, TrackState::lost);
  EXPECT_LT(distance(r[0].estimate.center, a.center), 2.0);
  EXPECT_EQ(t.slots[1].engine->track().reason, "lost-owned-region");
  EXPECT_TRUE(r[1].suppressed);
  EXPECT_EQ(r[1].reason, "prediction-unobserved");
  EXPECT_TRUE(r[1].predictionOnly);
  EXPECT_EQ(r[1].estimate.state, TrackState::tentative);
  EXPECT_TRUE(r[1].modelLearningSuppressed && r[1].geometryUpdateSuppressed);
  EXPECT_EQ(r[1].confidence + r[1].targetScore + r[1].anchorAppearance, 0.0);
  EXPECT_EQ(t.slots[1].lastState, TrackState::lost);
}

// The same box selected twice: the lower id tracks the object, the other is kept off it and
// reported from its prediction, instead of both coasting as equals.
TEST(UpdateAll, OneObjectSelectedTwiceIsTrackedByTheLowerId) {
  const cv::Size size(240, 160);
  const SceneBlob bird{{120, 80}, {12, 8}, 60};
  const cv::Rect box = boxAround(bird.center, {16, 12});
  MultiTargetState t = lockedOn(skyScene(size, {bird}, 0), {box, box});
  for (int i = 1; i <= 3; ++i) {
    const cv::Mat frame = skyScene(size, {bird}, std::uint64_t(i));
    const std::vector<TargetResult> r = updateAll(t, frame, frame, kDt);
    EXPECT_FALSE(r[0].suppressed) << "frame " << i;
    EXPECT_FALSE(r[0].predictionOnly) << "frame " << i;
    EXPECT_NE(r[0].estimate.state, TrackState::lost) << "frame " << i;
    EXPECT_LT(pointDistance(r[0].estimate.center, bird.center), 2.0) << "frame " << i;
    EXPECT_TRUE(r[1].suppressed) << "frame " << i;
    EXPECT_EQ(r[1].suppressedById, 1) << "frame " << i;
    EXPECT_TRUE(r[1].predictionOnly) << "frame " << i;
    EXPECT_EQ(r[1].reason, "prediction-unobserved") << "frame " << i;
    EXPECT_EQ(r[1].estimate.state, TrackState::tentative) << "frame " << i;
    EXPECT_EQ(r[1].confidence + r[1].targetScore, 0.0) << "frame " << i;
  }
}

// The twin of a moving bird, long after its prediction has run out and its engine has gone to
// lost mode and keeps finding the bird the owner holds: it is reported as suppressed by the
// owner on every frame, lost once no prediction is shown, and the owner keeps the bird
// confirmed throughout.
TEST(UpdateAll, TwinIsSuppressedByItsOwnerOnEveryFrame) {
  for (const char* profile : {"sky", "default"}) {
    SCOPED_TRACE(profile);
    const cv::Size size(320, 160);
    const auto bird = [](int i) {
      return SceneBlob{{60.0f + 2.0f * float(i), 80.0f - 0.5f * float(i)}, {12, 8}, 60};
    };
    const cv::Rect box = boxAround(bird(0).center, {16, 12});
    MultiTargetState t = lockedOn(skyScene(size, {bird(0)}, 0), {box, box}, profile);
    int lostFrames = 0;
    for (int i = 1; i <= 45; ++i) {
      SCOPED_TRACE(i);
      const cv::Mat frame = skyScene(size, {bird(i)}, std::uint64_t(i));
      const std::vector<TargetResult> r = updateAll(t, frame, frame, kDt);
      EXPECT_EQ(r[0].estimate.state, TrackState::confirmed);
      EXPECT_FALSE(r[0].suppressed || r[0].predictionOnly);
      EXPECT_LT(distance(r[0].estimate.center, bird(i).center), 2.5);
      EXPECT_TRUE(r[1].suppressed) << r[1].reason;
      EXPECT_EQ(r[1].suppressedById, 1) << r[1].reason;
      EXPECT_TRUE(r[1].predictionOnly || r[1].estimate.state == TrackState::lost) << r[1].reason;
      if (r[1].estimate.state == TrackState::lost) ++lostFrames;
    }
    EXPECT_GT(lostFrames, 10) << "the twin's prediction never ran out";
  }
}

// The same box selected twice, and the twin skipped ahead into lost mode: its search of the sky
// finds the one bird there, the bird the owner holds. The twin stands aside and the owner stays
// confirmed on every frame, in the first frame too, where the twins' anchor likeness is low.
TEST(UpdateAll, LostTwinComingBackLeavesTheOwnerItsObject) {
  for (const char* profile : {"sky", "default"}) {
    SCOPED_TRACE(profile);
    const cv::Size size(240, 160);
    const auto bird = [](int i) {
      return SceneBlob{{100.0f + 1.5f * float(i), 80.0f}, {12, 8}, 60};
    };
    const cv::Rect box = boxAround(bird(0).center, {20, 16});
    MultiTargetState t = lockedOn(skyScene(size, {bird(0)}, 0), {box, box}, profile);
    // Anchors a view of the bird no longer matches well, as on footage with a loose drawn box.
    for (TargetSlot& slot : t.slots) {
      cv::Mat& anchor = engineState(*slot.engine).models.anchorTemplate;
      cv::GaussianBlur(anchor, anchor, cv::Size(0, 0), 3.0);
    }
    TemplateTracker& twin = *t.slots[1].engine;
    int comingBack = 0;
    for (int i = 1; i <= 24; ++i) {
      SCOPED_TRACE(i);
      if (i == 4) engineState(twin).track.misses = twin.config().maxMisses;
      const bool twinLost = twin.track().misses >= twin.config().maxMisses;
      const cv::Mat frame = skyScene(size, {bird(i)}, std::uint64_t(i));
      const std::vector<TargetResult> r = updateAll(t, frame, frame, kDt);
      EXPECT_EQ(r[0].estimate.state, TrackState::confirmed);
      EXPECT_FALSE(r[0].suppressed || r[0].predictionOnly);
      EXPECT_LT(distance(r[0].estimate.center, bird(i).center), 2.5);
      // The twin never reports the bird as its own.
      EXPECT_TRUE(r[1].suppressed || r[1].estimate.state == TrackState::lost) << r[1].reason;
      // Its search found the bird and waits one more frame to confirm it.
      if (twinLost && twin.track().reason == "lost-confirming") ++comingBack;
    }
    EXPECT_GT(comingBack, 0) << "the lost twin never came back to the owner's bird";
  }
}

// Two dark birds fly side by side so close that they make one blob, then part. With "sky" each
// target measures with the other hidden beyond the midline between them, so each keeps its own
// bird on every frame and the two never stand on one object; measured together (the same
// profile with the separation off) the pair's blob pulls one target off its bird.
TEST(UpdateAll, TouchingBirdsSplitTheirBlobAndPartWithTheirOwnIds) {
  const cv::Size size(260, 160);
  const auto birds = [](int i) {
    const cv::Point2f a(60.0f + 2.0f * float(i), 70.0f);
    const float parting = i > 20 ? 1.5f * float(i - 20) : 0.0f;
    const cv::Point2f b = a + cv::Point2f(10.0f + parting, 5.0f + parting);
    return std::vector<SceneBlob>{{a, {12, 8}, 60}, {b, {10, 8}, 70}};
  };
  const std::vector<SceneBlob> first = birds(0);
  const std::vector<cv::Rect> boxes{boxAround(first[0].center, {14, 10}),
                                    boxAround(first[1].center, {12, 10})};
  const auto run = [&](bool separate) {
    MultiTargetState t;
    t.config = makeEngineConfig("sky");
    t.config.separateTouchingTargets = separate;
    const cv::Mat f0 = skyScene(size, first, 0);
    lockTargets(t, f0, f0, boxes);
    int onOwnBird = 0;
    int frames = 0;
    for (int i = 1; i <= 40; ++i) {
      SCOPED_TRACE(i);
      const std::vector<SceneBlob> b = birds(i);
      const cv::Mat frame = skyScene(size, b, std::uint64_t(i));
      const std::vector<TargetResult> r = updateAll(t, frame, frame, kDt);
      // Each report stands, near its own bird and nearer it than the other one (the reported
      // box may carry the drawn box's offset from the measured lock).
      bool both = true;
      for (int k = 0; k < 2; ++k) {
        const double own = distance(r[k].estimate.center, b[k].center);
        const double other = distance(r[k].estimate.center, b[1 - k].center);
        both = both && !r[k].suppressed && own < 5.0 && own < other;
      }
      onOwnBird += both ? 1 : 0;
      ++frames;
      if (separate) {
        EXPECT_TRUE(both) << r[0].reason << " / " << r[1].reason << " " << r[0].estimate.center
                          << b[0].center << r[1].estimate.center << b[1].center;
        EXPECT_GT(distance(r[0].estimate.center, r[1].estimate.center), 5.0);
      }
    }
    return std::pair<int, int>(onOwnBird, frames);
  };
  const auto [apart, frames] = run(true);
  EXPECT_EQ(apart, frames);
  const auto [together, framesTogether] = run(false);
  EXPECT_LT(together, framesTogether) << "the shared blob no longer shows the fault";
}

// Two birds of one look cross at a shallow angle (15 degrees) at one speed: they fly within
// touching distance for over a second, their blobs merge, both targets coast on the shared blob
// until they are lost, and each comes back a few frames apart, on whichever bird its search
// meets first. The motion each had before the contact, kept while the other is still away, says
// which bird is whose once both are seen apart again.
TEST(UpdateAll, SkyShallowCrossingOfLookAlikesEndsWithEachIdOnItsOwnBird) {
  struct Case {
    const char* name;
    int level;
    float gap;  // vertical offset of the second bird's path at the crossing, px
  };
  const Case cases[] = {
      {"dark, paths meet", 40, 0.0f},
      {"bright, paths meet", 250, 0.0f},
      {"dark, paths 3 px apart", 40, 3.0f},
  };
  const cv::Size size(360, 200);
  const float angle = 15.0f * static_cast<float>(CV_PI) / 180.0f;
  const cv::Point2f meet(180.0f, 100.0f);
  constexpr int kMeetFrame = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto birds = [&](int i) {
      const float t = 4.0f * float(i - kMeetFrame);
      const cv::Point2f a = meet + cv::Point2f(t, 0.0f);
      const cv::Point2f b =
          meet + cv::Point2f(0.0f, c.gap) + cv::Point2f(t * std::cos(angle), t * std::sin(angle));
      return std::vector<SceneBlob>{{a, {8, 5.6f}, c.level}, {b, {8, 5.6f}, c.level}};
    };
    const std::vector<SceneBlob> first = birds(0);
    MultiTargetState t = lockedOn(
        skyScene(size, first, 0),
        {boxAround(first[0].center, {14, 11}), boxAround(first[1].center, {14, 11})}, "sky");
    int judged = 0;
    for (int i = 1; i <= 80; ++i) {
      SCOPED_TRACE(i);
      const std::vector<SceneBlob> b = birds(i);
      const cv::Mat frame = skyScene(size, b, std::uint64_t(i));
      const std::vector<TargetResult> r = updateAll(t, frame, frame, kDt);
      // Judged once the birds are well apart again and both targets see theirs, away from each
      // other (a target still lost is waiting, not wrong).
      const auto seen = [](const TargetResult& x) {
        return x.estimate.state == TrackState::confirmed && !x.suppressed && !x.predictionOnly &&
               !x.interacting;
      };
      if (i <= kMeetFrame || distance(b[0].center, b[1].center) < 16.0 || !seen(r[0]) ||
          !seen(r[1])) {
        continue;
      }
      ++judged;
      for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_LT(distance(r[k].estimate.center, b[k].center), 4.0)
            << r[k].reason << " " << r[k].estimate.center << b[k].center << b[1 - k].center;
      }
    }
    EXPECT_GE(judged, 5);
  }
}

// Two birds of one look close in from far apart, fly side by side for two seconds, their blobs
// touching, and part again to the sides they came from. Their motion from before the contact,
// carried on, says they crossed long ago; what was seen says they did not, and each id stays on
// its own bird after they part. Long flat birds that close in fast merge into one blob that both
// targets wait on, and come out of it on each other's birds: the sides they met on put them back.
TEST(UpdateAll, SkyBirdsThatFlewTogetherPartWithTheirOwnIds) {
  struct Case {
    const char* name;
    int level;
    float touching;  // gap between the paths while together, px
    cv::Size2f bird{10, 8};
    float far = 40.0f;  // gap between the paths before and after, px
  };
  const Case cases[] = {
      {"dark, blobs touching", 40, 9.0f},
      {"bright, blobs touching", 250, 9.0f},
      {"dark, blobs merged", 40, 6.0f},
      {"dark, long flat birds merged", 40, 8.0f, {14, 8}, 56.0f},
      {"dark, long flat birds merged, far", 40, 8.0f, {14, 8}, 70.0f},
  };
  const cv::Size size(420, 200);
  constexpr int kCloseIn = 30;  // frames 18-30 the gap closes, 90-102 it opens again
  constexpr int kPart = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto birds = [&](int i) {
      const float far = c.far;
      float gap = far;
      if (i >= kCloseIn - 12 && i < kCloseIn) {
        gap = far + (c.touching - far) * float(i - kCloseIn + 12) / 12.0f;
      } else if (i >= kCloseIn && i < kPart) {
        gap = c.touching;
      } else if (i >= kPart && i < kPart + 12) {
        gap = c.touching + (far - c.touching) * float(i - kPart) / 12.0f;
      }
      const cv::Point2f mid(390.0f - 2.6f * float(i), 100.0f);
      return std::vector<SceneBlob>{{mid - cv::Point2f(0.0f, 0.5f * gap), c.bird, c.level},
                                    {mid + cv::Point2f(1.0f, 0.5f * gap), c.bird, c.level}};
    };
    const std::vector<SceneBlob> first = birds(0);
    const cv::Size drawn(int(c.bird.width) + 4, int(c.bird.height) + 4);
    MultiTargetState t =
        lockedOn(skyScene(size, first, 0),
                 {boxAround(first[0].center, drawn), boxAround(first[1].center, drawn)}, "sky");
    int judged = 0;
    for (int i = 1; i <= 125; ++i) {
      SCOPED_TRACE(i);
      const std::vector<SceneBlob> b = birds(i);
      const cv::Mat frame = skyScene(size, b, std::uint64_t(i));
      const std::vector<TargetResult> r = updateAll(t, frame, frame, kDt);
      if (i < kPart + 12) continue;
      ++judged;
      for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_LT(distance(r[k].estimate.center, b[k].center), 4.0)
            << r[k].reason << " " << r[k].estimate.center << b[k].center << b[1 - k].center;
      }
    }
    EXPECT_GE(judged, 20);
  }
}

// Two birds fly side by side so close that their blobs merge from the first frame on, each drawn
// with a box that covers much of the other. Locked on the merged blob, both targets would start
// between the birds and then coast as owners of one object until they are lost; with "sky" each
// box is locked with its neighbour hidden, and each target keeps its own bird all along.
TEST(UpdateAll, SkyLocksMergedBirdsEachOnItsOwn) {
  struct Case {
    const char* name;
    int level;
    cv::Point2f offset;
  };
  const Case cases[] = {
      {"dark, one above the other", 40, {0.0f, 8.0f}},
      {"bright, one above the other", 250, {0.0f, 8.0f}},
      {"dark, staggered", 40, {5.0f, 8.0f}},
      {"dark, one beside the other", 40, {11.0f, 0.0f}},
  };
  const cv::Size size(300, 160);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto birds = [&](int i) {
      const cv::Point2f a(60.0f + 2.0f * float(i), 70.0f + 3.0f * std::sin(float(i) / 9.0f));
      const cv::Point2f b = a + c.offset + cv::Point2f(0.0f, 2.0f * std::sin(float(i) / 7.0f));
      return std::vector<SceneBlob>{{a, {14, 10}, c.level}, {b, {14, 10}, c.level}};
    };
    const std::vector<SceneBlob> first = birds(0);
    MultiTargetState t = lockedOn(
        skyScene(size, first, 0),
        {boxAround(first[0].center, {20, 16}), boxAround(first[1].center, {20, 16})}, "sky");
    for (int i = 1; i <= 45; ++i) {
      SCOPED_TRACE(i);
      const std::vector<SceneBlob> b = birds(i);
      const cv::Mat frame = skyScene(size, b, std::uint64_t(i));
      const std::vector<TargetResult> r = updateAll(t, frame, frame, kDt);
      for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k + 1);
        const double own = distance(r[k].estimate.center, b[k].center);
        const double other = distance(r[k].estimate.center, b[1 - k].center);
        ASSERT_EQ(r[k].estimate.state, TrackState::confirmed) << r[k].reason;
        EXPECT_FALSE(r[k].suppressed || r[k].predictionOnly) << r[k].reason;
        EXPECT_LT(own, 2.5) << r[k].estimate.center << b[k].center;
        EXPECT_LT(own, other);
      }
    }
  }
}

// Two drones far apart, each drawn with a loose box round a small body. "sky" keeps each drawn
// box's scale; a second target must not change how the first is measured, so every target's box
// is the one a lone Tracker("sky") reports on the same frames.
TEST(UpdateAll, SkyKeepsEachDrawnBoxAsALoneTrackerDoes) {
  const cv::Size size(320, 200);
  // From frame 8 a larger dark object, the size of the first drone's drawn box, drifts in beside
  // it: no reason for either target to be measured otherwise than alone.
  const auto scene = [](int i) {
    std::vector<SceneBlob> blobs{{{70.0f + 1.0f * float(i), 60.0f}, {7, 5}, 70},
                                 {{240.0f, 140.0f - 0.8f * float(i)}, {6, 6}, 80}};
    if (i >= 8) blobs.push_back({{100.0f - 0.5f * float(i - 8), 70.0f}, {24, 20}, 90});
    return blobs;
  };
  const std::vector<SceneBlob> start = scene(0);
  const std::vector<cv::Rect> boxes{boxAround(start[0].center, {34, 28}),
                                    boxAround(start[1].center, {27, 22})};
  const cv::Mat first = skyScene(size, start, 0);
  MultiTargetState together = lockedOn(first, boxes, "sky");
  std::vector<Tracker> alone;
  for (const cv::Rect& b : boxes) {
    alone.emplace_back("sky");
    alone.back().lock(first, b);
  }
  for (int i = 1; i <= 30; ++i) {
    SCOPED_TRACE(i);
    const cv::Mat frame = skyScene(size, scene(i), std::uint64_t(i));
    const std::vector<TargetResult> r = updateAll(together, frame, frame, kDt);
    for (std::size_t k = 0; k < boxes.size(); ++k) {
      const TrackResult lone = alone[k].update(frame, kDt);
      EXPECT_EQ(r[k].estimate.state, lone.state) << "target " << k + 1;
      EXPECT_NEAR(r[k].estimate.box.width, lone.box.width, 1e-3) << "target " << k + 1;
      EXPECT_NEAR(r[k].estimate.box.height, lone.box.height, 1e-3) << "target " << k + 1;
      EXPECT_LT(distance(r[k].estimate.center, lone.center), 0.5) << "target " << k + 1;
      EXPECT_GE(r[k].estimate.box.width, float(boxes[k].width)) << "target " << k + 1;
    }
  }
}

// Two small birds fly in parallel a few bird sizes apart: separate blobs, close enough to interact.
// Each target keeps its own bird on every frame, in every profile; neither waits on the other as
// if the two were one object claimed twice. The half-pixel offsets put the engines' predictions
// just beyond the interaction distance while the observations fall within it.
TEST(UpdateAll, CloseParallelBirdsEachKeepTheirOwn) {
  struct Case {
    const char* profile;
    cv::Point2f gap;
    cv::Size box;
  };
  const Case cases[] = {
      {"default", {0.0f, 18.0f}, {11, 11}}, {"sky", {0.0f, 18.0f}, {11, 11}},
      {"default", {0.5f, 17.5f}, {11, 11}}, {"sky", {0.5f, 17.5f}, {11, 11}},
      {"default", {0.0f, 14.0f}, {9, 9}},   {"sky", {0.0f, 14.0f}, {9, 9}},
      {"birds", {12.0f, 12.0f}, {9, 9}},    {"sky", {12.0f, 12.0f}, {9, 9}},
  };
  const cv::Size size(320, 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " gap " + std::to_string(c.gap.x) + "," +
                 std::to_string(c.gap.y));
    const auto birds = [&](int i) {
      const cv::Point2f a(60.0f + 3.0f * float(i), 80.0f + 0.5f * float(i));
      return std::vector<SceneBlob>{{a, {5, 5}, 70}, {a + c.gap, {5, 5}, 70}};
    };
    const std::vector<SceneBlob> first = birds(0);
    MultiTargetState t =
        lockedOn(skyScene(size, first, 0),
                 {boxAround(first[0].center, c.box), boxAround(first[1].center, c.box)}, c.profile);
    for (int i = 1; i <= 40; ++i) {
      const std::vector<SceneBlob> b = birds(i);
      const cv::Mat frame = skyScene(size, b, std::uint64_t(i));
      const std::vector<TargetResult> r = updateAll(t, frame, frame, kDt);
      for (int k = 0; k < 2; ++k) {
        EXPECT_FALSE(r[k].suppressed) << "frame " << i << " target " << k + 1 << " " << r[k].reason;
        EXPECT_LT(distance(r[k].estimate.center, b[k].center), 3.0)
            << "frame " << i << " target " << k + 1;
      }
    }
  }
}

// Two birds side by side, close enough to interact but not to share a cluster, drift apart.
TEST(UpdateAll, InteractionIsHeldForThreeFramesAfterSeparation) {
  const cv::Size size(240, 160);
  const auto birds = [](int i) {
    const float half = 13.0f + 2.0f * float(i);
    return std::vector<SceneBlob>{{{120.0f - half, 80.0f}, {12, 12}, 60},
                                  {{120.0f + half, 80.0f}, {12, 12}, 70}};
  };
  const std::vector<SceneBlob> first = birds(0);
  MultiTargetState t = lockedOn(skyScene(size, first, 0), {boxAround(first[0].center, {24, 24}),
                                                           boxAround(first[1].center, {24, 24})});
  int lastContact = -1;
  int frame = 0;
  std::vector<bool> held;
  for (int i = 1; i <= 20; ++i) {
    const cv::Mat image = skyScene(size, birds(i), std::uint64_t(i));
    const std::vector<TargetResult> r = updateAll(t, image, image, kDt);
    ASSERT_FALSE(r[0].suppressed || r[1].suppressed) << "frame " << i;
    const bool contact = boxesInteract(t.params, r[0].estimate.box, r[1].estimate.box);
    if (contact) {
      EXPECT_TRUE(r[0].interacting && r[1].interacting) << "frame " << i;
      // Learning is frozen while close; geometry comes from its own cell only when apart.
      EXPECT_TRUE(r[0].modelLearningSuppressed) << "frame " << i;
      lastContact = i;
    } else if (lastContact > 0) {
      EXPECT_EQ(r[0].interacting, i - lastContact <= 3) << "frame " << i;
      EXPECT_EQ(r[1].interacting, i - lastContact <= 3) << "frame " << i;
    }
    frame = i;
  }
  ASSERT_GT(lastContact, 0) << "the birds never came close";
  EXPECT_GT(frame - lastContact, 4) << "the birds never separated";
}

// A target whose bird is gone is reported from its prediction while its misses stay within the
// profile's limit (the coordinator's own 30, or 3 for "sky", whose predictions soon part from a
// target nobody sees), and then from its engine.
TEST(UpdateAll, PredictionOnlyWhileFewMisses) {
  struct Case {
    const char* profile;
    int limit;
  };
  for (const Case c : {Case{"default", 30}, Case{"sky", 3}}) {
    SCOPED_TRACE(c.profile);
    const cv::Size size(640, 160);
    const SceneBlob stay{{60, 80}, {12, 8}, 60};
    const SceneBlob gone{{580, 80}, {12, 8}, 60};
    MultiTargetState t =
        lockedOn(skyScene(size, {stay, gone}, 0),
                 {boxAround(stay.center, {16, 12}), boxAround(gone.center, {16, 12})}, c.profile);
    const cv::Mat both = skyScene(size, {stay, gone}, 1);
    updateAll(t, both, both, kDt);
    // Skip ahead: the engine has missed its bird for a while and searches the sky for it.
    TemplateTracker& engine = *t.slots[1].engine;
    engineState(engine).track.misses = std::max(c.limit - 5, engine.config().maxMisses);
    const int start = engine.track().misses;
    for (int i = 2; i <= 9; ++i) {
      const cv::Mat image = skyScene(size, {stay}, std::uint64_t(i));
      const std::vector<TargetResult> r = updateAll(t, image, image, kDt);
      const TargetResult& g = r[1];
      const int misses = engine.track().misses;
      ASSERT_EQ(misses, start + i - 1);
      EXPECT_EQ(g.estimate.misses, misses);
      EXPECT_TRUE(g.suppressed == (misses <= c.limit)) << "misses " << misses;
      if (misses <= c.limit) {
        EXPECT_EQ(g.reason, "prediction-unobserved") << "misses " << misses;
        EXPECT_EQ(g.estimate.state, TrackState::tentative) << "misses " << misses;
        EXPECT_TRUE(g.predictionOnly) << "misses " << misses;
        EXPECT_EQ(g.suppressedById, 0);
        EXPECT_EQ(g.confidence + g.targetScore + g.anchorAppearance, 0.0);
      } else {
        EXPECT_EQ(g.reason, engine.track().reason) << "misses " << misses;
        EXPECT_EQ(g.estimate.state, TrackState::lost) << "misses " << misses;
        EXPECT_FALSE(g.predictionOnly) << "misses " << misses;
      }
      EXPECT_EQ(t.slots[1].lastState, TrackState::lost);
      EXPECT_EQ(r[0].estimate.state, TrackState::confirmed) << "frame " << i;
    }
  }
}

// A bird flies out through the right edge while the other stays: once the bird is gone its
// target says lost on every frame, within 15 frames of leaving, instead of reporting a
// prediction off the image for 30 misses.
TEST(UpdateAll, TargetThatLeftTheViewIsLost) {
  for (const char* profile : {"sky", "default"}) {
    SCOPED_TRACE(profile);
    const cv::Size size(320, 160);
    const SceneBlob stay{{60, 80}, {12, 8}, 60};
    const auto leaving = [](int i) {
      return SceneBlob{{250.0f + 6.0f * float(i), 70.0f}, {12, 8}, 60};
    };
    MultiTargetState t = lockedOn(
        skyScene(size, {stay, leaving(0)}, 0),
        {boxAround(stay.center, {16, 12}), boxAround(leaving(0).center, {16, 12})}, profile);
    int gone = -1;
    for (int i = 1; i <= 50; ++i) {
      SCOPED_TRACE(i);
      const SceneBlob bird = leaving(i);
      const bool inView = bird.center.x - 0.5f * bird.size.width < float(size.width);
      if (!inView && gone < 0) gone = i;
      const cv::Mat frame = inView ? skyScene(size, {stay, bird}, std::uint64_t(i))
                                   : skyScene(size, {stay}, std::uint64_t(i));
      const std::vector<TargetResult> r = updateAll(t, frame, frame, kDt);
      EXPECT_EQ(r[0].estimate.state, TrackState::confirmed);
      if (gone > 0 && i >= gone + 15) {
        EXPECT_EQ(r[1].estimate.state, TrackState::lost) << r[1].reason;
      }
      if (r[1].predictionOnly) {
        const cv::Point2f c = boxCenter(r[1].estimate.box);
        EXPECT_LT(c.x, float(size.width)) << r[1].reason;
      }
    }
    ASSERT_GT(gone, 0);
  }
}

// A lost target found again by the sky search, with an appearance far from its anchor, waits on
// its prediction while its misses are few, and says lost after that; one that still looks like its
// anchor is taken back.
TEST(UpdateAll, WeakReacquisitionCoasts) {
  struct Case {
    const char* name;
    bool weak;
    int misses;  // skipped ahead to, from lost mode on
  };
  const Case cases[] = {
      {"weak", true, 8}, {"weak after many misses", true, 40}, {"strong", false, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool weak = c.weak;
    const bool longLost = c.misses > MultiTargetParams{}.maxPredictionMisses;
    const cv::Size size(640, 160);
    const SceneBlob other{{600, 80}, {12, 8}, 60};
    const SceneBlob before{{100, 80}, {12, 8}, 60};
    const SceneBlob after{{160, 80}, {12, 8}, 60};
    MultiTargetState t =
        lockedOn(skyScene(size, {before, other}, 0),
                 {boxAround(before.center, {16, 12}), boxAround(other.center, {16, 12})});
    const cv::Mat first = skyScene(size, {before, other}, 1);
    updateAll(t, first, first, kDt);
    TemplateTracker& engine = *t.slots[0].engine;
    if (weak) {
      // An inverted anchor: every true view of the bird now scores near -1 against it.
      cv::Mat& anchor = engineState(engine).models.anchorTemplate;
      anchor = 255 - anchor;
    }
    // Skip ahead to lost mode: the engine has missed its bird long enough to search the sky.
    ASSERT_GE(c.misses, engine.config().maxMisses);
    engineState(engine).track.misses = c.misses;
    bool seen = false;
    for (int i = 2; i <= 6 && !seen; ++i) {
      const cv::Mat image = skyScene(size, {after, other}, std::uint64_t(i));
      const TrackState lastState = t.slots[0].lastState;
      const std::vector<TargetResult> r = updateAll(t, image, image, kDt);
      const bool reacquired =
          weak ? engine.track().reason == "coast-weak-reacquire" : engine.track().misses == 0;
      if (!reacquired) {
        // Waiting for the sky search to confirm: reported from the prediction while misses are few.
        if (longLost) {
          EXPECT_EQ(r[0].estimate.state, TrackState::lost) << "frame " << i;
        } else {
          EXPECT_EQ(r[0].reason, "prediction-unobserved") << "frame " << i;
        }
        continue;
      }
      seen = true;
      ASSERT_EQ(lastState, TrackState::lost);
      if (weak && longLost) {
        EXPECT_EQ(r[0].reason, "coast-weak-reacquire");
        EXPECT_EQ(r[0].estimate.state, TrackState::lost);
        EXPECT_TRUE(r[0].suppressed && !r[0].predictionOnly);
      } else if (weak) {
        EXPECT_EQ(r[0].reason, "prediction-weak-reacquire");
        EXPECT_TRUE(r[0].suppressed && r[0].predictionOnly);
        EXPECT_EQ(r[0].suppressedById, 0);
        EXPECT_TRUE(r[0].modelLearningSuppressed && r[0].geometryUpdateSuppressed);
        EXPECT_EQ(r[0].estimate.state, TrackState::tentative);
      } else {
        EXPECT_NE(r[0].reason.find("reacquire"), std::string::npos) << r[0].reason;
        EXPECT_FALSE(r[0].suppressed);
        EXPECT_EQ(r[0].estimate.state, TrackState::confirmed);
        EXPECT_GE(r[0].anchorAppearance, 0.45);
        EXPECT_LT(distance(r[0].estimate.center, after.center), 3.0);
      }
    }
    EXPECT_TRUE(seen) << "the reacquisition never happened";
  }
}

}  // namespace
}  // namespace orvane
