// A thermal airframe seen mostly by its hot nose: a faint body and trail, framed loosely, and one
// small hot spot near the end of the drawn box. The lock must read the target's sign and centre
// from that spot, or the track sits on the empty middle of the box and soon loses the aircraft.
#include "engine/engine_state.hpp"
#include "engine/lock_part.hpp"
#include "orvane/engine_config.hpp"
#include "support/engine_step.hpp"
#include "support/synthetic.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <optional>

namespace orvane {
namespace {

struct Airframe {
  int sky = 90;         // grey level of the sky
  int body = 4;         // the body's and trail's contrast over the sky
  int nose = 100;       // the hot spot's contrast
  int middleDip = 0;    // a cooler patch of sky behind the middle of the box, levels below the sky
  double noise = 1.5;   // the sky's noise, standard deviation
  float speed = -0.7f;  // px a frame along x; the nose leads
};

// The frame of `a` with the aircraft's middle at `at`: a 34 x 6 body with 24 px wings, a trail
// of 16 px behind it, and a hot spot of radius 2.5 at the nose (left end).
cv::Mat airframeFrame(const Airframe& a, cv::Point2f at, cv::Point2f dipAt, std::uint64_t seed) {
  cv::Mat sky = testing::uniformSky(320, 240, a.sky);
  if (a.middleDip > 0) {
    testing::drawBlob(sky, dipAt, {30.0f, 22.0f}, a.sky - a.middleDip);
    cv::GaussianBlur(sky, sky, cv::Size(0, 0), 4.0);
  }
  const auto p = [&](float dx, float dy) {
    return cv::Point(static_cast<int>(std::lround(at.x + dx)),
                     static_cast<int>(std::lround(at.y + dy)));
  };
  const cv::Scalar body(a.sky + a.body);
  cv::Mat plane = sky.clone();
  cv::line(plane, p(-17, 0), p(17, 0), body, 6);
  cv::line(plane, p(-2, -12), p(2, 12), body, 3);
  cv::line(plane, p(17, 0), p(33, 0), cv::Scalar(a.sky + a.body / 2), 4);
  cv::circle(plane, p(-17, 0), 3, cv::Scalar(a.sky + a.nose), -1, cv::LINE_AA);
  testing::addNoise(plane, a.noise, seed);
  return plane;
}

// Frames of 1 .. `frames` on which the engine reports the aircraft inside the box drawn round it
// (the box moves with it): the drawn box holds the nose, body and trail, 60 x 34.
int framesOnTarget(const EngineConfig& config, const Airframe& a, int frames) {
  const cv::Point2f start(170.0f, 120.0f);
  const cv::Point2f boxCentre = start + cv::Point2f(6.0f, 0.0f);
  const cv::Rect drawn(static_cast<int>(boxCentre.x) - 30, static_cast<int>(boxCentre.y) - 17, 60,
                       34);
  EngineState e(config);
  const cv::Mat f0 = airframeFrame(a, start, boxCentre, 1);
  e.initialize(f0, f0, drawn);
  int kept = 0;
  for (int i = 1; i <= frames; ++i) {
    const cv::Point2f move(a.speed * static_cast<float>(i), 0.0f);
    const cv::Mat f = airframeFrame(a, start + move, boxCentre, 1 + i);
    const TrackEstimate est = testing::stepAlone(e, f, f);
    const cv::Point2f truth = boxCentre + move;
    if (est.state != TrackState::lost && std::abs(est.center.x - truth.x) < 30.0f &&
        std::abs(est.center.y - truth.y) < 17.0f) {
      ++kept;
    }
  }
  return kept;
}

TEST(HotNose, TheLockReadsTheAirframeFromItsHotPartInsideTheBox) {
  Airframe plain;
  Airframe overCoolerSky;  // the middle of the box reads darker than the sky round it
  overCoolerSky.middleDip = 14;
  struct Case {
    const char* scene;
    const Airframe* airframe;
  };
  for (const Case c : {Case{"plain sky", &plain}, Case{"cooler sky behind", &overCoolerSky}}) {
    SCOPED_TRACE(c.scene);
    EngineConfig on = makeEngineConfig("sky");
    ASSERT_TRUE(on.lockOnInnerPart);
    EngineConfig off = on;
    off.lockOnInnerPart = false;
    EXPECT_EQ(framesOnTarget(on, *c.airframe, 80), 80);
    EXPECT_LT(framesOnTarget(off, *c.airframe, 80), 60);
  }
}

// The track follows the nose in a box of its own, a few px round it, while the reported box keeps
// the size and place the user drew; also when the body shows well enough for the middle of the
// box to hold it, since the contrast measurement sees only the far stronger nose.
TEST(HotNose, TheTrackFollowsThePartAndReportsTheDrawnBox) {
  for (const int body : {4, 10}) {
    SCOPED_TRACE(body);
    Airframe a;
    a.body = body;
    const cv::Point2f start(170.0f, 120.0f);
    const cv::Rect drawn(146, 103, 60, 34);
    EngineState e(makeEngineConfig("sky"));
    const cv::Mat f0 = airframeFrame(a, start, start, 1);
    e.initialize(f0, f0, drawn);
    EXPECT_LT(e.track.box.width, 24);
    EXPECT_LT(e.track.box.height, 24);
    EXPECT_NEAR(e.track.center.x, start.x - 17.0f, 1.5f);  // on the nose
    EXPECT_NEAR(e.track.center.y, start.y, 1.5f);
    TrackEstimate last;
    for (int i = 1; i <= 40; ++i) {
      const cv::Mat f = airframeFrame(a, start + cv::Point2f(a.speed * static_cast<float>(i), 0.0f),
                                      start, 1 + i);
      last = testing::stepAlone(e, f, f);
    }
    const cv::Point2f truth = start + cv::Point2f(6.0f + 40.0f * a.speed, 0.0f);
    EXPECT_EQ(last.state, TrackState::confirmed);
    EXPECT_NEAR(last.box.width, 60.0f, 1.0f);
    EXPECT_NEAR(last.box.height, 34.0f, 1.0f);
    // Three quarters of the drawn box's offset from the nose is carried onto the reported box.
    EXPECT_LT(std::abs(last.center.x - truth.x), 8.0f);
    EXPECT_LT(std::abs(last.center.y - truth.y), 2.0f);
  }
}

// The part is the strongest departure's connected pixels past half of it, clear of the box edges.
TEST(HotNose, ThePartIsTheStrongSpotsOwnPixels) {
  cv::Mat grey = testing::uniformSky(320, 240, 90);
  cv::rectangle(grey, cv::Rect(120, 112, 12, 4), cv::Scalar(96), -1);  // faint body
  cv::rectangle(grey, cv::Rect(110, 112, 4, 3), cv::Scalar(190), -1);  // hot nose
  const cv::Rect drawn(100, 100, 40, 30);
  const std::optional<cv::Rect> hot = extremePart(grey, drawn, 1, 90.0);
  ASSERT_TRUE(hot.has_value());
  EXPECT_EQ(*hot, cv::Rect(108, 110, 8, 7));  // the nose, padded by 2 px
  EXPECT_FALSE(extremePart(grey, drawn, 0, 90.0).has_value());
}

// A neighbour is what reaches the drawn box's edge or lies beyond it; a part of the target lies
// wholly inside. A hot part decides the sign only when it departs twice as much as the middle.
TEST(HotNose, OnlyAPartClearOfTheBoxEdgesCounts) {
  EngineConfig c;
  c.lockOnInnerPart = true;
  const cv::Rect drawn(100, 100, 40, 30);
  EXPECT_TRUE(takesInnerPart(c, {102, 110, 8, 8}, drawn));
  EXPECT_FALSE(takesInnerPart(c, {100, 110, 8, 8}, drawn));  // on the left edge
  EXPECT_FALSE(takesInnerPart(c, {134, 124, 8, 8}, drawn));  // over the bottom-right corner
  EXPECT_FALSE(takesInnerPart(c, {}, drawn));
  c.lockOnInnerPart = false;
  EXPECT_FALSE(takesInnerPart(c, {102, 110, 8, 8}, drawn));

  c.lockOnInnerPart = true;
  cv::Mat grey = testing::uniformSky(320, 240, 90);
  cv::circle(grey, {105, 115}, 2, cv::Scalar(190), -1);
  struct Case {
    double middle;
    std::int32_t sign;
  };
  for (const Case k : {Case{10.0, 1}, Case{49.0, 1}, Case{51.0, 0}}) {
    EXPECT_EQ(innerPartPolarity(c, grey, drawn, 90.0, k.middle, 12.0), k.sign) << k.middle;
  }
  // Twice a weak middle is not enough when the part itself is faint.
  EXPECT_EQ(innerPartPolarity(c, grey, drawn, 90.0, 2.0, 120.0), 0);
  // A hot spot on the box's own border row is the edge of something larger.
  cv::Mat edge = testing::uniformSky(320, 240, 90);
  edge.row(100).colRange(100, 140).setTo(190);
  EXPECT_EQ(innerPartPolarity(c, edge, drawn, 90.0, 10.0, 12.0), 0);
}

}  // namespace
}  // namespace orvane
