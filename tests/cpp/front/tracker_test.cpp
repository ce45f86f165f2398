/*
 * Drives the single-target Tracker through lock, update and locked, from refusals and frame
 * numbering to time steps, views, moves and profile names. Refused calls are checked against a
 * twin that never received them. The time tests cannot know the exact measured dt, so they compare
 * speeds with those from chosen dts. All of them use one blob that moves steadily, so frames must
 * be passed in index order after a lock on the matching box.
 */
#include "orvane/tracker.hpp"

#include "front/front_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvane {
namespace {

using testing::blobBox;
using testing::describe;
using testing::kDt;

const cv::Point2f kStart(40.0f, 60.0f);

cv::Mat frameAt(int i) {
  return testing::movingBlobs(i, {kStart});
}

Tracker lockedTracker() {
  Tracker t("default");
  t.lock(frameAt(0), blobBox(kStart));
  return t;
}

// The exception type and message of a call, "none" when it returns.
std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime_error: ") + e.what();
  } catch (const cv::Exception&) {
    // Only the type is kept, so the expected strings do not depend on OpenCV's wording.
    return "cv::Exception";
  }
  return "none";
}

const cv::Mat kWide(120, 160, CV_16UC1, cv::Scalar(0));
// Both empty and 16-bit, to tell which of the two faults is reported first.
const cv::Mat kEmptyWide(0, 0, CV_16UC1);
const cv::Mat kEmptyGrey(0, 160, CV_8UC1);
const cv::Mat kTwoChannel(120, 160, CV_8UC2, cv::Scalar(0, 0));
const cv::Mat kEmptyBgr(0, 160, CV_8UC3);

// One row for both refusal tables. Lock rows leave dt at 0 and update rows leave the box empty,
// because the call under test does not take them.
struct Refusal {
  const char* what;
  cv::Mat frame;
  cv::Rect box;
  double dt;
  std::string failure;
};

TEST(FrontTracker, UpdateBeforeLockIsRefusedBeforeTheFrameIsLookedAt) {
  Tracker t;
  // One good frame and three that are bad in different ways must all give the same error, which
  // shows the lock check comes first.
  for (const cv::Mat& frame : {frameAt(1), kWide, kEmptyGrey, kTwoChannel}) {
    EXPECT_EQ(failureOf([&] { t.update(frame, kDt); }),
              "runtime_error: call lock() before update()");
  }
  EXPECT_FALSE(t.locked());
}

TEST(FrontTracker, RefusedLocksInTheirOrderChangeNothing) {
  // The order for lock is depth, conversion, box sides, box position. A box at (500, 500) with
  // height 0 has two faults and reports its sides. An empty grey frame has no message of its own
  // here: with no rows it cannot contain the box, so the box is reported as outside.
  const std::vector<Refusal> cases = {
      {"wrong depth before a box outside", kWide, cv::Rect(500, 500, 8, 8), 0,
       "invalid_argument: frame must be 8-bit"},
      {"empty wrong depth", kEmptyWide, blobBox(kStart), 0,
       "invalid_argument: frame must be 8-bit"},
      {"two channels", kTwoChannel, blobBox(kStart), 0, "cv::Exception"},
      {"empty colour frame fails in the conversion", kEmptyBgr, blobBox(kStart), 0,
       "cv::Exception"},
      {"empty grey frame", kEmptyGrey, blobBox(kStart), 0,
       "invalid_argument: target bbox is outside the frame"},
      {"box outside", frameAt(0), cv::Rect(500, 500, 8, 8), 0,
       "invalid_argument: target bbox is outside the frame"},
      {"no width", frameAt(0), cv::Rect(38, 53, -1, 14), 0,
       "invalid_argument: target bbox is outside the frame: width and height must be positive"},
      {"no height, outside too", frameAt(0), cv::Rect(500, 500, 8, 0), 0,
       "invalid_argument: target bbox is outside the frame: width and height must be positive"},
      {"two channels before a box without width", kTwoChannel, cv::Rect(10, 10, 0, 10), 0,
       "cv::Exception"},
  };
  for (const Refusal& c : cases) {
    Tracker fresh;
    EXPECT_EQ(failureOf([&] { fresh.lock(c.frame, c.box); }), c.failure) << c.what;
    // A failed first lock must not leave the tracker half set up and claiming to be locked.
    EXPECT_FALSE(fresh.locked()) << c.what;

    // A locked tracker refused a new lock follows its old target with its old numbering, exactly
    // as a tracker that never saw the refused call.
    Tracker twin = lockedTracker();
    Tracker refused = lockedTracker();
    twin.update(frameAt(1), kDt);
    refused.update(frameAt(1), kDt);
    EXPECT_EQ(failureOf([&] { refused.lock(c.frame, c.box); }), c.failure) << c.what;
    for (int i = 2; i < 5; ++i) {
      // The first difference ends the whole test, since later frames would only repeat it.
      ASSERT_EQ(describe(refused.update(frameAt(i), kDt)), describe(twin.update(frameAt(i), kDt)))
          << c.what;
    }
  }
}

