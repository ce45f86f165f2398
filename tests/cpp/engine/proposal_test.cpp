// The propose / commit / coast contract: who may commit what, what a refusal leaves behind, and
// the numbers of the geometry path.
#include "engine/engine_state.hpp"
#include "geometry/geometry.hpp"
#include "geometry/time_step.hpp"
#include "orvane/engine_config.hpp"
#include "support/sky_scene.hpp"
#include "support/track_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane {
namespace {

using testing::birdFrame;
using testing::BirdScene;
using testing::boxAround;
using testing::expectSameEstimate;
using testing::expectSameSnapshot;

// One frame at 30 frames per second, so a displacement of 3 px per step corresponds to a velocity
// of 90 px/s.
constexpr double kDt = 1.0 / 30.0;
const cv::Point2f kStart(120.0f, 110.0f);
const cv::Size kBox(16, 12);
const std::vector<cv::Rect2f> kNoRegions;

// Expects `call` to throw exactly `E` with `message`.
template <typename E, typename F>
void expectThrows(F&& call, const std::string& message) {
  // The handlers are tried in order, and the first also takes types derived from E.
  // std::invalid_argument derives from std::logic_error, so where E is std::logic_error it is the
  // message comparison that tells the two apart.
  try {
    call();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), message);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong exception: " << e.what() << ", expected: " << message;
  }
}

// A locked engine on a bird at kStart, and the frames of the bird moving on.
struct Locked {
  // Members are initialised in declaration order: makeLocked() reads `first`, and `first` is drawn
  // from `scene`. Moving `engine` above either of them would lock it on an image that is not
  // constructed yet.
  BirdScene scene;
  cv::Mat first = birdFrame(scene, kStart, 1);
  std::unique_ptr<EngineState> engine = makeLocked();

  std::unique_ptr<EngineState> makeLocked() const {
    auto e = std::make_unique<EngineState>(makeEngineConfig("default"));
    // The bird frame has a single channel, so the same image serves as the frame and as its grey
    // version.
    e->initialize(first, first, boxAround(kStart, kBox));
    return e;
  }
  cv::Mat frameAt(cv::Point2f c, std::uint64_t seed) const { return birdFrame(scene, c, seed); }
  // Fixes the inputs most tests don't vary: no regions, no size hint, one target. A test that
  // needs other values calls EngineState::propose directly.
  TemplateTrackerProposal propose(EngineState& e, const cv::Mat& f, double dt = kDt) const {
    return e.propose(f, f, kNoRegions, std::nullopt, dt, TargetCount::one);
  }
};

// What a refused call must leave exactly as it was.
struct StateBefore {
  TrackSnapshot track;
  std::uint64_t revision;
  cv::Mat previousGrey;

  // The clone is essential: copying a cv::Mat shares its pixels, so a plain copy would follow
  // later writes into the engine's buffer and the comparison would pass whatever happened.
  explicit StateBefore(const EngineState& e)
      : track(e.snapshot()), revision(e.revision), previousGrey(e.previousGrey.clone()) {}

  void expectUnchanged(const EngineState& e) const {
    expectSameSnapshot(e.snapshot(), track);
    EXPECT_EQ(e.revision, revision);
    // The infinity norm is the largest absolute pixel difference, so zero means that the two
    // images agree in all pixels.
    EXPECT_EQ(cv::norm(e.previousGrey, previousGrey, cv::NORM_INF), 0.0);
    // A refusal by exception must not leave the flag raised, because the next propose would then
    // be refused as nested.
    EXPECT_FALSE(e.proposalActive);
  }
};

