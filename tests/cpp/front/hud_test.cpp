#include "orvane/hud.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvane {
namespace {

TrackResult found(cv::Rect2f box) {
  TrackResult r;
  r.lost = false;
  r.state = TrackState::confirmed;
  r.box = box;
  r.center = {box.x + box.width / 2, box.y + box.height / 2};
  r.id = 3;
  return r;
}

TEST(Hud, ALostResultIsAnExactCopy) {
  cv::Mat frame(40, 60, CV_8UC3, cv::Scalar(10, 20, 30));
  const cv::Mat out = annotate(frame, TrackResult{});
  EXPECT_NE(out.data, frame.data);
  EXPECT_EQ(cv::norm(out, frame, cv::NORM_INF), 0.0);
}

TEST(Hud, DrawsOnTheCopyInTheTwoGreyLevels) {
  const cv::Mat frame(80, 100, CV_8UC1, cv::Scalar(0));
  const cv::Mat out = annotate(frame, found({30, 30, 20, 16}));
  EXPECT_EQ(cv::countNonZero(frame), 0);
  std::set<int> levels;
  for (int y = 0; y < out.rows; ++y) {
    for (int x = 0; x < out.cols; ++x) levels.insert(out.at<std::uint8_t>(y, x));
  }
  // Anti-aliased strokes blend towards the two colours; the box outline and ticks are solid.
  EXPECT_TRUE(levels.count(160));
  EXPECT_TRUE(levels.count(212));
  EXPECT_EQ(*levels.rbegin(), 212);
  EXPECT_EQ(out.at<std::uint8_t>(30, 40), 160);  // top edge of the box, between the ticks
  EXPECT_EQ(out.at<std::uint8_t>(30, 31), 212);  // top-left corner tick
}

TEST(Hud, DrawsInPlaceAndClipsAnyBox) {
  cv::Mat canvas(50, 50, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  const cv::Mat before = canvas.clone();
  drawHud(canvas, found({-1e30f, 1e30f, 1e30f, 5}));
  drawHud(canvas, found({10, 10, 12, 12}));
  EXPECT_GT(cv::norm(canvas, before, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace orvane