TEST(FrontTracker, RefusedUpdatesInTheirOrderLeaveTheTrackAndNumbering) {
  const double inf = std::numeric_limits<double>::infinity();
  // Unlike lock, update reports an empty colour frame as empty, because that check runs before the
  // conversion. The dt is looked at last, so an infinite one is named only with a good frame.
  const std::vector<Refusal> cases = {
      {"wrong depth before empty", kEmptyWide, {}, kDt, "invalid_argument: frame must be 8-bit"},
      {"wrong depth", kWide, {}, kDt, "invalid_argument: frame must be 8-bit"},
      {"empty before a bad dt", kEmptyGrey, {}, inf, "invalid_argument: frame must not be empty"},
      {"empty colour frame", kEmptyBgr, {}, kDt, "invalid_argument: frame must not be empty"},
      {"two channels before a bad dt", kTwoChannel, {}, inf, "cv::Exception"},
      {"infinite dt", frameAt(2), {}, inf, "invalid_argument: dtSeconds must be finite"},
  };
  for (const Refusal& c : cases) {
    Tracker twin = lockedTracker();
    Tracker refused = lockedTracker();
    // Shows the pair agree before the refusal, so a later difference can only come from the
    // refused call.
    ASSERT_EQ(describe(refused.update(frameAt(1), kDt)), describe(twin.update(frameAt(1), kDt)));
    EXPECT_EQ(failureOf([&] { refused.update(c.frame, c.dt); }), c.failure) << c.what;
    for (int i = 2; i < 5; ++i) {
      const TrackResult r = refused.update(frameAt(i), kDt);
      // Frame 1 took number 0. The refused call takes none, so frame 2 gives 1, frame 3 gives 2
      // and frame 4 gives 3.
      EXPECT_EQ(r.frame, i - 1) << c.what;
      ASSERT_EQ(describe(r), describe(twin.update(frameAt(i), kDt))) << c.what;
    }
  }
}

TEST(FrontTracker, FramesAreNumberedFromEachLock) {
  Tracker t = lockedTracker();
  for (int i = 1; i <= 4; ++i) {
    const TrackResult r = t.update(frameAt(i), kDt);
    EXPECT_EQ(r.frame, i - 1);
    EXPECT_EQ(r.id, 1);
    EXPECT_FALSE(r.lost);
    // A reason is filled in for a tracked frame too, so callers must read lost and not test for an
    // empty reason.
    EXPECT_EQ(r.reason.empty(), false);
  }
  // Four frames at 3 pixels each put the blob 12 pixels right of its start. The new lock restarts
  // the numbering at 0.
  t.lock(frameAt(4), blobBox(kStart + cv::Point2f(12.0f, 0.0f)));
  EXPECT_EQ(t.update(frameAt(5), kDt).frame, 0);
  EXPECT_EQ(t.update(frameAt(6), kDt).frame, 1);
}

// The result of one update made `pause` seconds after the lock, with the given dt.
TrackResult afterPause(std::optional<double> dt, double pause) {
  Tracker t = lockedTracker();
  if (pause > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pause));
  // The blob's step from frame 0 to frame 1 is the same in every call, so results can differ only
  // through dt.
  return t.update(frameAt(1), dt);
}

TEST(FrontTracker, DtIsTakenAsGivenAndRaisedToItsFloor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Deterministic: a given dt, and the floor that a tiny or NaN dt is raised to.
  EXPECT_EQ(describe(afterPause(kDt, 0)), describe(afterPause(kDt, 0.02)));
  EXPECT_EQ(describe(afterPause(1e-9, 0)), describe(afterPause(1e-4, 0)));
  // The pause would show up in the speed if NaN were treated like a missing dt and measured; it
  // has to match the floor instead.
  EXPECT_EQ(describe(afterPause(nan, 0.02)), describe(afterPause(1e-4, 0)));
  // Guards the equalities above: if dt had no effect on the result, they would hold for any
  // handling of it.
  EXPECT_NE(describe(afterPause(kDt, 0)), describe(afterPause(1e-4, 0)));
}

// A moving target's first speed falls as dt grows, so the speed of a measured step brackets the
// measured dt between the reference dts.
TEST(FrontTracker, AbsentOrNonPositiveDtIsMeasuredWithTheClock) {
  constexpr double pause = 0.08;
  // The names refer to speed: longest comes from the shortest possible dt and slowest from the
  // longest. A sleep lasts at least the time asked for, so the measured dt should not fall below
  // pause, while the extra two seconds leave room for a busy machine.
  const float longest = afterPause(pause, 0).speed;
  const float slowest = afterPause(pause + 2.0, 0).speed;
  // The bracket needs a real width, or the checks below could pass or fail by rounding alone.
  ASSERT_GT(longest, slowest);
  for (const std::optional<double> dt :
       {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{-3.0}}) {
    const float measured = afterPause(dt, pause).speed;
    // The small factor absorbs rounding when the measured dt lands almost exactly on pause.
    EXPECT_LE(measured, longest * 1.001f);
    EXPECT_GE(measured, slowest);
  }
}