TEST(ProposalContract, RefusesAnotherEnginesProposalAndLeavesTheEngineAlone) {
  Locked a;
  Locked b;
  const cv::Mat next = a.frameAt(kStart + cv::Point2f(3, 1), 2);
  const TemplateTrackerProposal fromA = a.propose(*a.engine, next);
  // Taken from b, the engine asked to commit; a only supplied the proposal, and its state is not
  // at issue here.
  const StateBefore before(*b.engine);
  expectThrows<std::invalid_argument>([&] { b.engine->commit(fromA, next, next); },
                                      "template tracker proposal belongs to another tracker");
  before.expectUnchanged(*b.engine);

  // Another engine's proposal is refused as foreign even when it is also stale.
  b.engine->coast(next, "coast-test", kDt);
  // Coasting a makes the proposal stale for its real owner too, and coasting b moves b's revision
  // on. The unchanged message then shows that ownership is checked before the revision.
  a.engine->coast(next, "coast-test", kDt);
  expectThrows<std::invalid_argument>([&] { b.engine->commit(fromA, next, next); },
                                      "template tracker proposal belongs to another tracker");

  // An empty pair of braces makes a proposal without contents. It has no owner or revision to
  // compare, so it gets a message of its own.
  expectThrows<std::invalid_argument>([&] { b.engine->commit({}, next, next); },
                                      "cannot commit an invalid template tracker proposal");
}

TEST(ProposalContract, StaleProposalsAreRefusedWithTheEngineUnchanged) {
  Locked s;
  EngineState& e = *s.engine;
  const cv::Mat f1 = s.frameAt(kStart + cv::Point2f(3, 1), 2);
  const cv::Mat f2 = s.frameAt(kStart + cv::Point2f(6, 2), 3);
  // Takes a new StateBefore on each call, since the engine moves on between the cases and a
  // refusal has to be compared with the state just before it.
  const auto stale = [&](const TemplateTrackerProposal& p, const cv::Mat& f) {
    const StateBefore before(e);
    expectThrows<std::logic_error>([&] { e.commit(p, f, f); },
                                   "template tracker proposal is stale");
    before.expectUnchanged(e);
  };

  // Committed twice.
  const TemplateTrackerProposal p1 = s.propose(e, f1);
  // A successful commit raises the engine's revision by one, while p1 keeps the number it was made
  // at. That difference is what makes the second commit stale.
  e.commit(p1, f1, f1);
  stale(p1, f1);

  // Two proposals at one revision: both are made, the first committed wins.
  const TemplateTrackerProposal first = s.propose(e, f2);
  const TemplateTrackerProposal second = s.propose(e, f2);
  EXPECT_EQ(first->revision, second->revision);
  e.commit(first, f2, f2);
  stale(second, f2);

  // Overtaken by a coast, and by a new lock.
  const TemplateTrackerProposal beforeCoast = s.propose(e, f2);
  e.coast(f2, "coast-test", kDt);
  stale(beforeCoast, f2);
  // The proposal has to be made again after the coast, otherwise it would be stale for that reason
  // and the new lock would prove nothing.
  const TemplateTrackerProposal beforeLock = s.propose(e, f2);
  e.initialize(f2, f2, boxAround(kStart, kBox));
  stale(beforeLock, f2);
}

