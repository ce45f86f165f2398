/*
 * Checks the per-target slot memory by itself, with hand-made results and proposals instead of
 * images. Within a frame a slot is first predicted from its stored centre, velocity and size;
 * later the frame's result updates that motion memory and, separately, the last estimate and
 * state. The motion tests turn on whether a result counts as trusted: if so the slot follows the
 * observation, otherwise it moves to the prediction and its velocity decays. The last test covers
 * the step between, where an engine's proposal becomes a result carrying the slot's id.
 */
#include "multi/slots.hpp"

#include "support/target_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace orvane {
namespace {

using testing::makeProposal;
using testing::makeResult;
using testing::makeSlot;

// A slot as lock leaves it for a 20 x 10 box at (100, 50).
TargetSlot lockedSlot() {
  TargetSlot s = makeSlot(3);
  s.hasEstimate = true;
  s.initialSize = {20, 10};
  s.estimate.box = {100, 50, 20, 10};
  // The centre of the box above: 100 + 20/2 = 110 and 50 + 10/2 = 55. Expected positions in the
  // tests below are worked out from this point, so the box and the centres must change together.
  s.motionCenter = s.observedCenter = {110, 55};
  s.motionSize = {20, 10};
  return s;
}

TEST(PredictSlot, FromTheMotionMemory) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    cv::Point2f velocity;
    cv::Size2f motionSize;
    double dt;
    cv::Rect2f expected;
  };
  // In the moving case the centre goes from (110, 55) by (100, -50) * 0.1 to (120, 50), and a 30 x
  // 12 box round it starts at (105, 44). One bad side discards the whole remembered size: {1.5,
  // 40} gives 20 x 10, not 20 x 40.
  const Case cases[] = {
      {"right after lock", {0, 0}, {20, 10}, 0.04, {100, 50, 20, 10}},
      {"moving", {100, -50}, {30, 12}, 0.1, {105, 44, 30, 12}},
      {"side below 2 falls back to the initial size", {0, 0}, {1.5f, 40}, 0.04, {100, 50, 20, 10}},
      {"NaN side falls back to the initial size", {0, 0}, {nan, 40}, 0.04, {100, 50, 20, 10}},
      // 240 px/s over the clamped 1/240 s is one pixel.
      {"dt below 1/240 s", {240, 0}, {20, 10}, 0.001, {101, 50, 20, 10}},
      {"dt zero", {240, 0}, {20, 10}, 0.0, {101, 50, 20, 10}},
  };
  for (const Case& c : cases) {
    TargetSlot s = lockedSlot();
    s.motionVelocity = c.velocity;
    s.motionSize = c.motionSize;
    const SlotPrediction p = predictSlot(s, c.dt);
    EXPECT_NEAR(p.box.x, c.expected.x, 1e-4) << c.name;
    EXPECT_NEAR(p.box.y, c.expected.y, 1e-4) << c.name;
    EXPECT_EQ(p.box.width, c.expected.width) << c.name;
    EXPECT_EQ(p.box.height, c.expected.height) << c.name;
    EXPECT_NEAR(p.center.x, c.expected.x + 0.5f * c.expected.width, 1e-4) << c.name;
    EXPECT_NEAR(p.center.y, c.expected.y + 0.5f * c.expected.height, 1e-4) << c.name;
  }
}