TEST(FrontTracker, MeasuredDtSpansBackToTheLastLockOrMeasuredUpdate) {
  constexpr double pause = 0.08;
  // The second step's speed with dt = pause and with a much longer dt bracket a measured one;
  // a dt measured from the wrong moment (microseconds) fails the speed gate and is lost.
  const auto secondStep = [](double dt) {
    Tracker t = lockedTracker();
    // The first step has a given dt, so every call reaches the second step in the same state and
    // only the second dt varies.
    t.update(frameAt(1), kDt);
    return t.update(frameAt(2), dt).speed;
  };
  const float longest = secondStep(pause);
  const float slowest = secondStep(pause + 2.0);
  {
    // A given dt leaves the clock alone.
    Tracker t = lockedTracker();
    // The sleep comes before the update with a given dt. If that update restarted the clock, the
    // measured one right after it would see almost no time instead of at least 0.08 seconds.
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    t.update(frameAt(1), kDt);
    const TrackResult r = t.update(frameAt(2));
    EXPECT_FALSE(r.lost) << r.reason;
    EXPECT_LE(r.speed, longest * 1.001f);
    EXPECT_GE(r.speed, slowest);
  }
  {
    // So does a refused update: its time goes to the next measured interval.
    const float reference = afterPause(pause, 0).speed;
    Tracker t = lockedTracker();
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    // No dt is passed, so this call would be timed by the clock if it succeeded. It fails in the
    // conversion and must not consume the 0.08 seconds already waited.
    EXPECT_EQ(failureOf([&] { t.update(kTwoChannel); }), "cv::Exception");
    const TrackResult r = t.update(frameAt(1));
    EXPECT_FALSE(r.lost) << r.reason;
    EXPECT_LE(r.speed, reference * 1.001f);
    EXPECT_GE(r.speed, afterPause(pause + 2.0, 0).speed);
  }
}

TEST(FrontTracker, ColourAndViewFramesAreTrackedLikeTheirContinuousCopies) {
  const cv::Mat wide = cv::Mat(120, 200, CV_8UC1, cv::Scalar(0));
  Tracker views;
  Tracker copies;
  for (int i = 0; i < 5; ++i) {
    cv::Mat bgr;
    cv::cvtColor(frameAt(i), bgr, cv::COLOR_GRAY2BGR);
    cv::Mat canvas(120, 200, CV_8UC3, cv::Scalar(0, 0, 0));
    bgr.copyTo(canvas(cv::Rect(20, 0, 160, 120)));
    const cv::Mat view = canvas(cv::Rect(20, 0, 160, 120));
    // Guards the setup: a continuous view would be no different from the copy it is compared with.
    ASSERT_FALSE(view.isContinuous());
    if (i == 0) {
      views.lock(view, blobBox(kStart));
      // The copy is also in colour, so both trackers take the same conversion and only the row
      // layout differs: 480 bytes of pixels per row, with rows 600 bytes apart in the view.
      copies.lock(bgr, blobBox(kStart));
      continue;
    }
    ASSERT_EQ(describe(views.update(view, kDt)), describe(copies.update(bgr, kDt)));
  }
}

TEST(FrontTracker, AMovedTrackerGoesOn) {
  Tracker twin = lockedTracker();
  Tracker moved = lockedTracker();
  twin.update(frameAt(1), kDt);
  moved.update(frameAt(1), kDt);
  // The move happens mid-track, so the target must carry over the motion and numbering gained on
  // frame 1. The source is not used again.
  Tracker target = std::move(moved);
  EXPECT_TRUE(target.locked());
  EXPECT_EQ(describe(target.update(frameAt(2), kDt)), describe(twin.update(frameAt(2), kDt)));
}

TEST(FrontTracker, UnknownProfileIsRefusedAsPassed) {
  // The message repeats the name with its capitals, although the lookup accepts DEFAULT for
  // default, as the next check shows.
  EXPECT_EQ(failureOf([] { Tracker t("No-Such"); }), "invalid_argument: unknown profile: No-Such");
  EXPECT_EQ(describe(lockedTracker().update(frameAt(1), kDt)), [] {
    Tracker t("DEFAULT");
    t.lock(frameAt(0), blobBox(kStart));
    return describe(t.update(frameAt(1), kDt));
  }());
}

}  // namespace
}  // namespace orvane