TEST(ProposalContract, ProposeRefusesInOrderAndAFailedCallLeavesNoTrace) {
  Locked s;
  const cv::Mat f = s.frameAt(kStart + cv::Point2f(3, 1), 2);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  // Breaks three rules at once: not initialised, flag already raised, step not finite. The message
  // shows which check comes first; the next block removes the first fault and finds the second.
  EngineState fresh(makeEngineConfig("default"));
  fresh.proposalActive = true;
  expectThrows<std::logic_error>([&] { s.propose(fresh, f, nan); },
                                 "template tracker proposal requested before initialize");

  EngineState& e = *s.engine;
  // Raised by hand to stand for a propose that is still running. It has to be lowered again below,
  // because StateBefore expects it down and the later calls would be refused as nested.
  e.proposalActive = true;
  expectThrows<std::logic_error>([&] { s.propose(e, f, nan); },
                                 "nested template tracker proposal is not supported");
  e.proposalActive = false;

  const StateBefore before(e);
  // The regions, size hint and target count all differ from the engine's resting values, so a call
  // that stored them before checking the step would be caught by the context checks in the loop.
  const std::vector<cv::Rect2f> regions{{10.0f, 10.0f, 5.0f, 5.0f}};
  for (double dt : {nan, inf, -inf}) {
    expectThrows<std::invalid_argument>(
        [&] { e.propose(f, f, regions, cv::Size2f(16, 12), dt, TargetCount::several); },
        "dtSeconds must be finite");
    before.expectUnchanged(e);
    EXPECT_FALSE(e.context.sizeHint.has_value());
    EXPECT_FALSE(e.context.multiTarget);
    EXPECT_FALSE(e.pendingUpdate.active);
    EXPECT_TRUE(e.context.ownedRegions.empty());
  }

  // The engine that failed and one that never did now give the same frame the same outcome.
  Locked twin;
  const TemplateTrackerProposal after = s.propose(e, f);
  const TemplateTrackerProposal clean = twin.propose(*twin.engine, f);
  expectSameEstimate(after->estimate, clean->estimate);
  expectSameSnapshot(after->outcome, clean->outcome);
  EXPECT_EQ(after->reason, clean->reason);
  // Each proposal goes back to the engine that made it; swapping them would be refused as foreign
  // even though their contents match.
  expectSameEstimate(e.commit(after, f, f), twin.engine->commit(clean, f, f));
  expectSameSnapshot(e.snapshot(), twin.engine->snapshot());
}

TEST(ProposalContract, ProposeLeavesTheEngineAsItWasAndDescribesTheStep) {
  Locked s;
  EngineState& e = *s.engine;
  // One committed step gives the track a velocity, so prediction and observation differ.
  const cv::Mat f1 = s.frameAt(kStart + cv::Point2f(4, 2), 2);
  // The proposal is made while the arguments are evaluated, so it is complete before commit starts
  // and matches the current revision.
  e.commit(s.propose(e, f1), f1, f1);
  ASSERT_GT(e.track.velocity.x, 0.0f);

  const cv::Mat f2 = s.frameAt(kStart + cv::Point2f(8, 4), 3);
  const StateBefore before(e);
  // Far from the bird, which is near (128, 114) in this frame, so the region can be passed along
  // without covering the target.
  const std::vector<cv::Rect2f> regions{{250.0f, 20.0f, 10.0f, 10.0f}};
  const TemplateTrackerProposal p =
      e.propose(f2, f2, regions, cv::Size2f(16, 12), kDt, TargetCount::several);
  before.expectUnchanged(e);
  EXPECT_FALSE(e.context.sizeHint.has_value());
  EXPECT_FALSE(e.context.multiTarget);
  EXPECT_FALSE(e.pendingUpdate.active);
  EXPECT_EQ(e.context.ownedRegions, regions);  // kept until the next propose

  ASSERT_TRUE(p);
  EXPECT_EQ(p->owner, &e);
  EXPECT_EQ(p->revision, e.revision);
  EXPECT_EQ(p->estimate.state, TrackState::confirmed);
  ASSERT_TRUE(p->pendingUpdate.active);
  // The prediction starts from the committed centre and velocity, not from the outcome. The step
  // goes through clampedStepF, so the expected value must use the same function to match exactly.
  const cv::Point2f predicted = before.track.center + before.track.velocity * clampedStepF(kDt);
  EXPECT_EQ(p->predictedCenter, predicted);
  const cv::Rect predictedBox = boxFromCenter(predicted, before.track.box.size(), f2.size());
  EXPECT_EQ(p->predictedBox, cv::Rect2f(predictedBox));
  EXPECT_EQ(p->observationCenter, p->pendingUpdate.center);
  // Both described boxes take their size from the track box before the step and differ just in
  // their centre: predicted for one, measured for the other.
  const cv::Rect observed = boxFromCenter(p->observationCenter, before.track.box.size(), f2.size());
  EXPECT_EQ(p->observationBox, cv::Rect2f(observed));
  EXPECT_EQ(p->reason, p->outcome.reason);
  EXPECT_EQ(p->targetScore, p->outcome.targetScore);
  EXPECT_EQ(p->candidateScore, p->outcome.candidateScore);
  EXPECT_EQ(p->confidence, p->outcome.confidence);
  EXPECT_EQ(p->hasGeometry, p->pendingUpdate.hasGeometry);
  EXPECT_EQ(p->geometryBox, p->pendingUpdate.geometryBox);
  EXPECT_GT(p->anchorAppearance, 0.8);  // the body still looks like its first template

  // A frame reported lost carries no anchor appearance.
  e.commit(p, f2, f2);
  const cv::Mat empty = birdFrame(s.scene, std::nullopt, 4);
  std::optional<TemplateTrackerProposal> gone;
  // Proposing alone leaves the miss count where it was, so each proposal is committed to bring the
  // track closer to being reported lost. The loop ends at the first lost proposal, or after five
  // frames, in which case the assertion below fails.
  for (int i = 0; i < 5 && !gone; ++i) {
    const TemplateTrackerProposal q = s.propose(e, empty);
    if (q->estimate.state == TrackState::lost) gone = q;
    e.commit(q, empty, empty);
  }
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ((*gone)->anchorAppearance, 0.0);
  // Without an active update there is no measured centre, so the observation falls back to the
  // centre of the outcome. The condition is needed because a lost frame is not assumed here to
  // have an inactive update.
  if (!(*gone)->pendingUpdate.active) {
    EXPECT_EQ((*gone)->observationCenter, (*gone)->outcome.center);
  }
}

