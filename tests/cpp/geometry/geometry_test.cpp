/*
 * Checks the box helpers on plain numbers: placing a box around a centre, growing and clipping,
 * intersecting, overlap ratio and centre distance. The functions are called independently with no
 * shared state, and the cases concentrate on frame edges, empty boxes, rounding and values near
 * the integer limits.
 */
#include "geometry/geometry.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <climits>

namespace orvane {
namespace {

const cv::Size kVga(640, 480);

struct BoxFromCenterCase {
  cv::Point2f center;
  cv::Size size;
  cv::Rect expected;
};

TEST(BoxFromCenter, SlidesInsideTheFrameAndRoundsHalfAwayFromZero) {
  // The size is settled before the position. A width of 800 is cut to 640, which leaves x = 0 as
  // the only place it fits. A side raised to 1 puts the corner at 100 - 0.5 = 99.5, which rounds
  // to 100.
  const BoxFromCenterCase cases[] = {
      {{-50.0f, -50.0f}, {20, 10}, {0, 0, 20, 10}},        // slides in at the top-left
      {{635.0f, 475.0f}, {20, 10}, {620, 470, 20, 10}},    // slides in at the bottom-right
      {{100.0f, 100.0f}, {0, -3}, {100, 100, 1, 1}},       // non-positive sides become 1
      {{300.0f, 200.0f}, {800, 100}, {0, 150, 640, 100}},  // wider than the frame
      {{10.5f, 50.0f}, {2, 2}, {10, 49, 2, 2}},            // 9.5 rounds to 10
      {{10.0f, 50.0f}, {3, 3}, {9, 49, 3, 3}},             // lroundf(8.5) = 9
      {{1e30f, -1e30f}, {4, 4}, {636, 0, 4, 4}},           // far centres clamp, no overflow
  };
  for (const auto& c : cases) {
    EXPECT_EQ(boxFromCenter(c.center, c.size, kVga), c.expected)
        << "centre " << c.center << " size " << c.size.width << "x" << c.size.height;
  }
}

TEST(GrowAndClip, GrowsClipsAndEmpties) {
  // The margin is added on all four sides before clipping: the box spans -10 to 35 on each axis,
  // and cutting at 0 leaves 35.
  EXPECT_EQ(growAndClip(10, 10, 5, 5, 20, 640, 480), cv::Rect(0, 0, 35, 35));
  EXPECT_EQ(growAndClip(100, 100, 10, 10, 5, 640, 480), cv::Rect(95, 95, 20, 20));
  // A negative margin shrinks: 10 - 2 * 3 leaves 4. At -5 nothing is left, and the result is the
  // all-zero box.
  EXPECT_EQ(growAndClip(100, 100, 10, 10, -3, 640, 480), cv::Rect(103, 103, 4, 4));
  EXPECT_EQ(growAndClip(100, 100, 10, 10, -5, 640, 480), cv::Rect());  // shrunk to nothing
  EXPECT_EQ(growAndClip(-100, 10, 20, 20, 10, 640, 480), cv::Rect());  // wholly left
  EXPECT_EQ(growAndClip(630, 470, 50, 50, 0, 640, 480), cv::Rect(630, 470, 10, 10));
  // Sums near the 32-bit limits are taken in 64 bits: such a box is simply outside the frame.
  EXPECT_EQ(growAndClip(INT_MAX - 5, 10, INT_MAX, 20, 0, 640, 480), cv::Rect());
  // The margin brings the left edge back to -5, so this box covers the whole frame, unlike the one
  // above.
  EXPECT_EQ(growAndClip(INT_MAX - 5, 10, INT_MAX, 20, INT_MAX, 640, 480), cv::Rect(0, 0, 640, 480));
  EXPECT_EQ(growAndClip(0, 0, INT_MAX, INT_MAX, INT_MAX, 640, 480), cv::Rect(0, 0, 640, 480));
}

TEST(Intersection, OverlapTouchAndHugeBoxes) {
  const cv::Rect frame(0, 0, 640, 480);
  EXPECT_EQ(intersection(-10, -10, 30, 30, frame), cv::Rect(0, 0, 20, 20));
  EXPECT_EQ(intersection(10, 10, 10, 10, cv::Rect(20, 10, 5, 5)), cv::Rect());  // edges touch
  EXPECT_EQ(intersection(10, 10, 10, 10, cv::Rect(10, 20, 5, 5)), cv::Rect());
  EXPECT_EQ(intersection(INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX, frame), cv::Rect());
  // The right edge is INT_MIN + INT_MAX = -1, just left of the frame.
  EXPECT_EQ(intersection(INT_MIN, INT_MIN, INT_MAX, INT_MAX, frame), cv::Rect());
  EXPECT_EQ(intersection(-5, -5, INT_MAX, INT_MAX, frame), frame);
}

TEST(BoxIou, Extremes) {
  const cv::Rect2f a(10, 10, 20, 20);
  EXPECT_DOUBLE_EQ(boxIou(a, a), 1.0);
  EXPECT_DOUBLE_EQ(boxIou(a, cv::Rect2f(10, 10, 0, 20)), 0.0);
  EXPECT_DOUBLE_EQ(boxIou(a, cv::Rect2f(30, 10, 20, 20)), 0.0);  // touching
  // Two empty boxes have a union of zero, and the result is 0 rather than a division by zero, even
  // though the boxes are identical.
  EXPECT_DOUBLE_EQ(boxIou(cv::Rect2f(0, 0, 0, 0), cv::Rect2f(0, 0, 0, 0)), 0.0);
  // The overlap is 10 x 20 = 200 and the union 400 + 400 - 200 = 600.
  EXPECT_NEAR(boxIou(a, cv::Rect2f(20, 10, 20, 20)), 200.0 / 600.0, 1e-12);
  EXPECT_DOUBLE_EQ(boxIou(a, cv::Rect2f(10, 10, -5, 20)), 0.0);  // negative width
}

TEST(CenterDistance, UsesBoxCenters) {
  // The centres are (5, 5) and (8, 9), a 3-4-5 triangle. In the next check both centres are (5, 5)
  // although the corners differ.
  EXPECT_DOUBLE_EQ(centerDistance(cv::Rect2f(0, 0, 10, 10), cv::Rect2f(3, 4, 10, 10)), 5.0);
  EXPECT_DOUBLE_EQ(centerDistance(cv::Rect2f(0, 0, 10, 10), cv::Rect2f(2, 2, 6, 6)), 0.0);
}

}  // namespace
}  // namespace orvane
