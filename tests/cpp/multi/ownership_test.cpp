#include "multi/ownership.hpp"

#include "support/target_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane {
namespace {

using testing::makeProposal;
using testing::makeResult;
using testing::makeSlot;

std::vector<TargetSlot> slotsFor(const std::vector<TargetResult>& results) {
  std::vector<TargetSlot> slots;
  for (const TargetResult& r : results) slots.push_back(makeSlot(r.slotId));
  return slots;
}

cv::Rect2f square(float cx, float cy, float side) {
  return {cx - 0.5f * side, cy - 0.5f * side, side, side};
}

// A confirmed result without hits, misses or slot estimate scores 0.65 * anchor + confidence + 0.2;
// this picks the confidence that gives `score`.
TargetResult scored(std::int32_t id, cv::Rect2f box, double score, double anchor) {
  return makeResult(id, box, TrackState::confirmed, anchor, score - 0.2 - 0.65 * anchor);
}

TEST(BoxesInteract, EachTestAndItsSwitch) {
  MultiTargetParams on;
  MultiTargetParams off;
  off.interactionIou = 0.0;
  off.interactionDistance = 0.0;
  off.interactionDistanceScale = 0.0;
  MultiTargetParams scaleOnly = off;
  scaleOnly.interactionDistanceScale = 1.25;
  struct Case {
    const char* name;
    const MultiTargetParams& params;
    cv::Rect2f a, b;
    bool expected;
  };
  const Case cases[] = {
      {"same box", on, square(50, 50, 10), square(50, 50, 10), true},
      {"centres 18 px apart", on, square(50, 50, 4), square(68, 50, 4), true},
      {"centres 18.5 px apart, small boxes", on, square(50, 50, 4), square(68.5f, 50, 4), false},
      // 40 px sides: 1.25 * 40 = 50 px reach.
      {"within scaled reach", on, square(50, 50, 40), square(100, 50, 40), true},
      {"beyond scaled reach", on, square(50, 50, 40), square(100.5f, 50, 40), false},
      {"all tests off", off, square(50, 50, 10), square(50, 50, 10), false},
      // Tiny boxes still reach 1.25 * 4 = 5 px.
      {"scaled reach floor", scaleOnly, square(50, 50, 1), square(55, 50, 1), true},
      {"past scaled reach floor", scaleOnly, square(50, 50, 1), square(55.5f, 50, 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(boxesInteract(c.params, c.a, c.b), c.expected) << c.name;
    EXPECT_EQ(boxesInteract(c.params, c.b, c.a), c.expected) << c.name << " (swapped)";
  }
}

TEST(OwnerScore, Terms) {
  MultiTargetParams params;
  TargetSlot fresh = makeSlot(1);
  TargetSlot near = makeSlot(1);
  near.hasEstimate = true;
  near.estimate.box = square(100, 100, 20);
  TargetSlot far = makeSlot(1);
  far.hasEstimate = true;
  far.estimate.box = square(100, 200, 20);  // 100 px away: n = 5, 0.12 * 5 = 0.6 penalty

  struct Case {
    const char* name;
    const TargetSlot& slot;
    TrackState state;
    double anchor, confidence;
    int hits, misses;
    MeasureMethod method;
    double expected;
  };
  const Case cases[] = {
      {"confirmed", fresh, TrackState::confirmed, 1.0, 0.3, 0, 0, MeasureMethod::templateMatch,
       0.65 + 0.3 + 0.2},
      {"tentative", fresh, TrackState::tentative, 1.0, 0.3, 0, 0, MeasureMethod::templateMatch,
       0.65 + 0.3 + 0.05},
      {"anchor clamped", fresh, TrackState::confirmed, 1.7, 0.0, 0, 0, MeasureMethod::templateMatch,
       0.65 + 0.2},
      {"negative anchor clamped", fresh, TrackState::confirmed, -1.0, 0.0, 0, 0,
       MeasureMethod::templateMatch, 0.2},
      {"hits capped at 10", fresh, TrackState::confirmed, 0.0, 0.0, 25, 0,
       MeasureMethod::templateMatch, 0.25},
      {"misses", fresh, TrackState::confirmed, 0.0, 0.0, 4, 2, MeasureMethod::templateMatch,
       0.2 + 0.02 - 0.1},
      {"reacquisition", fresh, TrackState::confirmed, 0.0, 0.0, 0, 0, MeasureMethod::reacquireWide,
       0.1},
      {"near its estimate", near, TrackState::confirmed, 0.0, 0.0, 0, 0,
       MeasureMethod::templateMatch, 0.45},
      {"far from its estimate", far, TrackState::confirmed, 0.0, 0.0, 0, 0,
       MeasureMethod::templateMatch, -0.4},
  };
  for (const Case& c : cases) {
    TargetResult r = makeResult(1, square(100, 100, 20), c.state, c.anchor, c.confidence);
    r.estimate.hits = c.hits;
    r.estimate.misses = c.misses;
    r.method = c.method;
    r.reason = reasonWord(c.method);
    EXPECT_NEAR(ownerScore(params, c.slot, r), c.expected, 1e-9) << c.name;
  }
}

TEST(OwnerScore, DistancePenaltyIsCapped) {
  TargetSlot slot = makeSlot(1);
  slot.hasEstimate = true;
  slot.estimate.box = square(100, 100, 20);
  const TargetResult r = makeResult(1, square(100, 500, 20), TrackState::confirmed, 0.0, 0.0);
  EXPECT_NEAR(ownerScore(MultiTargetParams{}, slot, r), 0.2 - 0.6, 1e-9);
}

// The terms are added to the running score one after the other. Summing the hit and miss terms
// first moves the last bit, and that bit decides the ranking of near-equal members.
TEST(OwnerScore, TermsAccumulateInTurn) {
  TargetResult veteran = makeResult(1, square(100, 100, 20), TrackState::tentative, 0.0, 1.0);
  veteran.estimate.hits = 9;
  veteran.estimate.misses = 3;
  const TargetResult fresh = makeResult(2, square(102, 100, 20), TrackState::confirmed, 0.0, 0.745);

  const double running = ((0.0 * 0.65 + 1.0) + 0.05 + 0.005 * 9) - 0.05 * 3;
  EXPECT_EQ(ownerScore(MultiTargetParams{}, makeSlot(1), veteran), running);
  // 0.745 + 0.2 lies one step above the veteran's 0.945, so the fresh target leads the cluster;
  // with the terms grouped the two would tie and the lower id would lead.
  std::vector<TargetResult> results{veteran, fresh};
  const std::vector<Ownership> own =
      resolveOwnership(MultiTargetParams{}, slotsFor(results), results);
  EXPECT_EQ(own[0].ownerId, 2);
  EXPECT_EQ(own[1].ownerId, 2);
}

// Clusters are seen through the verdicts: members of one cluster share the owner id.
TEST(ResolveOwnership, Clusters) {
  MultiTargetParams iouOnly;
  iouOnly.clusterDistance = 0.0;
  iouOnly.clusterDistanceScale = 0.0;
  const MultiTargetParams defaults;
  struct Case {
    const char* name;
    const MultiTargetParams& params;
    std::vector<cv::Rect2f> boxes;
    std::vector<int> ownerIds;
  };
  // 100 px boxes shifted by 17 px overlap with IoU 83/117 = 0.709; by 25 px, 0.6.
  const Case cases[] = {
      {"IoU 0.7 joins", iouOnly, {square(100, 100, 100), square(117, 100, 100)}, {1, 1}},
      {"IoU 0.6 does not", iouOnly, {square(100, 100, 100), square(125, 100, 100)}, {1, 2}},
      // 40 x 40 boxes 20 px apart: IoU 0.33, 20 > 18 and 20 > max(3, 0.35 * 40) = 14.
      {"40 px boxes 20 px apart", defaults, {square(100, 100, 40), square(120, 100, 40)}, {1, 2}},
      {"40 px boxes 15 px apart", defaults, {square(100, 100, 40), square(115, 100, 40)}, {1, 1}},
      // 100 px boxes 30 px apart join by the scaled distance (35 px) alone.
      {"scaled distance", defaults, {square(100, 100, 100), square(130, 100, 100)}, {1, 1}},
      // Within 18 px, boxes join only when each holds the other's centre: 9 px boxes (two small
      // birds) 18 px apart are two objects, and so are 20 px boxes that overlap 16 px apart; a
      // 9 px box 4 px off another is the same object.
      {"small boxes 18 px apart", defaults, {square(100, 100, 9), square(100, 118, 9)}, {1, 2}},
      {"loose boxes 16 px apart", defaults, {square(100, 100, 20), square(116, 100, 20)}, {1, 2}},
      {"diagonal, one axis out", defaults, {square(100, 100, 20), square(111, 104, 20)}, {1, 2}},
      {"small boxes 4 px apart", defaults, {square(100, 100, 9), square(104, 100, 9)}, {1, 1}},
      // 40 px boxes 15 px apart join; A and C, 30 px apart, do not on their own.
      {"chain A-B-C",
       defaults,
       {square(100, 100, 40), square(115, 100, 40), square(130, 100, 40)},
       {1, 1, 1}},
      {"chain closed from the far end",
       defaults,
       {square(100, 100, 40), square(300, 100, 40), square(115, 100, 40), square(285, 100, 40)},
       {1, 2, 1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<TargetResult> results;
    for (std::size_t i = 0; i < c.boxes.size(); ++i) {
      // Decreasing clear scores, so every cluster has a clear owner: the lowest slot.
      const double rank = static_cast<double>(i);
      results.push_back(
          scored(static_cast<int>(i + 1), c.boxes[i], 1.5 - 0.3 * rank, 1.0 - 0.2 * rank));
    }
    const std::vector<Ownership> own = resolveOwnership(c.params, slotsFor(results), results);
    ASSERT_EQ(own.size(), c.boxes.size()) << c.name;
    for (std::size_t i = 0; i < own.size(); ++i) {
      EXPECT_EQ(own[i].ownerId, c.ownerIds[i]) << c.name << " target " << i + 1;
      EXPECT_FALSE(own[i].ambiguous) << c.name << " target " << i + 1;
      EXPECT_EQ(own[i].owns, own[i].ownerId == results[i].slotId) << c.name << " target " << i + 1;
    }
  }
}

TEST(ResolveOwnership, Ambiguity) {
  const cv::Rect2f a = square(100, 100, 20);
  const cv::Rect2f b = square(104, 100, 20);
  struct Case {
    const char* name;
    double bestScore, bestAnchor, otherScore, otherAnchor;
    bool ambiguous;
  };
  const Case cases[] = {
      {"clear owner", 0.9, 1.0, 0.75, 0.5, false},
      {"score margin 0.05", 0.9, 1.0, 0.85, 0.5, true},
      {"weak anchor 0.4", 0.9, 0.4, 0.6, 0.2, true},
      {"anchor margin 0.05", 0.9, 0.8, 0.6, 0.75, true},
      {"anchor margin 0.1 is enough", 0.9, 0.8, 0.6, 0.7, false},
  };
  for (const Case& c : cases) {
    // The owner sits in the second slot, so the ranking (not the slot order) names it.
    std::vector<TargetResult> results{scored(1, a, c.otherScore, c.otherAnchor),
                                      scored(2, b, c.bestScore, c.bestAnchor)};
    const std::vector<Ownership> own =
        resolveOwnership(MultiTargetParams{}, slotsFor(results), results);
    for (const Ownership& o : own) {
      EXPECT_EQ(o.ambiguous, c.ambiguous) << c.name;
      EXPECT_EQ(o.ownerId, 2) << c.name;
    }
    EXPECT_FALSE(own[0].owns) << c.name;
    EXPECT_EQ(own[1].owns, !c.ambiguous) << c.name;
  }
}

TEST(ResolveOwnership, WeakAnchorAloneStillOwns) {
  std::vector<TargetResult> results{scored(1, square(100, 100, 20), 0.9, 0.4)};
  const std::vector<Ownership> own =
      resolveOwnership(MultiTargetParams{}, slotsFor(results), results);
  EXPECT_TRUE(own[0].owns);
  EXPECT_FALSE(own[0].ambiguous);
  EXPECT_EQ(own[0].ownerId, 1);
}

TEST(ResolveOwnership, EqualScoresRankByIdNotSlotOrder) {
  std::vector<TargetResult> results{scored(5, square(100, 100, 20), 0.9, 1.0),
                                    scored(2, square(102, 100, 20), 0.9, 1.0)};
  const std::vector<Ownership> own =
      resolveOwnership(MultiTargetParams{}, slotsFor(results), results);
  for (const Ownership& o : own) {
    EXPECT_EQ(o.ownerId, 2);
    EXPECT_TRUE(o.ambiguous);
    EXPECT_FALSE(o.owns);
  }
}

// Two targets locked on one object propose the same box with the same anchor appearance. The
// twin of the best member takes no part in the margins: the ranking names the owner.
TEST(ResolveOwnership, TwinsOfOneObjectHaveOneOwner) {
  const cv::Rect2f box = square(100, 100, 20);
  const cv::Rect2f near = square(103, 100, 20);
  struct Case {
    const char* name;
    std::vector<TargetResult> results;  // slot order
    bool ambiguous;
    int ownerId;
    std::vector<bool> owns;
  };
  const Case cases[] = {
      {"exact tie: the lower id owns, wherever its slot",
       {scored(5, box, 0.9, 1.0), scored(2, box, 0.9, 1.0)},
       false,
       2,
       {false, true}},
      {"same box and anchor, scores 0.05 apart",
       {scored(1, box, 0.85, 1.0), scored(2, box, 0.9, 1.0)},
       false,
       2,
       {false, true}},
      {"same box, anchors 0.05 apart stay ambiguous",
       {scored(1, box, 0.85, 0.95), scored(2, box, 0.9, 1.0)},
       true,
       2,
       {false, false}},
      {"same anchor, boxes apart stay ambiguous",
       {scored(1, box, 0.9, 1.0), scored(2, near, 0.9, 1.0)},
       true,
       1,
       {false, false}},
      {"weak twins: the lower id owns, as it would alone",
       {scored(1, box, 0.9, 0.4), scored(2, box, 0.9, 0.4)},
       false,
       1,
       {true, false}},
      {"twins and a close third target",
       {scored(1, box, 0.9, 1.0), scored(2, box, 0.9, 1.0), scored(3, near, 0.85, 0.5)},
       true,
       1,
       {false, false, false}},
      {"twins and a clearly weaker third target",
       {scored(1, box, 0.9, 1.0), scored(2, box, 0.9, 1.0), scored(3, near, 0.6, 0.5)},
       false,
       1,
       {true, false, false}},
  };
  for (const Case& c : cases) {
    const std::vector<Ownership> own =
        resolveOwnership(MultiTargetParams{}, slotsFor(c.results), c.results);
    for (std::size_t i = 0; i < own.size(); ++i) {
      EXPECT_EQ(own[i].ambiguous, c.ambiguous) << c.name << " slot " << i;
      EXPECT_EQ(own[i].ownerId, c.ownerId) << c.name << " slot " << i;
      EXPECT_EQ(own[i].owns, c.owns[i]) << c.name << " slot " << i;
    }
  }
}

// Who stands aside in a cluster of two, whatever the scores say: a duplicate of the other
// (locked on the very same box), or one found again by a reacquisition search after being lost
// or kept off, where the other was confirmed. Anything else contests on its score and likeness.
TEST(ResolveOwnership, DuplicatesAndReturningTargetsStandAside) {
  const cv::Rect2f box = square(100, 100, 20);
  const cv::Rect2f near = square(104, 101, 20);
  struct Case {
    const char* name;
    std::int32_t duplicateOf;           // of target 2
    TrackState lastState1, lastState2;  // the slots' states on the last frame
    std::optional<MeasureMethod> method2;
    bool ambiguous;
    std::vector<bool> owns;
  };
  const std::optional<MeasureMethod> sky = MeasureMethod::skyReacquire;
  const std::optional<MeasureMethod> wide = MeasureMethod::reacquireWide;
  const std::optional<MeasureMethod> contrast = MeasureMethod::contrast;
  const TrackState confirmed = TrackState::confirmed;
  const TrackState lost = TrackState::lost;
  const Case cases[] = {
      {"a duplicate stands aside", 1, confirmed, confirmed, contrast, false, {true, false}},
      {"a duplicate stands aside while both wait", 1, lost, lost, contrast, false, {true, false}},
      {"a lost target's sky search stands aside", 0, confirmed, lost, sky, false, {true, false}},
      {"a lost target's wide search stands aside", 0, confirmed, lost, wide, false, {true, false}},
      {"a search contests where nobody held the object", 0, lost, lost, sky, true,
       {false, false}},
      {"a target kept off contests with the ladder", 0, confirmed, lost, contrast, true,
       {false, false}},
      {"a tracked target contests", 0, confirmed, confirmed, contrast, true, {false, false}},
  };
  for (const Case& c : cases) {
    // Target 2 scores higher and looks as much like its selection: on score alone it would win
    // or, with likeness this close, leave the cluster ambiguous.
    std::vector<TargetResult> results{scored(1, box, 1.0, 0.8), scored(2, near, 1.05, 0.8)};
    results[1].method = c.method2;
    std::vector<TargetSlot> slots = slotsFor(results);
    slots[0].lastState = c.lastState1;
    slots[1].lastState = c.lastState2;
    slots[1].duplicateOf = c.duplicateOf;
    const std::vector<Ownership> own = resolveOwnership(MultiTargetParams{}, slots, results);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(own[i].ambiguous, c.ambiguous) << c.name << " target " << i + 1;
      EXPECT_EQ(own[i].owns, c.owns[i]) << c.name << " target " << i + 1;
      if (!c.ambiguous) {
        EXPECT_EQ(own[i].ownerId, 1) << c.name << " target " << i + 1;
      }
    }
  }
  // Each a duplicate of the other's place: nobody would stay, so they contest as equals.
  std::vector<TargetResult> results{scored(1, box, 1.0, 0.8), scored(2, near, 1.05, 0.8)};
  results[0].method = sky;
  std::vector<TargetSlot> slots = slotsFor(results);
  slots[0].lastState = lost;
  slots[1].lastState = confirmed;
  slots[1].duplicateOf = 1;
  const std::vector<Ownership> own = resolveOwnership(MultiTargetParams{}, slots, results);
  EXPECT_TRUE(own[0].ambiguous && own[1].ambiguous);
}

// Motion decides between two targets on one object: the one whose observation lies where the
// other was expected stands aside, when the other was confirmed on the last frame and saw the
// object where it expected it. Anything less contests on score and likeness.
TEST(ResolveOwnership, AnObservationClaimedByAnotherStandsAside) {
  const cv::Rect2f box = square(100, 100, 20);
  const cv::Rect2f near = square(104, 101, 20);
  struct Case {
    const char* name;
    TrackState lastState1;
    Claim claim1, claim2;
    bool ambiguous;
    std::vector<bool> owns;
  };
  Claim expected;  // target 1 saw the object where it expected it
  expected.nearOwnPrediction = true;
  Claim claimedBy1;  // target 2's observation lies where target 1 was expected
  claimedBy1.claimedBy = 1;
  Claim tie = expected;
  tie.ambiguousClaim = true;
  const Claim far;
  const TrackState confirmed = TrackState::confirmed;
  const Case cases[] = {
      {"claimed by the confirmed target", confirmed, expected, claimedBy1, false, {true, false}},
      {"claimed by a target that waited", TrackState::lost, expected, claimedBy1, true,
       {false, false}},
      {"the claimant itself is unsure", confirmed, tie, claimedBy1, true, {false, false}},
      {"the claimant saw it far from where it expected", confirmed, far, claimedBy1, true,
       {false, false}},
      {"no claim", confirmed, expected, far, true, {false, false}},
  };
  for (const Case& c : cases) {
    // Target 2 scores higher and looks as much like its selection.
    const std::vector<TargetResult> results{scored(1, box, 1.0, 0.8), scored(2, near, 1.05, 0.8)};
    std::vector<TargetSlot> slots = slotsFor(results);
    slots[0].lastState = c.lastState1;
    slots[1].lastState = confirmed;
    const std::vector<Ownership> own =
        resolveOwnership(MultiTargetParams{}, slots, results, {c.claim1, c.claim2});
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(own[i].ambiguous, c.ambiguous) << c.name << " target " << i + 1;
      EXPECT_EQ(own[i].owns, c.owns[i]) << c.name << " target " << i + 1;
    }
  }
  const std::vector<TargetResult> results{scored(1, box, 1.0, 0.8), scored(2, near, 1.05, 0.8)};
  try {
    resolveOwnership(MultiTargetParams{}, slotsFor(results), results, {expected});
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "one claim per result is required");
  }
}

TEST(ResolveOwnership, TargetsOutsideEveryCluster) {
  const cv::Rect2f box = square(100, 100, 20);
  TargetResult suppressed = scored(1, box, 2.0, 1.0);
  suppressed.suppressed = true;
  TargetResult lost = scored(2, box, 2.0, 1.0);
  lost.estimate.state = TrackState::lost;
  TargetResult empty = scored(3, cv::Rect2f(100, 100, 0, 20), 2.0, 1.0);
  TargetResult nanBox = scored(4, cv::Rect2f(100, 100, std::nanf(""), 20), 2.0, 1.0);
  TargetResult alone = scored(5, box, 0.5, 1.0);
  std::vector<TargetResult> results{suppressed, lost, empty, nanBox, alone};
  const std::vector<Ownership> own =
      resolveOwnership(MultiTargetParams{}, slotsFor(results), results);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(own[i].owns) << i;
    EXPECT_FALSE(own[i].ambiguous) << i;
    EXPECT_EQ(own[i].ownerId, 0) << i;
  }
  // The only eligible target owns its observation even though the others sit on it.
  EXPECT_TRUE(own[4].owns);
  EXPECT_EQ(own[4].ownerId, 5);
}

TEST(ResolveOwnership, NanScoreNeverLeads) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TargetResult broken = makeResult(1, square(100, 100, 20), TrackState::confirmed, 1.0, nan);
  TargetResult sound = scored(2, square(103, 100, 20), 0.5, 1.0);
  std::vector<TargetResult> results{broken, sound};
  const std::vector<Ownership> own =
      resolveOwnership(MultiTargetParams{}, slotsFor(results), results);
  EXPECT_EQ(own[0].ownerId, 2);
  EXPECT_EQ(own[1].ownerId, 2);
  EXPECT_FALSE(own[0].owns);

