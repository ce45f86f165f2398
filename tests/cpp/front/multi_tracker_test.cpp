/*
 * Drives MultiTracker through lock, update and size on numbered frames of moving blobs. The
 * refusal tests run a tracker given bad input beside an untouched twin and require equal results
 * afterwards, so a failed call may leave no trace. The other tests cover numbering, the engine
 * setting for a lone target, and frames that are views into a larger image. A tracker must be
 * locked before it is updated, and frames are fed in index order because the blobs move between
 * them.
 */
#include "orvane/multi_tracker.hpp"

#include "front/front_scene.hpp"
#include "support/front_access.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane {
namespace {

using testing::blobBox;
using testing::describe;
using testing::kDt;

// Order matters: the box at index j becomes the target with id j + 1, and boxes(n) takes the first
// n entries.
const std::vector<cv::Point2f> kStarts = {{30.0f, 30.0f}, {30.0f, 90.0f}, {60.0f, 60.0f}};

cv::Mat frameAt(int i) {
  return testing::movingBlobs(i, kStarts);
}

std::vector<cv::Rect> boxes(std::size_t n) {
  std::vector<cv::Rect> out;
  // Boxes sit at the starting positions, so they match frame 0 only; n may not exceed the size of
  // kStarts.
  for (std::size_t j = 0; j < n; ++j) out.push_back(blobBox(kStarts[j]));
  return out;
}

MultiTracker lockedTracker(std::size_t n) {
  MultiTracker t("default");
  t.lock(frameAt(0), boxes(n));
  return t;
}

// Turns the outcome of a call into text that a table can hold. OpenCV errors are reduced to their
// type, so the cases do not depend on the library's wording; an exception of another type passes
// through and fails the test.
std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime_error: ") + e.what();
  } catch (const cv::Exception&) {
    return "cv::Exception";
  }
  return "none";
}

const cv::Mat kWide(120, 160, CV_16UC1, cv::Scalar(0));
// Has no rows but keeps an 8-bit type, so it passes the depth check and reaches the later ones.
const cv::Mat kEmptyGrey(0, 160, CV_8UC1);
const cv::Mat kEmptyBgr(0, 160, CV_8UC3);
const cv::Mat kTwoChannel(120, 160, CV_8UC2, cv::Scalar(0, 0));
const cv::Rect kOutside(500, 500, 8, 8);
const cv::Rect kFlat(10, 10, 0, 5);

TEST(FrontMultiTracker, RefusedLocksInTheirOrderAreAllOrNothing) {
  struct Case {
    const char* what;
    cv::Mat frame;
    std::vector<cv::Rect> boxes;
    std::string failure;
  };
  // Several cases carry two faults, and the expected text shows which check comes first. A 16-bit
  // frame with a flat box reports the depth; an empty grey frame with a flat box reports the box.
  // An empty colour frame with a good box gets as far as the conversion.
  const std::vector<Case> cases = {
      {"wrong depth first", kWide, {kFlat}, "invalid_argument: frame must be 8-bit"},
      {"flat box before an empty frame",
       kEmptyGrey,
       {kFlat},
       "invalid_argument: bbox width and height must be positive"},
      {"flat box after good ones",
       frameAt(0),
       {blobBox(kStarts[0]), kFlat},
       "invalid_argument: bbox width and height must be positive"},
      {"empty colour frame fails in the conversion",
       kEmptyBgr,
       {blobBox(kStarts[0])},
       "cv::Exception"},
      {"empty frame before no boxes", kEmptyGrey, {}, "invalid_argument: frame must not be empty"},
      {"no boxes",
       frameAt(0),
       {},
       "invalid_argument: MultiTracker requires at least one target bbox"},
      {"last box outside",
       frameAt(0),
       {blobBox(kStarts[0]), blobBox(kStarts[1]), kOutside},
       "invalid_argument: target bbox is outside the frame"},
  };
  for (const Case& c : cases) {
    MultiTracker fresh;
    EXPECT_EQ(failureOf([&] { fresh.lock(c.frame, c.boxes); }), c.failure) << c.what;
    // A refused first lock leaves no targets behind, even when the boxes before the bad one were
    // good, and update still asks for a lock.
    EXPECT_EQ(fresh.size(), 0u) << c.what;
    EXPECT_EQ(failureOf([&] { fresh.update(frameAt(1), kDt); }),
              "runtime_error: call lock() before update()")
        << c.what;

    // A locked tracker keeps its targets, numbering and state, exactly like an untouched twin.
    MultiTracker twin = lockedTracker(2);
    MultiTracker refused = lockedTracker(2);
    // Both take one frame before the refusal, so there is motion and numbering that a partial lock
    // could disturb.
    twin.update(frameAt(1), kDt);
    refused.update(frameAt(1), kDt);
    EXPECT_EQ(failureOf([&] { refused.lock(c.frame, c.boxes); }), c.failure) << c.what;
    EXPECT_EQ(refused.size(), 2u) << c.what;
    for (int i = 2; i < 5; ++i) {
      ASSERT_EQ(describe(refused.update(frameAt(i), kDt)), describe(twin.update(frameAt(i), kDt)))
          << c.what;
    }
  }
}