TEST(UpdateSlotMotion, UntrustedFramesDriftOnThePrediction) {
  struct Case {
    const char* name;
    bool suppressed, predictionOnly, interacting;
    TrackState state;
  };
  // A single one of these conditions is enough to distrust a frame. The last case is confirmed and
  // not suppressed, yet its observation may belong to the neighbour, so it must not steer the
  // slot.
  const Case cases[] = {
      {"suppressed", true, false, false, TrackState::confirmed},
      {"lost", false, false, false, TrackState::lost},
      {"prediction only", false, true, false, TrackState::tentative},
      {"interacting while committing", false, false, true, TrackState::confirmed},
  };
  for (const Case& c : cases) {
    TargetSlot s = lockedSlot();
    s.motionVelocity = {100, 10};
    // The result's box and velocity and the proposal's centre all lie far from the slot's own
    // values, so if one of them leaked into the motion memory the checks below would fail.
    TargetResult r = makeResult(3, {300, 300, 40, 40}, c.state);
    r.suppressed = c.suppressed;
    r.predictionOnly = c.predictionOnly;
    r.interacting = c.interacting;
    r.estimate.velocity = {-7, -7};
    // The last two arguments are the predicted centre, which is taken over as it is, and the
    // velocity decay: (100, 10) * 0.9 = (90, 9).
    updateSlotMotion(s, r, makeProposal({320, 320}), {114, 55.4f}, 0.9);
    EXPECT_EQ(s.motionCenter, cv::Point2f(114, 55.4f)) << c.name;
    EXPECT_FLOAT_EQ(s.motionVelocity.x, 90.0f) << c.name;
    EXPECT_FLOAT_EQ(s.motionVelocity.y, 9.0f) << c.name;
    EXPECT_EQ(s.motionSize, cv::Size2f(20, 10)) << c.name;
  }
}

TEST(UpdateSlotMotion, InteractionDecaysTheVelocityFrameAfterFrame) {
  TargetSlot s = lockedSlot();
  s.motionVelocity = {100, 0};
  TargetResult r = makeResult(3, {300, 300, 40, 40});
  r.interacting = true;
  for (int frame = 0; frame < 3; ++frame) {
    const SlotPrediction p = predictSlot(s, 0.1);
    updateSlotMotion(s, r, makeProposal({320, 320}), p.center, 0.9);
  }
  EXPECT_NEAR(s.motionVelocity.x, 72.9f, 1e-4);
  // The decay comes after the prediction, so the first step still uses the full 100 px/s: steps of
  // 10, 9 and 8.1 px at 0.1 s. After three updates the velocity is 100 * 0.9^3 = 72.9.
  EXPECT_NEAR(s.motionCenter.x, 110 + 10 + 9 + 8.1f, 1e-3);
}

TEST(UpdateSlotMotion, TrustedFramesFollowTheObservation) {
  TargetSlot s = lockedSlot();
  TargetResult r = makeResult(3, {300, 300, 40, 30});
  r.estimate.velocity = {12, -3};
  // The proposal's observation centre, not the reported box centre, is what the slot follows.
  updateSlotMotion(s, r, makeProposal({321, 318}), {0, 0}, 0.9);
  EXPECT_EQ(s.motionCenter, cv::Point2f(321, 318));
  EXPECT_EQ(s.motionVelocity, cv::Point2f(12, -3));
  EXPECT_EQ(s.motionSize, cv::Size2f(40, 30));

  // A side below 2 px spoils the size but not the position: the centre still moves to the new
  // observation while the last good 40 x 30 is kept.
  TargetResult thin = makeResult(3, {300, 300, 1.5f, 30});
  updateSlotMotion(s, thin, makeProposal({301, 315}), {0, 0}, 0.9);
  EXPECT_EQ(s.motionCenter, cv::Point2f(301, 315));
  EXPECT_EQ(s.motionSize, cv::Size2f(40, 30));

  // A trusted frame needs an observation to follow, so an empty proposal is a logic error here and
  // not a reason to drift.
  EXPECT_THROW(updateSlotMotion(s, r, TemplateTrackerProposal(), {0, 0}, 0.9), std::logic_error);
}