  // Alone, a NaN score still yields an owner instead of a NaN cost for the solver.
  std::vector<TargetResult> lone{broken};
  const std::vector<Ownership> alone = resolveOwnership(MultiTargetParams{}, slotsFor(lone), lone);
  EXPECT_TRUE(alone[0].owns);
}

TEST(ResolveOwnership, SeveralClustersEachGetTheirOwner) {
  std::vector<TargetResult> results{
      scored(1, square(100, 100, 20), 0.6, 0.5), scored(2, square(400, 100, 20), 1.2, 1.0),
      scored(3, square(102, 100, 20), 1.2, 1.0), scored(4, square(402, 100, 20), 0.6, 0.5)};
  const std::vector<Ownership> own =
      resolveOwnership(MultiTargetParams{}, slotsFor(results), results);
  const bool owns[] = {false, true, true, false};
  const int ownerIds[] = {3, 2, 3, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(own[i].owns, owns[i]) << i;
    EXPECT_EQ(own[i].ownerId, ownerIds[i]) << i;
    EXPECT_FALSE(own[i].ambiguous) << i;
  }
}

struct ClaimSetup {
  std::vector<TargetSlot> slots;
  std::vector<TargetResult> results;
  std::vector<TemplateTrackerProposal> proposals;
  std::vector<cv::Point2f> centers;
  std::vector<cv::Rect2f> boxes;
};