TEST(ProposalContract, PlainCommitTakesTheOutcomeExactly) {
  Locked s;
  EngineState& e = *s.engine;
  const cv::Mat f = s.frameAt(kStart + cv::Point2f(4, 2), 2);
  const std::uint64_t revision = e.revision;
  const TemplateTrackerProposal p = s.propose(e, f);
  // Called without options, commit adopts the outcome stored in the proposal as the new track, so
  // the result can be compared exactly with what was proposed.
  const TrackEstimate result = e.commit(p, f, f);
  expectSameEstimate(result, p->estimate);
  expectSameSnapshot(e.snapshot(), p->outcome);
  EXPECT_EQ(e.revision, revision + 1);
  EXPECT_EQ(cv::norm(e.previousGrey, f, cv::NORM_INF), 0.0);
  EXPECT_NE(e.previousGrey.data, f.data);  // a copy, not a view of the caller's frame
}

TEST(ProposalContract, CommitWithoutGeometryKeepsTheSizeAndMovesByTheDisplacement) {
  Locked s;
  EngineState& e = *s.engine;
  const cv::Mat f = s.frameAt(kStart + cv::Point2f(5, -3), 2);
  const TrackSnapshot before = e.snapshot();
  const TemplateTrackerProposal p = s.propose(e, f);
  ASSERT_TRUE(p->pendingUpdate.active);
  const cv::Point2f measured = p->pendingUpdate.center;
  // Guards against an empty test: if the measurement had hardly moved, keeping the old centre
  // would pass the checks below as well.
  ASSERT_GT(measured.x - before.center.x, 2.0f);

  const TrackEstimate result = e.commit(
      p, f, f,
      {.learn = true, .applyGeometry = false, .cellBox = std::nullopt, .unclipped = false});
  // The reported centre moves by the measured displacement and so keeps any offset it had from the
  // track centre. The comparison is exact, so the order of these float operations matters:
  // regrouping them could change the last bit.
  const cv::Point2f expected = measured - before.center + before.reportedCenter;
  EXPECT_EQ(e.track.reportedSize, before.reportedSize);
  EXPECT_EQ(e.track.reportedCenter, expected);
  EXPECT_EQ(e.track.center, measured);
  EXPECT_EQ(e.track.box, boxFromCenter(measured, before.box.size(), f.size()));
  EXPECT_EQ(e.track.velocity, p->pendingUpdate.velocity);
  EXPECT_EQ(result.center, expected);
  // The returned box has the reported size, whereas the track box checked above keeps its own
  // size. The two are separate values and may differ.
  EXPECT_EQ(result.box.width, before.reportedSize.width);
  EXPECT_EQ(result.box.height, before.reportedSize.height);
  EXPECT_EQ(result.hits, p->estimate.hits);
  EXPECT_EQ(e.track.reason, p->outcome.reason);
}

