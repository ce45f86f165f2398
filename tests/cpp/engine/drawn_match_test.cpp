// The reported box moves part of the way to where the patch of the drawn box matches: a textured
// object shifted between the lock and the frame pulls the estimate by that share of the shift, at
// every patch scale; nothing moves for a lost estimate, a frame that does not show the object, a
// window that leaves the frame, or a profile that leaves the match off, nor along an axis where the
// measured box swings from frame to frame.
#include "engine/drawn_match.hpp"
#include "engine/engine_state.hpp"
#include "orvane/engine_config.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace orvane {
namespace {

constexpr float kShare = 0.7f;

// A smooth sky with an asymmetric textured object of `size` centred on `center` (sub-pixel).
cv::Mat objectFrame(cv::Size frame, cv::Point2f center, cv::Size size) {
  cv::Mat object(size * 2, CV_32F, cv::Scalar(0));
  cv::RNG rng(3);
  for (int i = 0; i < 12; ++i) {
    const cv::Point p(rng.uniform(size.width / 2, size.width * 3 / 2),
                      rng.uniform(size.height / 2, size.height * 3 / 2));
    const int r = std::max(1, std::min(size.width, size.height) / rng.uniform(5, 9));
    cv::circle(object, p, r, cv::Scalar(rng.uniform(40, 110)), -1);
  }
  cv::GaussianBlur(object, object, cv::Size(0, 0), std::max(0.6, size.width / 40.0));
  cv::Mat f(frame, CV_32F, cv::Scalar(150));
  // Placed with a sub-pixel shift.
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, center.x - size.width,  // object centre
                         0, 1, center.y - size.height);
  cv::Mat placed;
  cv::warpAffine(object, placed, shift, frame, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  f -= placed;
  cv::Mat grey;
  f.convertTo(grey, CV_8U);
  return grey;
}

cv::Rect boxAt(cv::Point2f c, cv::Size s) {
  return {static_cast<int>(std::lround(c.x - 0.5f * s.width)),
          static_cast<int>(std::lround(c.y - 0.5f * s.height)), s.width, s.height};
}

TrackEstimate estimateAt(cv::Point2f c, cv::Size s, TrackState state = TrackState::confirmed) {
  TrackEstimate e;
  e.state = state;
  e.center = c;
  e.box = cv::Rect2f(c.x - 0.5f * s.width, c.y - 0.5f * s.height, static_cast<float>(s.width),
                     static_cast<float>(s.height));
  return e;
}

EngineConfig matching() {
  EngineConfig c;
  c.reportedMatchShare = kShare;
  return c;
}

TEST(DrawnMatch, TheSkyGroupAloneMatches) {
  EXPECT_FLOAT_EQ(static_cast<float>(makeEngineConfig("sky").reportedMatchShare), kShare);
  EXPECT_GT(makeEngineConfig("sky").reportedMatchMaxSwing, 0.0);
  for (const ProfileGroup& g : profileGroups()) {
    if (g.name != "sky") {
      EXPECT_EQ(makeEngineConfig(g.name).reportedMatchShare, 0.0) << g.name;
      EXPECT_EQ(makeEngineConfig(g.name).reportedMatchMaxSwing, 0.0) << g.name;
    }
  }
}

TEST(DrawnMatch, MovesTheEstimateByItsShareOfTheObjectsShift) {
  struct Case {
    cv::Size object;  // drawn box and object, px
    cv::Point2f shift;
  };
  const cv::Size frame(320, 240);
  const cv::Point2f at(160.0f, 120.0f);
  for (const Case c : {Case{{12, 10}, {2.0f, -1.0f}}, Case{{12, 10}, {-1.5f, 0.5f}},
                       Case{{24, 20}, {0.0f, 0.0f}}, Case{{40, 30}, {4.0f, 3.0f}},
                       Case{{40, 30}, {-5.0f, 2.5f}}, Case{{90, 60}, {8.0f, -6.0f}}}) {
    EngineState e(matching());
    lockDrawnPatch(e, objectFrame(frame, at, c.object), boxAt(at, c.object));
    ASSERT_FALSE(e.drawnPatch.anchor.empty()) << c.object;
    EXPECT_LE(std::max(e.drawnPatch.anchor.cols, e.drawnPatch.anchor.rows), 32) << c.object;
    const cv::Mat moved = objectFrame(frame, at + c.shift, c.object);
    TrackEstimate est = estimateAt(at, c.object);
    matchDrawnPatch(e, moved, est);
    // Within a patch pixel's fraction at the patch's scale.
    const float tol = 0.3f * static_cast<float>(e.drawnPatch.factor);
    EXPECT_NEAR(est.center.x, at.x + kShare * c.shift.x, tol) << c.object << c.shift;
    EXPECT_NEAR(est.center.y, at.y + kShare * c.shift.y, tol) << c.object << c.shift;
    // The box moves with its centre and keeps its size.
    EXPECT_FLOAT_EQ(est.box.x + 0.5f * est.box.width, est.center.x);
    EXPECT_FLOAT_EQ(est.box.y + 0.5f * est.box.height, est.center.y);
    EXPECT_FLOAT_EQ(est.box.width, static_cast<float>(c.object.width));
  }
}

TEST(DrawnMatch, LeavesTheEstimateAndTheLearnedPatchWhereThereIsNothingToMatch) {
  const cv::Size frame(320, 240);
  const cv::Size object(24, 20);
  const cv::Point2f at(160.0f, 120.0f);
  const cv::Mat lockFrame = objectFrame(frame, at, object);
  cv::Mat noise(frame, CV_8U);
  cv::randu(noise, 100, 200);
  struct Case {
    const char* what;
    EngineConfig config;
    cv::Mat frame;
    TrackEstimate estimate;
  };
  EngineConfig off = matching();
  off.reportedMatchShare = 0.0;
  const cv::Mat shifted = objectFrame(frame, at + cv::Point2f(3.0f, 2.0f), object);
  for (const Case& c :
       {Case{"lost", matching(), shifted, estimateAt(at, object, TrackState::lost)},
        Case{"no object", matching(), noise, estimateAt(at, object)},
        Case{"window leaves the frame", matching(), shifted, estimateAt({4.0f, 120.0f}, object)},
        Case{"off", off, shifted, estimateAt(at, object)}}) {
    EngineState e(c.config);
    lockDrawnPatch(e, lockFrame, boxAt(at, object));
    const cv::Mat before = e.drawnPatch.learned.clone();
    TrackEstimate est = c.estimate;
    matchDrawnPatch(e, c.frame, est);
    EXPECT_EQ(est.center, c.estimate.center) << c.what;
    EXPECT_EQ(est.box, c.estimate.box) << c.what;
    if (!before.empty()) {
      EXPECT_EQ(cv::norm(before, e.drawnPatch.learned, cv::NORM_INF), 0.0) << c.what;
    }
  }
}

// A target whose measured box keeps stretching and squeezing along one axis (a wing beat) is not
// moved along that axis by the patch, which shows the one shape it had at the lock; along the
// other axis, and with the check off, the match still moves it. A target whose measured box swings
// along both axes is not moved at all.
TEST(DrawnMatch, AMeasuredBoxThatSwingsFromFrameToFrameKeepsTheEstimateOnThatAxis) {
  const cv::Size frame(320, 240);
  const cv::Size object(24, 20);
  const cv::Point2f at(160.0f, 120.0f);
  const cv::Point2f shift(3.0f, 2.0f);
  const cv::Mat lockFrame = objectFrame(frame, at, object);
  const cv::Mat moved = objectFrame(frame, at + shift, object);
  struct Case {
    const char* what;
    double maxSwing;
    cv::Size2f wide;  // the measured box, alternating with `narrow` frame by frame
    cv::Size2f narrow;
    bool movesX;
    bool movesY;
  };
  for (const Case& c : {Case{"beat along the height", 0.2, {28, 26}, {28, 16}, true, false},
                        Case{"beat along both", 0.2, {34, 26}, {22, 16}, false, false},
                        Case{"steady box", 0.2, {28, 24}, {28, 24}, true, true},
                        Case{"check off", 0.0, {28, 26}, {28, 16}, true, true}}) {
    EngineConfig cfg = matching();
    cfg.reportedMatchMaxSwing = c.maxSwing;
    EngineState e(cfg);
    lockDrawnPatch(e, lockFrame, boxAt(at, object));
    TrackEstimate est;
    for (int i = 0; i < 12; ++i) {
      const cv::Rect2f measured({at.x - 14.0f, at.y - 12.0f}, i % 2 == 0 ? c.wide : c.narrow);
      est = estimateAt(at, object);
      matchDrawnPatch(e, moved, est, &measured);
    }
    EXPECT_NEAR(est.center.x, c.movesX ? at.x + kShare * shift.x : at.x, 0.3f) << c.what;
    EXPECT_NEAR(est.center.y, c.movesY ? at.y + kShare * shift.y : at.y, 0.3f) << c.what;
  }
}

TEST(DrawnMatch, AFlatDrawnBoxOrOneWhosePatchLeavesTheFrameLocksNothing) {
  const cv::Mat sky(240, 320, CV_8U, cv::Scalar(150));
  EngineState e(matching());
  lockDrawnPatch(e, sky, cv::Rect(100, 100, 20, 16));
  EXPECT_TRUE(e.drawnPatch.anchor.empty());
  // 41 px wide at the frame's edge: its 2 x 2 patch box would take a column outside.
  const cv::Mat f = objectFrame({320, 240}, {20.5f, 120.0f}, {41, 30});
  lockDrawnPatch(e, f, cv::Rect(0, 105, 41, 30));
  EXPECT_FALSE(e.drawnPatch.anchor.empty());  // centred, the 40 px patch box fits
  TrackEstimate est = estimateAt({20.5f, 120.0f}, {41, 30});
  matchDrawnPatch(e, f, est);  // the search window leaves the frame: nothing moves
  EXPECT_EQ(est.center, cv::Point2f(20.5f, 120.0f));
}

}  // namespace
}  // namespace orvane
