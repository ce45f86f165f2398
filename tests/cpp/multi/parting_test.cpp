#include "multi/parting.hpp"

#include "support/target_records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orvane {
namespace {

using testing::makeProposal;
using testing::makeResult;
using testing::makeSlot;

constexpr double kDt = 1.0 / 30.0;

TargetResult resultAt(std::int32_t id, cv::Point2f c) {
  TargetResult r = makeResult(id, cv::Rect2f(c.x - 6.0f, c.y - 5.0f, 12.0f, 10.0f));
  r.estimate.velocity = cv::Point2f(90.0f, 0.0f);
  return r;
}

TargetSlot slotSeen(std::int32_t id, cv::Point2f at, cv::Point2f velocity, double ago) {
  TargetSlot s = makeSlot(id);
  s.hasFreeMotion = true;
  s.freeCenter = at;
  s.freeVelocity = velocity;
  s.freeSeconds = ago;
  s.wasInteracting = true;
  return s;
}

// Two targets last seen apart one second ago, 1 above 2 and closing at 20 px/s each, now part
// with their observations in either order: only the order their free motions make unlikely,
// by a clear margin, swaps them, and only when both part now with observations of their own and
// the free motions are recent enough.
TEST(MatchPartedPairs, SwapsOnlyAPairThatPartedTheOtherWayRound) {
  struct Case {
    const char* name;
    cv::Point2f seen1, seen2;  // observation centres now
    bool stillInteracting;     // target 2 is still within its interaction hold
    double ago;                // seconds since the free motions
    bool swapped;
    bool fromContact = true;  // false: both come back from a loss, not from touching
    bool freshTwo = false;    // target 2 was seen free on the last frame
  };
  // Carried on by one second and one frame, 1 is expected near (100, 120.7), 2 near (100, 99.3).
  const Case cases[] = {
      {"crossed", {100, 100}, {100, 120}, false, 1.0, true},
      {"kept their sides", {100, 120}, {100, 100}, false, 1.0, false},
      {"crossed only by a pixel", {100, 109}, {100, 111}, false, 1.0, false},
      {"still touching", {100, 100}, {100, 120}, true, 1.0, false},
      {"seen apart too long ago", {100, 100}, {100, 120}, false, 2.5, false},
      {"crossed, back from a loss", {100, 100}, {100, 120}, false, 1.0, true, false},
      {"one never away", {100, 100}, {100, 120}, false, 1.0, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TargetSlot> slots;
    slots.push_back(slotSeen(1, {70, 100}, {30, 20}, c.ago));
    slots.push_back(slotSeen(2, {70, 120}, {30, -20}, c.ago));
    if (c.ago > 2.0) {
      // Closing from farther away over the longer time, to the same expected places.
      const float t = static_cast<float>(c.ago) + float(kDt);
      slots[0].freeCenter = cv::Point2f(100, 120.7f) - slots[0].freeVelocity * t;
      slots[1].freeCenter = cv::Point2f(100, 99.3f) - slots[1].freeVelocity * t;
    }
    for (TargetSlot& s : slots) s.wasInteracting = c.fromContact;
    if (c.freshTwo) slots[1].freeSeconds = 0.0;
    std::vector<TargetResult> results{resultAt(1, c.seen1), resultAt(2, c.seen2)};
    results[1].interacting = c.stillInteracting;
    results[0].reason = "first";
    results[1].reason = "second";
    std::vector<TemplateTrackerProposal> proposals{makeProposal(c.seen1), makeProposal(c.seen2)};
    const int swaps = matchPartedPairs(slots, results, proposals, kDt, 2.0);
    EXPECT_EQ(swaps, c.swapped ? 1 : 0);
    // The ids stay with the slots; what was seen goes with the bird.
    EXPECT_EQ(results[0].slotId, 1);
    EXPECT_EQ(results[0].estimate.targetId, 1);
    EXPECT_EQ(results[1].slotId, 2);
    EXPECT_EQ(results[0].reason, c.swapped ? "second" : "first");
    EXPECT_EQ(proposals[0]->observationCenter, c.swapped ? c.seen2 : c.seen1);
    // Nothing moved the free motions themselves; a pair looked at is marked so.
    EXPECT_EQ(slots[0].freeSeconds, c.ago);
    const bool looked = !c.stillInteracting && !c.freshTwo && c.ago <= 2.0;
    EXPECT_EQ(slots[0].motionChecked, looked);
    EXPECT_EQ(slots[1].motionChecked, looked);
  }
}

// Two targets last seen apart 1.5 s ago, 20 px apart and closing fast, come back apart. Birds that
// crossed part as fast as they met; a pair seen much closer than its carried-on motions put it
// stopped closing in and flew together meanwhile. Its targets keep their engines when each was
// seen on its own all along; when either was not, the sides the pair met on decide.
TEST(MatchPartedPairs, APairThatFlewTogetherKeepsItsSides) {
  struct Case {
    const char* name;
    float seenY1, seenY2;
    bool swapped;
    bool doubt = false;  // target 2 went a frame without a sighting of its own meanwhile
  };
  // Carried on, 1 is expected near y = 160 and 2 near y = 60, the other way round to how they
  // were last seen free (1 at 100 above 2 at 120). Each engine kept its own side while they
  // touched, so a pair that crossed comes back with 1 above 2.
  const Case cases[] = {
      {"crossed as they met", 62.0f, 158.0f, true},
      {"crossed, a little slower", 80.0f, 140.0f, true},
      {"flew together on their own sides", 106.0f, 118.0f, false},
      {"flew together, each seen on its own all along", 118.0f, 106.0f, false},
      {"flew together, mixed up meanwhile", 118.0f, 106.0f, true, true},
      {"flew together, in doubt but on its sides", 106.0f, 118.0f, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TargetSlot> slots;
    slots.push_back(slotSeen(1, {70, 100}, {90, 40}, 1.5 - kDt));
    slots.push_back(slotSeen(2, {70, 120}, {90, -40}, 1.5 - kDt));
    slots[1].doubtSinceFree = c.doubt;
    const cv::Point2f seen1(205, c.seenY1);
    const cv::Point2f seen2(205, c.seenY2);
    std::vector<TargetResult> results{resultAt(1, seen1), resultAt(2, seen2)};
    std::vector<TemplateTrackerProposal> proposals{makeProposal(seen1), makeProposal(seen2)};
    EXPECT_EQ(matchPartedPairs(slots, results, proposals, kDt, 4.0), c.swapped ? 1 : 0);
    EXPECT_EQ(proposals[0]->observationCenter, c.swapped ? seen2 : seen1);
  }
}

// Free motion is renewed only by a confirmed observation away from every other target, and is
// otherwise carried on by the frame's time step.
TEST(UpdateFreeMotion, RenewsOnlyOnAFreeConfirmedObservation) {
  std::vector<TargetSlot> slots;
  for (std::int32_t id = 1; id <= 4; ++id) {
    slots.push_back(makeSlot(id));
    slots.back().freeSeconds = 0.5;
  }
  std::vector<TargetResult> results{resultAt(1, {10, 10}), resultAt(2, {20, 20}),
                                    resultAt(3, {30, 30}), resultAt(4, {40, 40})};
  results[1].interacting = true;
  results[2].estimate.state = TrackState::tentative;
  results[3].suppressed = true;
  updateFreeMotion(slots, results, kDt, 2.0);
  EXPECT_TRUE(slots[0].hasFreeMotion);
  EXPECT_EQ(slots[0].freeCenter, cv::Point2f(10, 10));
  EXPECT_EQ(slots[0].freeVelocity, cv::Point2f(90, 0));
  EXPECT_EQ(slots[0].freeSeconds, 0.0);
  EXPECT_FALSE(slots[0].wasInteracting);
  EXPECT_TRUE(slots[1].wasInteracting);
  // Only a frame without a confirmed sighting of its own puts a target's bird in doubt.
  EXPECT_FALSE(slots[0].doubtSinceFree);
  EXPECT_FALSE(slots[1].doubtSinceFree);
  EXPECT_TRUE(slots[2].doubtSinceFree);
  EXPECT_TRUE(slots[3].doubtSinceFree);
  for (std::size_t k = 1; k < 4; ++k) {
    EXPECT_FALSE(slots[k].hasFreeMotion) << k;
    EXPECT_NEAR(slots[k].freeSeconds, 0.5 + kDt, 1e-6) << k;
  }
}

// A target seen free again after a contact or a loss keeps the motion from before it while
// another target whose motion is also kept is still away: renewed meanwhile, a pair that came
// back crossed could not be told from one that did not. It renews once the pair has been matched,
// once nobody else is away, or once the other's motion is too old to say anything; a
// reacquisition, which may have found the neighbour's bird and starts from rest, never renews.
TEST(UpdateFreeMotion, KeepsTheMotionFromBeforeAContactUntilThePairIsMatched) {
  struct Case {
    const char* name;
    double otherAgo;  // seconds since the other target's free motion; < 0: it has none
    bool checked;     // target 1 was matched against the other this frame
    bool reacquired;  // target 1's observation is a reacquisition
    bool renewed;
  };
  const Case cases[] = {
      {"other still away", 1.0, false, false, false},
      {"matched this frame", 1.0, true, false, true},
      {"nobody else away", -1.0, false, false, true},
      {"other seen free on the last frame", 0.0, false, false, true},
      {"other's motion too old", 1.99, false, false, true},
      {"a reacquisition, alone", -1.0, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TargetSlot> slots;
    slots.push_back(slotSeen(1, {10, 10}, {30, 0}, 1.0));
    slots.push_back(c.otherAgo >= 0.0 ? slotSeen(2, {50, 50}, {0, 30}, c.otherAgo) : makeSlot(2));
    slots[0].motionChecked = c.checked;
    slots[0].doubtSinceFree = true;
    std::vector<TargetResult> results{resultAt(1, {60, 12}), resultAt(2, {90, 90})};
    results[1].estimate.state = TrackState::lost;
    if (c.reacquired) results[0].method = MeasureMethod::skyReacquire;
    updateFreeMotion(slots, results, kDt, 2.0);
    EXPECT_EQ(slots[0].freeCenter, c.renewed ? cv::Point2f(60, 12) : cv::Point2f(10, 10));
    EXPECT_NEAR(slots[0].freeSeconds, c.renewed ? 0.0 : 1.0 + kDt, 1e-6);
    EXPECT_EQ(slots[0].doubtSinceFree, !c.renewed);
    EXPECT_FALSE(slots[0].motionChecked);
  }
}

}  // namespace
}  // namespace orvane
