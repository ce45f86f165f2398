// A large target with texture of its own is followed by the correlation filter: a contrast blob
// takes in a cloud as dark as the target that drifts past it with the pan, and slides off with
// the cloud. A trail (texture along one line) or a textured background keeps the contrast ladder.
#include "engine/large_correlation.hpp"
#include "engine/engine_state.hpp"
#include "orvane/engine_config.hpp"
#include "support/engine_step.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane {
namespace {

using testing::stepAlone;

const cv::Size kFrame(320, 240);
const cv::Point kCentre(160, 120);
const cv::Rect kDrawn(135, 110, 48, 20);

// A helicopter's side view at `level`: body, tail boom and fin a little lighter, skid and rotor
// lighter still, about 48 x 20 px round `c`.
void drawAirframe(cv::Mat& img, cv::Point c, double level) {
  cv::ellipse(img, c + cv::Point(6, 0), cv::Size(14, 6), 0, 0, 360, cv::Scalar(level), -1);
  cv::rectangle(img, c + cv::Point(-22, -2), c + cv::Point(-6, 1), cv::Scalar(level + 15), -1);
  cv::rectangle(img, c + cv::Point(-24, -7), c + cv::Point(-21, 1), cv::Scalar(level + 15), -1);
  cv::rectangle(img, c + cv::Point(-4, 8), c + cv::Point(18, 9), cv::Scalar(level + 10), -1);
  cv::rectangle(img, c + cv::Point(-10, -9), c + cv::Point(22, -8), cv::Scalar(level + 25), -1);
}

// A flat sky of 190 with fixed-seed noise of deviation 2.
cv::Mat noisySky(std::uint64_t seed) {
  cv::Mat sky(kFrame, CV_32F, cv::Scalar(190.0));
  cv::Mat noise(kFrame, CV_32F);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::NORMAL, 0.0, 2.0);
  return sky + noise;
}

cv::Mat toBytes(const cv::Mat& f) {
  cv::Mat out;
  f.convertTo(out, CV_8U);
  return out;
}

TEST(LargeCorrelation, OnlyALargeTargetWithTextureOnAnOpenSkyRunsTheFilter) {
  const EngineConfig sky = makeEngineConfig("sky");
  cv::Mat airframe = noisySky(1);
  drawAirframe(airframe, kCentre, 150.0);

  // A contrail across the box and beyond: bright, thin, diagonal.
  cv::Mat trail = noisySky(2);
  cv::line(trail, cv::Point(100, 160), cv::Point(220, 80), cv::Scalar(215.0), 2, cv::LINE_AA);

  // The same airframe in front of ground clutter: blocks of random grey round it.
  cv::Mat ground = noisySky(3);
  cv::Mat blocks(kFrame.height / 6, kFrame.width / 6, CV_32F);
  cv::RNG(4).fill(blocks, cv::RNG::UNIFORM, 120.0, 220.0);
  cv::resize(blocks, ground, kFrame, 0, 0, cv::INTER_NEAREST);
  drawAirframe(ground, kCentre, 150.0);

  EngineConfig off = sky;
  off.correlationFromSide = 0.0;
  struct Case {
    const char* what;
    const cv::Mat& image;
    cv::Rect drawn;
    const EngineConfig& config;
    bool follows;
  };
  const Case cases[] = {
      {"an airframe 48 px long on an open sky", airframe, kDrawn, sky, true},
      {"the same airframe drawn 36 px long", airframe, cv::Rect(141, 110, 36, 20), sky, false},
      {"a trail", trail, cv::Rect(136, 96, 48, 48), sky, false},
      {"an airframe in front of ground clutter", ground, kDrawn, sky, false},
      {"an airframe with the rule off", airframe, kDrawn, off, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(followsTexture(c.config, toBytes(c.image), c.drawn), c.follows) << c.what;
  }
  EXPECT_LT(gradientCoherence(toBytes(airframe), kDrawn), 0.8);
  EXPECT_GT(gradientCoherence(toBytes(trail), cv::Rect(136, 96, 48, 48)), 0.8);
  for (const ProfileGroup& g : profileGroups()) {
    if (g.name != "sky") {
      EXPECT_EQ(makeEngineConfig(g.name).correlationFromSide, 0.0) << g.name;
    }
  }
}

// A helicopter the camera follows stays at the frame's centre while two soft dark clouds, as dark
// as it is, drift across it with the pan.
struct CloudPass {
  double depth;  // how much darker than the sky the clouds' cores are
  double sigma;  // their size, px
  double speed;  // px a frame
  double level;  // the airframe's grey

  cv::Mat image(int k) const {
    cv::Mat img = noisySky(static_cast<std::uint64_t>(k) + 10);
    for (int r = 0; r < img.rows; ++r) {
      float* row = img.ptr<float>(r);
      for (int x = 0; x < img.cols; ++x) {
        for (const cv::Point2d cloud : {cv::Point2d(330.0, 120.0), cv::Point2d(420.0, 100.0)}) {
          const double dx = x - (cloud.x - speed * k);
          const double dy = r - cloud.y;
          row[x] -=
              static_cast<float>(depth * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma)));
        }
      }
    }
    drawAirframe(img, kCentre, level);
    return toBytes(img);
  }
};

// Frames after the first whose reported centre is off the airframe's box, or lost.
int framesOff(const EngineConfig& config, const std::vector<cv::Mat>& frames) {
  EngineState e(config);
  e.initialize(frames[0], frames[0], kDrawn);
  int off = 0;
  for (std::size_t k = 1; k < frames.size(); ++k) {
    const TrackEstimate est = stepAlone(e, frames[k], frames[k]);
    const cv::Point2f c(est.box.x + 0.5f * est.box.width, est.box.y + 0.5f * est.box.height);
    const bool inside = std::abs(c.x - static_cast<float>(kCentre.x)) <= 24.0f &&
                        std::abs(c.y - static_cast<float>(kCentre.y)) <= 10.0f;
    if (est.state == TrackState::lost || !inside) ++off;
  }
  return off;
}

TEST(LargeCorrelation, AHelicopterKeepsItsTrackWhileCloudsDriftPast) {
  const CloudPass passes[] = {
      {30.0, 12.0, 4.0, 155.0},
      {45.0, 12.0, 2.0, 140.0},
      {45.0, 20.0, 4.0, 155.0},
      {60.0, 12.0, 4.0, 140.0},
  };
  EngineConfig without = makeEngineConfig("sky");
  without.correlationFromSide = 0.0;
  for (const CloudPass& p : passes) {
    const std::string what = "clouds " + std::to_string(p.depth) + " deep, " +
                             std::to_string(p.sigma) + " px, " + std::to_string(p.speed) +
                             " px a frame, airframe " + std::to_string(p.level);
    std::vector<cv::Mat> frames;
    for (int k = 0; k < 140; ++k) frames.push_back(p.image(k));
    EXPECT_EQ(framesOff(makeEngineConfig("sky"), frames), 0) << what;
    // The fault the rule mends: the contrast blob goes off with a cloud.
    EXPECT_GE(framesOff(without, frames), 10) << what;
  }
}

}  // namespace
}  // namespace orvane