// Target 1 predicted at (100, 100), target 2 at (130, 100); target 1 observed at `observed`.
ClaimSetup claimSetup(cv::Point2f observed) {
  ClaimSetup s;
  s.centers = {{100, 100}, {130, 100}};
  s.boxes = {square(100, 100, 10), square(130, 100, 10)};
  s.results = {makeResult(1, square(observed.x, observed.y, 10)),
               makeResult(2, square(130, 100, 10))};
  s.proposals = {makeProposal(observed), makeProposal({130, 100})};
  s.slots = slotsFor(s.results);
  return s;
}

std::vector<Claim> claimsOf(const ClaimSetup& s) {
  return analyseClaims(MultiTargetParams{}, s.slots, s.results, s.proposals, s.centers, s.boxes);
}

TEST(AnalyseClaims, NearestOtherPrediction) {
  struct Case {
    const char* name;
    cv::Point2f otherCenter;
    cv::Point2f observed;
    int claimedBy;
    bool ambiguous;
    bool overlap;
  };
  const Case cases[] = {
      // 10 px from its own prediction, 2 px from target 2's: 10 > 2 + 3.
      {"10 / 2 px", {112, 100}, {110, 100}, 2, false, true},
      // 4 px from its own, 6 px from the other: |6 - 4| <= 3.
      {"4 / 6 px", {110, 100}, {104, 100}, 0, true, true},
      {"own prediction clearly nearer", {120, 100}, {102, 100}, 0, false, false},
      // The observation box does not reach the other prediction: nothing to compare with.
      {"other prediction out of reach", {140, 100}, {110, 100}, 0, false, false},
  };
  for (const Case& c : cases) {
    ClaimSetup s = claimSetup(c.observed);
    s.centers[1] = c.otherCenter;
    s.boxes[1] = square(c.otherCenter.x, c.otherCenter.y, 10);
    const std::vector<Claim> claims = claimsOf(s);
    EXPECT_EQ(claims[0].claimedBy, c.claimedBy) << c.name;
    EXPECT_EQ(claims[0].ambiguousClaim, c.ambiguous) << c.name;
    EXPECT_TRUE(claims[0].nearOwnPrediction) << c.name;
    EXPECT_EQ(claims[0].predictionOverlap, c.overlap) << c.name;
  }
}

