/*
 * Checks how a lock turns the caller's boxes into target slots: the values a slot starts with, how
 * repeated boxes are marked, and which settings reach the engines. It also checks that a refused
 * lock throws and leaves the earlier slots in place. Each lock test sets the state's config first,
 * then calls lockTargets on a synthetic sky frame, and the last one goes on to updateAll to show
 * that the kept targets still work.
 */
#include "multi/multi_target.hpp"

#include "support/sky_scene.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane {
namespace {

using testing::skyScene;

// Runs the call and compares the exception text exactly. Only E and types derived from it are
// caught; anything else escapes and fails the whole test. A missing exception is recorded without
// stopping, so the caller's loop goes on.
template <typename E>
void expectRefused(const std::function<void()>& call, const char* message) {
  try {
    call();
    ADD_FAILURE() << "expected: " << message;
  } catch (const E& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

TEST(CheckLockBoxes, RefusesEmptySides) {
  // The bad box comes second, after a good one, so checking only the first would not be enough.
  for (const cv::Rect& bad : {cv::Rect(10, 10, 0, 5), cv::Rect(10, 10, 5, -1)}) {
    expectRefused<std::invalid_argument>([&] { checkLockBoxes({cv::Rect(0, 0, 4, 4), bad}); },
                                         "bbox width and height must be positive");
  }
  // An empty list and a box at negative coordinates both pass here, since only the sides are
  // judged. lockTargets is what refuses them, as the last test shows for an empty list and a box
  // outside the frame.
  EXPECT_NO_THROW(checkLockBoxes({}));
  EXPECT_NO_THROW(checkLockBoxes({cv::Rect(-50, -50, 1, 1)}));
}

TEST(LockTargets, SlotsStartFromTheCallersBoxes) {
  MultiTargetState t;
  t.config = makeEngineConfig("default");
  const cv::Mat frame = skyScene({200, 120}, {{{50, 60}, {12, 8}, 60}, {{150, 60}, {8, 8}, 60}}, 0);
  lockTargets(t, frame, frame, {cv::Rect(40, 50, 21, 20), cv::Rect(140, 52, 20, 16)});
  ASSERT_EQ(t.slots.size(), 2u);
  const TargetSlot& s = t.slots[0];
  // Ids count from 1 in box order, which leaves 0 free to mean "no duplicate" in duplicateOf.
  EXPECT_EQ(s.id, 1);
  EXPECT_EQ(t.slots[1].id, 2);
  EXPECT_TRUE(s.engine && s.engine->initialized());
  EXPECT_TRUE(s.hasEstimate);
  EXPECT_EQ(s.estimate.targetId, 1);
  EXPECT_EQ(s.estimate.state, TrackState::tentative);
  EXPECT_EQ(s.estimate.box, cv::Rect2f(40, 50, 21, 20));
  // 40 + 21 / 2 = 50.5: the odd width shows that the half pixel is kept.
  EXPECT_EQ(s.estimate.center, cv::Point2f(50.5f, 60));
  EXPECT_EQ(s.estimate.velocity, cv::Point2f(0, 0));
  EXPECT_EQ(s.estimate.age, 1);
  EXPECT_EQ(s.estimate.hits, 1);
  EXPECT_EQ(s.estimate.misses, 0);
  EXPECT_EQ(s.initialSize, cv::Size(21, 20));
  EXPECT_EQ(s.observedCenter, cv::Point2f(50.5f, 60));
  EXPECT_EQ(s.motionCenter, cv::Point2f(50.5f, 60));
  EXPECT_EQ(s.motionSize, cv::Size2f(21, 20));
  EXPECT_EQ(s.lastState, TrackState::tentative);
  EXPECT_EQ(s.interactionHold, 0);
}

// A box given again is a duplicate of its first appearance; a box that differs by a pixel is not.
TEST(LockTargets, RepeatedBoxesAreDuplicatesOfTheFirst) {
  MultiTargetState t;
  t.config = makeEngineConfig("default");
  const cv::Mat frame = skyScene({200, 120}, {{{50, 60}, {12, 8}, 60}, {{150, 60}, {8, 8}, 60}}, 0);
  const cv::Rect a(40, 50, 21, 20);
  const cv::Rect b(140, 52, 20, 16);
  // The last box repeats slots 1 and 3 and must name 1, the first appearance, not the nearest one.
  lockTargets(t, frame, frame, {a, b, a, cv::Rect(41, 50, 21, 20), b, a});
  std::vector<std::int32_t> duplicateOf;
  for (const TargetSlot& s : t.slots) duplicateOf.push_back(s.duplicateOf);
  EXPECT_EQ(duplicateOf, (std::vector<std::int32_t>{0, 0, 1, 0, 2, 1}));
}

TEST(LockTargets, OneTargetReportsNoGeometry) {
  const cv::Mat frame = skyScene({200, 120}, {{{50, 60}, {12, 8}, 60}}, 0);
  const cv::Rect box(42, 54, 16, 12);
  struct Case {
    std::vector<cv::Rect> boxes;
    bool reportGeometry;
  };
  const Case cases[] = {{{box}, false}, {{box, cv::Rect(150, 50, 16, 12)}, true}};
  for (const Case& c : cases) {
    MultiTargetState t;
    t.config = makeEngineConfig("default");
    // Without this the single-box case could pass merely because the flag was already off.
    ASSERT_TRUE(t.config.reportGeometry);
    lockTargets(t, frame, frame, c.boxes);
    for (const TargetSlot& s : t.slots) {
      EXPECT_EQ(s.engine->config().reportGeometry, c.reportGeometry) << c.boxes.size();
    }
    EXPECT_TRUE(t.config.reportGeometry) << "the tracker's own record stays as it was";
  }
}

TEST(LockTargets, RefusedLockKeepsThePreviousTargets) {
  const cv::Mat frame = skyScene({200, 120}, {{{50, 60}, {12, 8}, 60}}, 0);
  MultiTargetState t;
  t.config = makeEngineConfig("default");
  lockTargets(t, frame, frame, {cv::Rect(42, 54, 16, 12), cv::Rect(120, 54, 16, 12)});
  // Kept only to compare addresses: a lock that rebuilt the engines before failing would show up
  // as different pointers.
  const TemplateTracker* first = t.slots[0].engine.get();
  const TemplateTracker* second = t.slots[1].engine.get();

  const cv::Mat empty;
  struct Case {
    const char* name;
    const cv::Mat& frame;
    std::vector<cv::Rect> boxes;
    const char* message;
  };
  // The first case also has no boxes, so its message shows that the frame is checked before the
  // box count. In the last, two valid boxes precede the bad one, so a lock that replaced slots one
  // by one would be caught.
  const Case cases[] = {
      {"empty frame", empty, {}, "frame must not be empty"},
      {"no boxes", frame, {}, "MultiTracker requires at least one target bbox"},
      {"third box outside",
       frame,
       {cv::Rect(10, 10, 8, 8), cv::Rect(20, 20, 8, 8), cv::Rect(500, 500, 8, 8)},
       "target bbox is outside the frame"},
  };
  for (const Case& c : cases) {
    expectRefused<std::invalid_argument>([&] { lockTargets(t, c.frame, c.frame, c.boxes); },
                                         c.message);
    // Stops the test on a wrong count, because the lines below index both slots.
    ASSERT_EQ(t.slots.size(), 2u) << c.name;
    EXPECT_EQ(t.slots[0].engine.get(), first) << c.name;
    EXPECT_EQ(t.slots[1].engine.get(), second) << c.name;
    EXPECT_EQ(t.slots[1].id, 2) << c.name;
  }
  // The kept targets go on tracking.
  const std::vector<TargetResult> r = updateAll(t, frame, frame, 1.0 / 30.0);
  EXPECT_EQ(r.size(), 2u);
  // One update is enough to move the first target from tentative to confirmed.
  EXPECT_EQ(r[0].estimate.state, TrackState::confirmed);
}

}  // namespace
}  // namespace orvane