// A hand-made proposal on an engine placed by hand, so the geometry path's arithmetic is seen
// without any measurement in between.
struct Placed {
  cv::Mat grey = cv::Mat(240, 320, CV_8UC1, cv::Scalar(180));
  EngineState engine{EngineConfig{}};

  Placed() {
    // Sets directly what the geometry path reads, in place of a lock on an image. Track box,
    // centre and the reported values agree with each other: a 20 px square from (90, 90) has its
    // centre at (100, 100).
    engine.initialized = true;
    engine.revision = 7;
    engine.track.box = cv::Rect(90, 90, 20, 20);
    engine.track.center = {100.0f, 100.0f};
    engine.track.reportedCenter = {100.0f, 100.0f};
    engine.track.reportedSize = {20.0f, 20.0f};
    engine.track.reportedTopLeft = {90.0f, 90.0f};
    // Differs from the 3 that proposal() puts into the outcome, so a countdown of 3 after a commit
    // must have come from the outcome.
    engine.track.assistCountdown = 0;
  }

  TemplateTrackerProposal proposal(bool active, cv::Rect2f geometry) const {
    auto impl = std::make_shared<TemplateTrackerProposal::Impl>();
    // Owner and revision have to match the engine, or commit refuses the proposal. The owner is an
    // address, so a proposal is valid just for the engine inside this very Placed object.
    impl->owner = &engine;
    impl->revision = engine.revision;
    // The snapshot is taken now, so changes to the track must be made before proposal() is called.
    // Its centre stays at (100, 100) while the update below says (103, 98), which shows which of
    // the two a commit uses.
    impl->outcome = engine.snapshot();
    impl->outcome.assistCountdown = 3;
    impl->outcome.hits = 5;
    impl->outcome.reason = "contrast";
    impl->estimate.hits = 5;
    impl->pendingUpdate.active = active;
    impl->pendingUpdate.center = {103.0f, 98.0f};
    impl->pendingUpdate.velocity = {90.0f, -60.0f};
    // The three values agree: (103, 98) minus (100, 100) is (3, -2), and 30 such steps a second
    // give (90, -60).
    impl->pendingUpdate.lastStep = {3.0f, -2.0f};
    impl->pendingUpdate.hasGeometry = geometry.width > 0.0f;
    impl->pendingUpdate.geometryBox = geometry;
    return TemplateTrackerProposal(impl);
  }
};