TEST(AnalyseClaims, OwnRadius) {
  // Target 2 far away; target 1 predicted at (100, 100) with a box of `side`, observed at x.
  const auto nearOwn = [](float side, float x) {
    ClaimSetup s = claimSetup({x, 100});
    s.centers[1] = {400, 400};
    s.boxes[1] = square(400, 400, 10);
    s.results[1] = makeResult(2, square(400, 400, 10));
    s.boxes[0] = square(100, 100, side);
    return claimsOf(s)[0].nearOwnPrediction;
  };
  // 36 px (twice the interaction distance) is the own radius for small boxes.
  EXPECT_TRUE(nearOwn(10, 136));
  EXPECT_FALSE(nearOwn(10, 136.5f));
  // A 100 px predicted box widens it to 75 px.
  EXPECT_TRUE(nearOwn(100, 175));
  EXPECT_FALSE(nearOwn(100, 175.5f));
}

TEST(AnalyseClaims, FirstOfEqualDistancesStays) {
  ClaimSetup s;
  s.centers = {{100, 100}, {120, 100}, {120, 100}};
  s.boxes = {square(100, 100, 10), square(120, 100, 10), square(120, 100, 10)};
  s.results = {makeResult(1, square(119, 100, 10)), makeResult(2, square(120, 100, 10)),
               makeResult(3, square(120, 100, 10))};
  s.proposals = {makeProposal({119, 100}), makeProposal({120, 100}), makeProposal({120, 100})};
  s.slots = slotsFor(s.results);
  EXPECT_EQ(claimsOf(s)[0].claimedBy, 2);
}