TEST(UpdateSlotState, KeepsOnlyTrustworthyEstimates) {
  struct Case {
    const char* name;
    bool suppressed, predictionOnly;
    TrackState state;
    TrackState lastState;
    bool estimateTaken;
  };
  // lastState is not a plain copy of the result's state: a suppressed or prediction-only result is
  // remembered as lost even when it reports tentative.
  const Case cases[] = {
      {"confirmed", false, false, TrackState::confirmed, TrackState::confirmed, true},
      {"tentative", false, false, TrackState::tentative, TrackState::tentative, true},
      {"lost", false, false, TrackState::lost, TrackState::lost, false},
      {"suppressed while tentative", true, false, TrackState::tentative, TrackState::lost, false},
      {"prediction only", false, true, TrackState::tentative, TrackState::lost, false},
  };
  for (const Case& c : cases) {
    TargetSlot s = lockedSlot();
    TargetResult r = makeResult(3, {300, 300, 40, 30}, c.state);
    r.suppressed = c.suppressed;
    r.predictionOnly = c.predictionOnly;
    // A marker beside the box: both checks at the end of the loop must agree, showing that the
    // estimate is taken or left as a whole.
    r.estimate.hits = 9;
    updateSlotState(s, r);
    EXPECT_EQ(s.lastState, c.lastState) << c.name;
    // A rejected frame does not clear the older estimate; the slot goes on holding the one from
    // lock.
    EXPECT_TRUE(s.hasEstimate) << c.name;
    EXPECT_EQ(s.estimate.box == r.estimate.box, c.estimateTaken) << c.name;
    EXPECT_EQ(s.estimate.hits == 9, c.estimateTaken) << c.name;
  }
}

TEST(ResultFromProposal, TakesTheObservationAndTheSlotId) {
  auto impl = std::make_shared<TemplateTrackerProposal::Impl>();
  // Differs from the slot's id 3 on purpose, since the result must carry the slot's id. Likewise
  // the estimate's box and centre differ from the observation's below, so the checks can tell
  // which one was reported.
  impl->estimate.targetId = 1;
  impl->estimate.state = TrackState::confirmed;
  impl->estimate.box = {10, 10, 8, 8};
  impl->estimate.center = {14, 14};
  impl->estimate.velocity = {5, 6};
  impl->estimate.hits = 4;
  impl->observationBox = {11, 12, 9, 9};
  impl->observationCenter = {15.5f, 16.5f};
  impl->targetScore = 0.7;
  impl->candidateScore = 0.3;
  impl->confidence = 0.6;
  impl->anchorAppearance = 0.8;
  impl->geometryConfidence = 0.5;
  impl->reason = "template";
  const TargetResult r = resultFromProposal(lockedSlot(), TemplateTrackerProposal(impl));
  EXPECT_EQ(r.slotId, 3);
  EXPECT_EQ(r.estimate.targetId, 3);
  EXPECT_EQ(r.estimate.state, TrackState::confirmed);
  EXPECT_EQ(r.estimate.box, cv::Rect2f(11, 12, 9, 9));
  EXPECT_EQ(r.estimate.center, cv::Point2f(15.5f, 16.5f));
  EXPECT_EQ(r.estimate.velocity, cv::Point2f(5, 6));
  EXPECT_EQ(r.estimate.hits, 4);
  EXPECT_EQ(r.targetScore, 0.7);
  EXPECT_EQ(r.targetCandidateScore, 0.3);
  EXPECT_EQ(r.confidence, 0.6);
  EXPECT_EQ(r.anchorAppearance, 0.8);
  EXPECT_EQ(r.geometryConfidence, 0.5);
  EXPECT_EQ(r.reason, "template");
  EXPECT_FALSE(r.suppressed || r.interacting || r.predictionOnly || r.modelLearningSuppressed ||
               r.geometryUpdateSuppressed || r.geometryOwnershipConstrained);
  EXPECT_EQ(r.suppressedById, 0);

  // The message is checked as well as the type, which is why this is not a plain EXPECT_THROW.
  try {
    resultFromProposal(lockedSlot(), TemplateTrackerProposal());
    FAIL() << "expected std::logic_error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "invalid template tracker proposal");
  }
}

}  // namespace
}  // namespace orvane
