// A flat, clean target that its drawn box holds exactly (a uniform plate) gives templates of pure
// noise. Correlation with them says nothing, so nothing may refuse or place the plate by it: every
// profile follows it by its level instead, while targets with a shape keep their correlation.
#include "engine/engine_state.hpp"
#include "orvane/engine_config.hpp"
#include "support/engine_step.hpp"
#include "support/sky_scene.hpp"
#include "support/synthetic.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

namespace orvane {
namespace {

using testing::boxAround;

const char* const kProfiles[] = {"default", "correlation", "adaptive", "fast-sky",
                                 "birds",   "missile",     "sky"};

constexpr int kSkyLevel = 120;

// A uniform sky with a plate of `size` at `offset` grey levels from it, then Gaussian noise.
cv::Mat plateFrame(cv::Point2f center, cv::Size size, int offset, double noise,
                   std::uint64_t seed) {
  cv::Mat sky = testing::uniformSky(320, 240, kSkyLevel);
  sky(boxAround(center, size)).setTo(kSkyLevel + offset);
  testing::addNoise(sky, noise, seed);
  return sky;
}

struct Plate {
  cv::Size size;
  int offset;  // grey levels off the sky, bright or dark
  double noise;
  cv::Point2f step;  // px a frame
};

std::string nameOf(const char* profile, bool bgr, const Plate& p) {
  return std::string(profile) + (bgr ? " bgr " : " grey ") + std::to_string(p.size.width) + "x" +
         std::to_string(p.size.height) + " offset " + std::to_string(p.offset);
}

TEST(FlatPlate, EveryProfileFollowsAPlateItsBoxHoldsExactly) {
  // About nine times the pixel noise off the sky, moving 3 to 4 px a frame.
  const Plate plates[] = {{{7, 6}, 11, 1.2, {3.0f, -3.0f}},
                          {{7, 6}, -11, 1.2, {3.0f, -3.0f}},
                          {{16, 12}, -16, 2.0, {4.0f, 1.0f}}};
  for (const Plate& p : plates) {
    for (const char* profile : kProfiles) {
      for (const bool bgr : {false, true}) {
        SCOPED_TRACE(nameOf(profile, bgr, p));
        EngineState engine(makeEngineConfig(profile));
        cv::Point2f at(100.0f, 150.0f);
        const cv::Mat g0 = plateFrame(at, p.size, p.offset, p.noise, 1);
        engine.initialize(bgr ? testing::toBgr(g0) : g0, g0, boxAround(at, p.size));
        ASSERT_TRUE(engine.lock.featureless);
        int held = 0;
        for (int i = 1; i < 36; ++i) {
          at += p.step;
          const cv::Mat g = plateFrame(at, p.size, p.offset, p.noise, 1 + i);
          const TrackEstimate e = testing::stepAlone(engine, bgr ? testing::toBgr(g) : g, g);
          const cv::Rect truth = boxAround(at, p.size);
          const bool inside = e.state != TrackState::lost && e.center.x >= truth.x &&
                              e.center.x <= truth.x + truth.width && e.center.y >= truth.y &&
                              e.center.y <= truth.y + truth.height;
          EXPECT_TRUE(inside) << "frame " << i << " " << engine.track.reason;
          held += inside ? 1 : 0;
        }
        EXPECT_EQ(held, 35);
      }
    }
  }
}

TEST(FlatPlate, OnlyALockThatShowsALevelAndNoShapeIsJudgedByItsLevel) {
  struct Case {
    const char* what;
    bool ellipse;
    cv::Size size;
    int offset;
    double noise;
    bool featureless;
  };
  const Case cases[] = {
      {"plate held exactly", false, {7, 6}, 11, 1.2, true},
      {"large dark plate", false, {30, 24}, -20, 3.0, true},
      // The box's corners hold sky: the outline is a shape correlation can follow.
      {"ellipse", true, {16, 12}, 20, 2.0, false},
      // A level within the noise tells the target from the sky no better than correlation does.
      {"plate drowned in noise", false, {16, 12}, 8, 8.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Point2f at(150.0f, 120.0f);
    cv::Mat g = testing::uniformSky(320, 240, kSkyLevel);
    if (c.ellipse) {
      testing::drawBlob(g, at, cv::Size2f(c.size), kSkyLevel + c.offset);
    } else {
      g(boxAround(at, c.size)).setTo(kSkyLevel + c.offset);
    }
    testing::addNoise(g, c.noise, 7);
    EngineState engine(makeEngineConfig("default"));
    engine.initialize(g, g, boxAround(at, c.size));
    EXPECT_EQ(engine.lock.featureless, c.featureless);
  }
}

}  // namespace
}  // namespace orvane