TEST(FrontMultiTracker, RefusedUpdatesInTheirOrderLeaveTheTargetsAndNumbering) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    cv::Mat frame;
    double dt;
    std::string failure;
  };
  // Here emptiness is checked before the conversion, and dt last: the infinite dt is reported only
  // once the frame itself is acceptable.
  const std::vector<Case> cases = {
      {"wrong depth", kWide, kDt, "invalid_argument: frame must be 8-bit"},
      {"empty before a bad dt", kEmptyGrey, inf, "invalid_argument: frame must not be empty"},
      {"two channels before a bad dt", kTwoChannel, inf, "cv::Exception"},
      {"infinite dt", frameAt(2), inf, "invalid_argument: dtSeconds must be finite"},
  };
  // The frame is bad too, yet the missing lock is what gets reported.
  EXPECT_EQ(failureOf([] { MultiTracker().update(kWide, kDt); }),
            "runtime_error: call lock() before update()");
  for (const Case& c : cases) {
    MultiTracker twin = lockedTracker(2);
    MultiTracker refused = lockedTracker(2);
    twin.update(frameAt(1), kDt);
    refused.update(frameAt(1), kDt);
    EXPECT_EQ(failureOf([&] { refused.update(c.frame, c.dt); }), c.failure) << c.what;
    for (int i = 2; i < 5; ++i) {
      const std::vector<TrackResult> rs = refused.update(frameAt(i), kDt);
      ASSERT_EQ(rs.size(), 2u);
      // Frame 1 was result 0 and the refused call uses up no number, so frame 2 gives 1.
      EXPECT_EQ(rs[0].frame, i - 1) << c.what;
      ASSERT_EQ(describe(rs), describe(twin.update(frameAt(i), kDt))) << c.what;
    }
  }
}

TEST(FrontMultiTracker, IdsFollowTheBoxesAndFramesCountFromEachLock) {
  MultiTracker t = lockedTracker(3);
  EXPECT_EQ(t.size(), 3u);
  for (int i = 1; i <= 3; ++i) {
    const std::vector<TrackResult> rs = t.update(frameAt(i), kDt);
    ASSERT_EQ(rs.size(), 3u);
    for (std::size_t j = 0; j < rs.size(); ++j) {
      EXPECT_EQ(rs[j].id, static_cast<int>(j + 1));
      EXPECT_EQ(rs[j].frame, i - 1);
      EXPECT_FALSE(rs[j].lost) << rs[j].reason;
    }
  }
  // The blobs move 3 pixels to the right per frame, so at frame 3 the boxes must be shifted by 9.
  // The two are passed in swapped order to show that ids follow the new list and not the earlier
  // targets.
  t.lock(frameAt(3),
         {blobBox(kStarts[1] + cv::Point2f(9, 0)), blobBox(kStarts[0] + cv::Point2f(9, 0))});
  EXPECT_EQ(t.size(), 2u);
  const std::vector<TrackResult> rs = t.update(frameAt(4), kDt);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].id, 1);
  EXPECT_EQ(rs[1].id, 2);
  EXPECT_EQ(rs[0].frame, 0);
  // Id 1 is now the lower target, the first box of the new lock.
  EXPECT_GT(rs[0].center.y, rs[1].center.y);
}

TEST(FrontMultiTracker, OneTargetDoesNotReportGeometry) {
  // Without this the next check would prove nothing, since the setting might be off in the profile
  // itself.
  ASSERT_TRUE(makeEngineConfig("default").reportGeometry);
  EXPECT_FALSE(FrontAccess::coordinator(lockedTracker(1)).slots[0].engine->config().reportGeometry);
  // Kept in a named variable because the loop below holds a reference into it; a temporary could
  // be gone before the first pass.
  const MultiTracker two = lockedTracker(2);
  for (const TargetSlot& s : FrontAccess::coordinator(two).slots)
    EXPECT_TRUE(s.engine->config().reportGeometry);
}

TEST(FrontMultiTracker, ViewsAreTrackedLikeTheirContinuousCopies) {
  MultiTracker views;
  MultiTracker copies;
  for (int i = 0; i < 4; ++i) {
    cv::Mat canvas(120, 200, CV_8UC1, cv::Scalar(0));
    // The view's rows are 160 pixels wide but lie 200 bytes apart, so code that assumed packed
    // rows would read the black margin and give different results.
    frameAt(i).copyTo(canvas(cv::Rect(30, 0, 160, 120)));
    const cv::Mat view = canvas(cv::Rect(30, 0, 160, 120));
    if (i == 0) {
      views.lock(view, boxes(3));
      copies.lock(frameAt(0), boxes(3));
      continue;
    }
    ASSERT_EQ(describe(views.update(view, kDt)), describe(copies.update(frameAt(i), kDt)));
  }
}

}  // namespace
}  // namespace orvane