TEST(CommitGeometry, ReportedSizeGrowsSmoothlyAndShrinksAtOnce) {
  struct Case {
    float cellSide;
    float expected;
  };
  // The reported side starts at 20. A 30 px cell gives 20 + 0.85 * 10 = 28.5, a 10 px cell is
  // taken over at once, and a difference of 0.4 px either way is ignored.
  const Case cases[] = {{30.0f, 28.5f}, {10.0f, 10.0f}, {20.4f, 20.0f}, {19.6f, 20.0f}};
  for (const Case& c : cases) {
    // Centred on the measured position, so the pull towards the cell centre is zero and the size
    // rule is seen alone.
    const cv::Rect2f cell(103.0f - 0.5f * c.cellSide, 98.0f - 0.5f * c.cellSide, c.cellSide,
                          c.cellSide);
    // The proposal has no geometry box, so whether the cell clipped anything must make no
    // difference.
    for (bool unclipped : {false, true}) {
      Placed t;
      const TrackEstimate r = t.engine.commit(
          t.proposal(true, {}), t.grey, t.grey,
          {.learn = false, .applyGeometry = true, .cellBox = cell, .unclipped = unclipped});
      EXPECT_EQ(t.engine.track.reportedSize.width, c.expected) << "cell " << c.cellSide;
      EXPECT_EQ(t.engine.track.reportedSize.height, c.expected) << "cell " << c.cellSide;
      EXPECT_EQ(r.box.width, c.expected);
      // The track box moves to the measured centre but keeps its size.
      EXPECT_EQ(t.engine.track.box, cv::Rect(93, 88, 20, 20));
      EXPECT_EQ(t.engine.track.center, cv::Point2f(103.0f, 98.0f));
      EXPECT_EQ(t.engine.track.reason, "contrast");
      EXPECT_EQ(t.engine.track.hits, 5);
      EXPECT_EQ(t.engine.revision, 8u);
    }
  }
}

TEST(CommitGeometry, ReportedCenterIsPulledTowardsTheCellCenter) {
  Placed s;
  // Track displacement (3, -2) puts the reported centre at (103, 98); the cell is centred 10 px
  // further right.
  const cv::Rect2f cell(103.0f, 88.0f, 20.0f, 20.0f);
  const TrackEstimate r =
      s.engine.commit(s.proposal(true, {}), s.grey, s.grey,
                      {.learn = false, .applyGeometry = true, .cellBox = cell, .unclipped = false});
  // The cell centre is (113, 98), 10 px to the right of the moved centre, so x becomes 103 + 8.5 =
  // 111.5. The centres agree in y, which stays at 98.
  EXPECT_FLOAT_EQ(s.engine.track.reportedCenter.x, 103.0f + 0.85f * 10.0f);
  EXPECT_FLOAT_EQ(s.engine.track.reportedCenter.y, 98.0f);
  EXPECT_EQ(r.center, s.engine.track.reportedCenter);
  // The velocity is that of the update; the extra 8.5 px of pull is a correction of the reported
  // position and must not count as motion.
  EXPECT_EQ(r.velocity, cv::Point2f(90.0f, -60.0f));
  EXPECT_FLOAT_EQ(r.speed, std::sqrt(90.0f * 90.0f + 60.0f * 60.0f));
  EXPECT_EQ(s.engine.track.reportedTopLeft,
            s.engine.track.reportedCenter - cv::Point2f(10.0f, 10.0f));
}

TEST(CommitGeometry, OutgrownGeometryArmsTheAssistOnTheNextApplication) {
  struct Case {
    const char* name;
    bool active;
    bool unclipped;
    bool withCell;
    cv::Size2f reported;
    float geometryWidth;  // height stays at the reported height
    int countdown;
  };
  // The limit is inclusive: 28 / 25 = 1.12 arms the assist and sets the countdown to 1, while
  // 27.75 / 25 = 1.11 leaves the outcome's 3. The remaining rows start from the arming width and
  // change one condition at a time, showing that an inactive update still arms it.
  const Case cases[] = {
      {"12% wider", true, true, true, {25.0f, 20.0f}, 28.0f, 1},
      {"11% wider", true, true, true, {25.0f, 20.0f}, 27.75f, 3},
      {"12% wider, inactive update", false, true, true, {25.0f, 20.0f}, 28.0f, 1},
      {"12% wider, clipped by the cell", true, false, true, {25.0f, 20.0f}, 28.0f, 3},
      {"12% wider, no cell", true, true, false, {25.0f, 20.0f}, 28.0f, 3},
      {"reported box under 2 px", true, true, true, {1.5f, 20.0f}, 28.0f, 3},
      {"no geometry", true, true, true, {25.0f, 20.0f}, 0.0f, 3},
  };
  for (const Case& c : cases) {
    Placed s;
    // Must come before s.proposal(), which copies the track into the outcome; set later, the
    // proposal would still carry the 20 px size.
    s.engine.track.reportedSize = c.reported;
    const cv::Rect2f geometry(90.0f, 90.0f, c.geometryWidth, c.reported.height);
    const std::optional<cv::Rect2f> cell =
        c.withCell ? std::optional<cv::Rect2f>(cv::Rect2f(90, 90, 25, 20)) : std::nullopt;
    s.engine.commit(
        s.proposal(c.active, geometry), s.grey, s.grey,
        {.learn = false, .applyGeometry = true, .cellBox = cell, .unclipped = c.unclipped});
    EXPECT_EQ(s.engine.track.assistCountdown, c.countdown) << c.name;
  }
}