TEST(AnalyseClaims, LostTargetsAndIneligibleOnes) {
  ClaimSetup s = claimSetup({110, 100});
  s.centers[1] = {112, 100};
  s.boxes[1] = square(112, 100, 10);
  // A target lost last frame and this frame claims nothing and is not claimed.
  s.slots[1].lastState = TrackState::lost;
  s.results[1].estimate.state = TrackState::lost;
  const std::vector<Claim> claims = claimsOf(s);
  EXPECT_EQ(claims[0].claimedBy, 0);
  EXPECT_FALSE(claims[0].predictionOverlap);
  const Claim zero;
  EXPECT_EQ(claims[1].claimedBy, zero.claimedBy);
  EXPECT_FALSE(claims[1].nearOwnPrediction);

  // Lost only this frame, it still counts as a claimant's prediction.
  s.slots[1].lastState = TrackState::confirmed;
  EXPECT_EQ(claimsOf(s)[0].claimedBy, 2);
}

TEST(AnalyseClaims, RefusesAnEligibleTargetWithoutProposal) {
  ClaimSetup s = claimSetup({110, 100});
  s.proposals[1] = TemplateTrackerProposal();
  try {
    claimsOf(s);
    FAIL() << "expected std::logic_error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "invalid template tracker proposal");
  }
  // The same hole in a target that takes no part is harmless.
  s.results[1].suppressed = true;
  EXPECT_NO_THROW(claimsOf(s));
}

}  // namespace
}  // namespace orvane
