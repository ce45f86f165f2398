#include "orvane/hud.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <limits>
#include <set>
#include <vector>

namespace orvane {
namespace {

TrackResult found(cv::Rect2f box) {
  TrackResult r;
  r.lost = false;
  r.state = TrackState::confirmed;
  r.box = box;
  r.center = {box.x + box.width / 2, box.y + box.height / 2};
  r.id = 3;
  r.speed = 123.0f;
  return r;
}

TrackResult lostAt(cv::Rect2f box) {
  TrackResult r = found(box);
  r.lost = true;
  r.state = TrackState::lost;
  return r;
}

// The rows (or columns) of `mask` holding any set pixel: first and last, -1 when none.
std::pair<int, int> span(const cv::Mat& mask, bool rows) {
  int first = -1;
  int last = -1;
  const int n = rows ? mask.rows : mask.cols;
  for (int i = 0; i < n; ++i) {
    if (cv::countNonZero(rows ? mask.row(i) : mask.col(i)) == 0) continue;
    if (first < 0) first = i;
    last = i;
  }
  return {first, last};
}

cv::Mat changed(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  if (diff.channels() > 1) cv::transform(diff, diff, cv::Matx13f(1, 1, 1));
  return diff > 0;
}

TEST(Hud, ARecordWithoutABoxIsAnExactCopy) {
  cv::Mat frame(40, 60, CV_8UC3, cv::Scalar(10, 20, 30));
  const cv::Mat out = annotate(frame, TrackResult{});
  EXPECT_NE(out.data, frame.data);
  EXPECT_EQ(cv::norm(out, frame, cv::NORM_INF), 0.0);
  EXPECT_TRUE(hudLabels(frame.size(), TrackResult{}).id.empty());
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

// Boxes far outside any frame, of every size, NaN included: each look clips and stays cheap
// (a dashed edge a billion pixels long is walked only where it meets the canvas).
TEST(Hud, DrawsInPlaceAndClipsAnyBox) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<cv::Rect2f> boxes = {
      {-1e30f, 1e30f, 1e30f, 5}, {-1e9f, 10, 2e9f, 12},   {10, -1e9f, 12, 2e9f},
      {-inf, -inf, inf, inf},    {nan, nan, nan, nan},    {45, 45, 1e9f, 1e9f},
      {-1e9f, -1e9f, 1e9f, 1e9f}, {10, 10, 12, 12}};
  for (const int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
    cv::Mat canvas(50, 50, type, cv::Scalar(1, 2, 3, 4));
    const cv::Mat before = canvas.clone();
    for (const cv::Rect2f& box : boxes) {
      drawHud(canvas, found(box));
      drawHud(canvas, lostAt(box));
      drawLockHud(canvas, box, 7);
    }
    EXPECT_GT(cv::norm(canvas, before, cv::NORM_INF), 0.0);
  }
  cv::Mat empty;
  drawHud(empty, found({1, 1, 5, 5}));
  EXPECT_TRUE(empty.empty());
}

// The id label's glyph height on a black frame, inside the label's own area (the dark edge
// is invisible there, and the crosshair runs left of it).
int idLabelHeight(cv::Size size, cv::Rect2f box) {
  const cv::Mat frame(size, CV_8UC1, cv::Scalar(0));
  const TrackResult r = found(box);
  const cv::Mat glyphs = annotate(frame, r)(hudLabels(size, r).id) > 60;
  const auto [top, bottom] = span(glyphs, true);
  return top < 0 ? 0 : bottom - top + 1;
}

TEST(Hud, TextGrowsWithTheFrame) {
  struct Case {
    cv::Size size;
    int atLeast;
    int atMost;
  };
  // "TGT-03" has no descender: the height is that of its capitals and their anti-aliased rim.
  const Case cases[] = {{{160, 120}, 7, 10},
                        {{320, 256}, 9, 12},
                        {{640, 512}, 12, 16},
                        {{1280, 720}, 15, 20},
                        {{1920, 1080}, 18, 25}};
  int previous = 0;
  for (const Case& c : cases) {
    const cv::Rect2f box(c.size.width / 3.0f, c.size.height / 2.0f, 20, 16);
    const int height = idLabelHeight(c.size, box);
    EXPECT_GE(height, c.atLeast) << c.size;
    EXPECT_LE(height, c.atMost) << c.size;
    EXPECT_GE(height, previous) << c.size;
    previous = height;
  }
}

// Over any background the glyphs keep a dark edge against which they stand out: on white as on
// black, over dark trees as over bright water.
TEST(Hud, TextReadsOverAnyBackground) {
  const cv::Scalar backgrounds[] = {{250, 250, 250}, {0, 0, 0}, {40, 70, 45}, {190, 170, 70},
                                    {212, 182, 6}};
  for (const cv::Scalar& background : backgrounds) {
    const cv::Mat frame(512, 640, CV_8UC3, background);
    const TrackResult r = found({300, 250, 20, 16});
    const cv::Mat out = annotate(frame, r);
    const HudLabels labels = hudLabels(frame.size(), r);
    for (const cv::Rect& area : {labels.id, labels.numbers}) {
      cv::Mat grey;
      cv::cvtColor(out(area), grey, cv::COLOR_BGR2GRAY);
      double darkest = 0;
      double brightest = 0;
      cv::minMaxLoc(grey, &darkest, &brightest);
      EXPECT_LE(darkest, 10) << background;
      EXPECT_GE(brightest, 100) << background;
      // Enough of each for whole strokes, not a stray pixel.
      EXPECT_GT(cv::countNonZero(grey <= 30), 40) << background;
      EXPECT_GT(cv::countNonZero(grey >= 90), 40) << background;
    }
  }
}

TEST(Hud, CrosshairTicksStayNearTheTarget) {
  const cv::Mat frame(512, 640, CV_8UC1, cv::Scalar(0));
  const cv::Rect2f box(300, 250, 20, 16);
  const cv::Mat drawn = annotate(frame, found(box)) > 0;
  const int cx = 310;
  const int cy = 258;
  // The centre row and column are drawn just outside the box, and nowhere far from it.
  const auto [left, right] = span(drawn.row(cy), false);
  EXPECT_GT(left, 300 - 30);
  EXPECT_LT(left, 300 - 5);
  const cv::Mat column = drawn.col(cx);
  const auto [top, bottom] = span(column, true);
  EXPECT_GT(top, 250 - 30);
  EXPECT_LT(top, 250 - 5);
  EXPECT_LT(bottom, 266 + 30);
  EXPECT_GT(bottom, 266 + 5);
  // The right tick: the row is drawn past the box, then the frame is untouched to its edge.
  const cv::Mat beyond = drawn.row(cy).colRange(320 + 3, 640);
  const auto [from, to] = span(beyond, false);
  EXPECT_GE(from, 0);
  EXPECT_LT(to, 30);
}

TEST(Hud, ALostTargetIsADashedBoxAtItsLastPlace) {
  const cv::Rect2f box(200, 200, 60, 40);
  const cv::Mat frame(512, 640, CV_8UC3, cv::Scalar(200, 120, 60));
  const cv::Mat out = annotate(frame, lostAt(box));
  const cv::Mat tracked = annotate(frame, found(box));
  // Along the top edge: drawn runs with gaps between them, the corners drawn.
  std::vector<int> runs;
  bool inRun = false;
  for (int x = 200; x <= 260; ++x) {
    const bool amber = out.at<cv::Vec3b>(200, x)[2] == 255;
    if (amber && !inRun) runs.push_back(x);
    inRun = amber;
  }
  EXPECT_GE(runs.size(), 4u);
  EXPECT_EQ(out.at<cv::Vec3b>(200, 200), cv::Vec3b(0, 170, 255));
  EXPECT_EQ(out.at<cv::Vec3b>(240, 260), cv::Vec3b(0, 170, 255));
  // No crosshair, centre dot or numbers: inside the box and round its centre lines, the frame.
  const cv::Mat inside = changed(out, frame)(cv::Rect(203, 203, 54, 34));
  EXPECT_EQ(cv::countNonZero(inside), 0);
  const HudLabels labels = hudLabels(frame.size(), lostAt(box));
  EXPECT_TRUE(labels.numbers.empty());
  EXPECT_GT(labels.id.width, hudLabels(frame.size(), found(box)).id.width);  // " LOST"
  EXPECT_GT(cv::countNonZero(changed(out, frame)(labels.id)), 40);
  EXPECT_EQ(cv::countNonZero(changed(out, frame).rowRange(250, 512)), 0);
  EXPECT_GT(cv::countNonZero(changed(tracked, frame).rowRange(250, 512)), 0);
  // On a grey frame amber, which has no blue, is a bright level of its own.
  const cv::Mat grey = annotate(cv::Mat(512, 640, CV_8UC1, cv::Scalar(90)), lostAt(box));
  EXPECT_EQ(grey.at<std::uint8_t>(200, 200), 235);
}

TEST(Hud, TheLockLooksLikeATrackedTargetWithItsOwnLabel) {
  const cv::Rect2f box(200, 200, 30, 24);
  const cv::Mat frame(512, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::Mat lock = frame.clone();
  drawLockHud(lock, box, 3);
  const cv::Mat tracked = annotate(frame, found(box));
  // Box, ticks, crosshair and dot are the same pixels; the labels differ.
  const cv::Rect near(170, 170, 90, 84);
  EXPECT_EQ(cv::norm(lock(cv::Rect(180, 190, 70, 44)), tracked(cv::Rect(180, 190, 70, 44)),
                     cv::NORM_INF),
            0.0);
  EXPECT_GT(cv::norm(lock, tracked, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::countNonZero(changed(lock, frame)(near)), 100);
}

// Near every edge and corner, with the box partly outside the frame too, both labels are whole
// inside the frame and clear of the box, and the id label sits above the numbers. Away from the
// right edge they are clear of the vertical crosshair ticks too.
TEST(Hud, LabelsStayWholeInsideTheFrame) {
  const cv::Size size(640, 512);
  const std::vector<cv::Rect2f> boxes = {
      {0, 0, 20, 16},    {620, 0, 20, 16},   {0, 496, 20, 16}, {620, 496, 20, 16},
      {630, 250, 20, 16}, {-10, 250, 20, 16}, {300, -8, 20, 16}, {300, 505, 20, 16},
      {300, 250, 20, 16}, {200, 3, 200, 500}, {560, 250, 20, 16}, {470, 10, 20, 16}};
  const cv::Rect frameRect({0, 0}, size);
  for (const cv::Rect2f& box : boxes) {
    const TrackResult r = found(box);
    const HudLabels labels = hudLabels(size, r);
    const cv::Rect target(cv::Point(static_cast<int>(box.x), static_cast<int>(box.y)),
                          cv::Point(static_cast<int>(box.x + box.width) + 1,
                                    static_cast<int>(box.y + box.height) + 1));
    const int cx = (target.x + target.br().x - 1) / 2;
    const cv::Rect crosshairColumn(cx - 2, 0, 5, size.height);
    for (const cv::Rect& area : {labels.id, labels.numbers}) {
      EXPECT_EQ(area & frameRect, area) << box << " " << area;
      if (box.x <= 300) {
        EXPECT_TRUE((area & crosshairColumn).empty()) << box << " " << area;
      }
      if (box.height < 100) {
        EXPECT_TRUE((area & target).empty()) << box << " " << area;
      }
    }
    EXPECT_LT(labels.id.y, labels.numbers.y) << box;
    // The drawing has glyphs where the layout says.
    const cv::Mat frame(size, CV_8UC3, cv::Scalar(90, 90, 90));
    const cv::Mat drawn = changed(annotate(frame, r), frame);
    EXPECT_GT(cv::countNonZero(drawn(labels.id)), 40) << box;
    EXPECT_GT(cv::countNonZero(drawn(labels.numbers)), 80) << box;
  }
}

TEST(Hud, FourChannelsGetTheColoursWithAZeroFourth) {
  const cv::Rect2f box(100, 100, 30, 24);
  const cv::Mat bgr(240, 320, CV_8UC3, cv::Scalar(120, 130, 140));
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  for (const TrackResult& r : {found(box), lostAt(box)}) {
    const cv::Mat out3 = annotate(bgr, r);
    const cv::Mat out4 = annotate(bgra, r);
    cv::Mat colour;
    cv::cvtColor(out4, colour, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(cv::norm(colour, out3, cv::NORM_INF), 0.0);
    std::vector<cv::Mat> planes;
    cv::split(out4, planes);
    // The fourth channel follows every drawn pixel's weight: 0 where drawn solid, 255 untouched.
    const cv::Mat touched = changed(out3, bgr);
    EXPECT_EQ(cv::countNonZero(planes[3] < 255), cv::countNonZero(touched));
    EXPECT_GT(cv::countNonZero(planes[3] == 0), 100);
  }
}

}  // namespace
}  // namespace orvane
