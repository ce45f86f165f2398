// The running swing of a measured extent: a wing beat that stretches the box along one axis every
// other frame swings that axis alone; a steady or slowly growing box, or one odd frame, swings
// neither; a beat still counts a few frames after it was last seen and fades in a steady run;
// frames without a measurement neither reset nor feed the mean; a limit of 0 sees no swing.
#include "engine/extent_swing.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

struct Case {
  const char* what;
  std::vector<cv::Size2f> sizes;  // a zero size is a frame without a measured box
  double limit;
  bool x;
  bool y;
};

std::vector<cv::Size2f> repeat(const std::vector<cv::Size2f>& cycle, int times) {
  std::vector<cv::Size2f> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), cycle.begin(), cycle.end());
  return out;
}

TEST(ExtentSwing, SeesTheAxisAWingBeatStretches) {
  std::vector<cv::Size2f> growing;
  for (int i = 0; i < 40; ++i) growing.emplace_back(20.0f + i, 10.0f + 0.5f * i);
  const std::vector<Case> cases = {
      {"steady", repeat({{14, 9}}, 30), 0.2, false, false},
      {"growing by a frame's few percent", growing, 0.2, false, false},
      {"beat along the height", repeat({{14, 6}, {14, 10}}, 15), 0.2, false, true},
      {"beat along the width", repeat({{8, 12}, {14, 12}, {11, 12}}, 10), 0.2, true, false},
      {"beat with gaps between measurements", repeat({{14, 6}, {0, 0}, {14, 10}, {0, 0}}, 15), 0.2,
       false, true},
      {"check off", repeat({{14, 6}, {14, 10}}, 15), 0.0, false, false},
      {"a beat ten steady frames ago",
       [] {
         std::vector<cv::Size2f> s = repeat({{14, 6}, {14, 10}}, 15);
         s.insert(s.end(), 10, {14, 10});
         return s;
       }(),
       0.2, false, true},
      {"a beat sixty steady frames ago",
       [] {
         std::vector<cv::Size2f> s = repeat({{14, 6}, {14, 10}}, 15);
         s.insert(s.end(), 60, {14, 10});
         return s;
       }(),
       0.2, false, false},
      {"one odd frame in a steady run",
       [] {
         std::vector<cv::Size2f> s = repeat({{14, 9}}, 30);
         s[20] = {14, 14};
         return s;
       }(),
       0.2, false, false},
  };
  for (const Case& c : cases) {
    ExtentSwing s;
    for (const cv::Size2f& size : c.sizes) {
      const cv::Rect2f box({3.0f, 4.0f}, size);
      noteExtent(s, size.width > 0.0f ? &box : nullptr);
    }
    const SwingingAxes a = swingsBeyond(s, c.limit);
    EXPECT_EQ(a.x, c.x) << c.what;
    EXPECT_EQ(a.y, c.y) << c.what;
  }
}

TEST(ExtentSwing, AnEmptyBoxIsNoMeasurement) {
  ExtentSwing s;
  const cv::Rect2f a(0, 0, 10, 10);
  const cv::Rect2f flat(0, 0, 10, 0);
  noteExtent(s, &a);
  noteExtent(s, &flat);
  noteExtent(s, &a);
  EXPECT_EQ(s.mean, cv::Point2f(0.0f, 0.0f));
  EXPECT_EQ(s.last, cv::Size2f(10.0f, 10.0f));
}

}  // namespace
}  // namespace orvane