TEST(Coast, RightAfterInitializeReportsLostWithTheCallersReason) {
  Locked s;
  EngineState& e = *s.engine;
  const std::uint64_t revision = e.revision;
  // Made before the coast so that the last check can show it being outdated, although it was valid
  // until then.
  const TemplateTrackerProposal outstanding = s.propose(e, s.first);
  const cv::Mat next = s.frameAt(kStart, 2);
  const TrackEstimate r = e.coast(next, "coast-owned-by-other", kDt);
  EXPECT_EQ(r.state, TrackState::lost);
  EXPECT_EQ(r.misses, 1);
  EXPECT_EQ(r.hits, 1);
  // Age is hits plus misses: the one hit of the lock and the one miss of this coast.
  EXPECT_EQ(r.age, 2);
  EXPECT_EQ(r.velocity, cv::Point2f(0.0f, 0.0f));
  EXPECT_EQ(r.speed, 0.0f);
  EXPECT_EQ(e.track.reason, "coast-owned-by-other");
  EXPECT_EQ(e.track.candidateScore, 0.0);
  EXPECT_EQ(e.track.confidence, 0.0);
  // The target score keeps its value from the lock, while the candidate score and confidence
  // describe the current frame and drop to zero.
  EXPECT_EQ(e.track.targetScore, 1.0);
  EXPECT_EQ(e.revision, revision + 1);
  EXPECT_EQ(cv::norm(e.previousGrey, next, cv::NORM_INF), 0.0);
  expectThrows<std::logic_error>([&] { e.commit(outstanding, s.first, s.first); },
                                 "template tracker proposal is stale");
}

TEST(Coast, CountersStopAtTheirLargestValue) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  Locked s;
  EngineState& e = *s.engine;
  // The first coast brings misses exactly to the maximum, and the second must hold it there. Age
  // overflows already in the first: 5 + 2147483647 does not fit in 32 bits, so the sum has to be
  // capped and not just the counter.
  e.track.misses = kMax - 1;
  e.track.hits = 5;
  for (int i = 0; i < 2; ++i) {
    const TrackEstimate r = e.coast(s.first, "coast-test", kDt);
    EXPECT_EQ(r.misses, kMax);
    EXPECT_EQ(r.age, kMax);
    EXPECT_EQ(r.hits, 5);
  }
}

TEST(Coast, KeepsItsOwnCopyOfAFrameView) {
  Locked s;
  // A view into a wider image: rows are not contiguous.
  cv::Mat wide(240, 400, CV_8UC1);
  cv::randu(wide, 0, 255);
  const cv::Mat view = wide(cv::Rect(40, 0, 320, 240));
  s.engine->coast(view, "coast-test", kDt);
  EXPECT_EQ(cv::norm(s.engine->previousGrey, view, cv::NORM_INF), 0.0);
  // Clearing the source after the comparison exposes shared pixels: if the engine had kept the
  // view, its previous frame would now be all zero.
  wide.setTo(0);
  EXPECT_NE(cv::countNonZero(s.engine->previousGrey), 0);
}

TEST(Coast, RefusesInOrderAndChangesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const cv::Mat empty;
  const cv::Mat good(240, 320, CV_8UC1, cv::Scalar(180));

  EngineState fresh(makeEngineConfig("default"));
  // All three arguments and states are bad here, and the missing lock is reported first. On the
  // locked engine below the empty frame comes next, and the step is reported once the frame is
  // good.
  expectThrows<std::logic_error>([&] { fresh.coast(empty, "x", nan); },
                                 "template tracker coast requested before initialize");

  Locked s;
  const StateBefore before(*s.engine);
  expectThrows<std::invalid_argument>([&] { s.engine->coast(empty, "x", nan); },
                                      "gray frame must not be empty");
  // A matrix with columns but no rows has a valid type and width, yet holds no pixels and counts
  // as empty.
  expectThrows<std::invalid_argument>([&] { s.engine->coast(cv::Mat(0, 320, CV_8UC1), "x", kDt); },
                                      "gray frame must not be empty");
  expectThrows<std::invalid_argument>([&] { s.engine->coast(good, "x", nan); },
                                      "dtSeconds must be finite");
  before.expectUnchanged(*s.engine);
}

// A colour frame converted by greyOf lands in the engine's own buffer, and commit and coast keep
// that buffer instead of copying it; the track is the same as with a grey frame made and copied
// by the caller.
TEST(FrameHandover, GreyOfBufferIsKeptWithoutACopyAndTracksAlike) {
  Locked handed;
  Locked copied;
  for (int i = 1; i <= 12; ++i) {
    const cv::Point2f c = kStart + cv::Point2f(2.0f * float(i), 0.5f * float(i));
    cv::Mat colour;
    cv::cvtColor(birdFrame(handed.scene, c, std::uint64_t(i) + 1), colour, cv::COLOR_GRAY2BGR);
    SCOPED_TRACE(i);

    const cv::Mat& grey = handed.engine->greyOf(colour);
    ASSERT_EQ(grey.data, handed.engine->nextGrey.data);
    // The addresses are noted before commit or coast, because those exchange the two buffers and
    // the same members then point elsewhere.
    const uchar* buffer = grey.data;
    const uchar* previous = handed.engine->previousGrey.data;
    TrackEstimate a;
    // Frames 4, 8 and 12 coast and the others commit, so both ways of taking over the buffer are
    // exercised, also directly after one another.
    if (i % 4 == 0) {
      a = handed.engine->coast(grey, "coast-test", kDt);
    } else {
      const auto p =
          handed.engine->propose(colour, grey, kNoRegions, std::nullopt, kDt, TargetCount::one);
      a = handed.engine->commit(p, colour, grey);
    }
    EXPECT_EQ(handed.engine->previousGrey.data, buffer);  // kept, not copied
    EXPECT_EQ(handed.engine->nextGrey.data, previous);    // the old frame is the next buffer

    // A new image in each round, allocated outside the engine, so the second engine has to copy
    // it.
    cv::Mat own;
    cv::cvtColor(colour, own, cv::COLOR_BGR2GRAY);
    TrackEstimate b;
    if (i % 4 == 0) {
      b = copied.engine->coast(own, "coast-test", kDt);
    } else {
      const auto p =
          copied.engine->propose(colour, own, kNoRegions, std::nullopt, kDt, TargetCount::one);
      b = copied.engine->commit(p, colour, own);
    }
    EXPECT_NE(copied.engine->previousGrey.data, own.data);  // a caller's frame is copied
    expectSameEstimate(a, b);
    expectSameSnapshot(handed.engine->snapshot(), copied.engine->snapshot());
    EXPECT_EQ(cv::norm(handed.engine->previousGrey, copied.engine->previousGrey, cv::NORM_INF),
              0.0);
  }
  // A grey frame is its own grey image.
  const cv::Mat grey = handed.frameAt(kStart, 99);
  // Equal data addresses mean that no conversion or copy took place for a single-channel input.
  EXPECT_EQ(handed.engine->greyOf(grey).data, grey.data);
}

}  // namespace
}  // namespace orvane
