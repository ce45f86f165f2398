// A target that is gone is not reported: on the empty noisy sky it leaves behind, or after it
// has flown out through the frame's edge, every profile says lost and stays lost, whatever peak
// the template, the correlation filter or the sky search still finds in the noise.
#include "engine/engine_state.hpp"
#include "engine/evidence.hpp"
#include "orvane/engine_config.hpp"
#include "support/engine_step.hpp"
#include "support/sky_scene.hpp"
#include "support/synthetic.hpp"
#include "support/track_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <optional>
#include <string>
#include <vector>

namespace orvane {
namespace {

using testing::birdFrame;
using testing::BirdScene;
using testing::boxAround;

const char* const kProfiles[] = {"default", "correlation", "adaptive", "fast-sky",
                                 "birds",   "missile",     "sky"};

// One engine fed grey or BGR frames of the bird scene.
struct EngineRun {
  EngineState engine;
  bool colour;

  EngineRun(const char* profile, bool bgr) : engine(makeEngineConfig(profile)), colour(bgr) {}

  cv::Mat frameOf(const cv::Mat& grey) const { return colour ? testing::toBgr(grey) : grey; }

  void lock(const cv::Mat& grey, const cv::Rect& box) {
    const cv::Mat f = frameOf(grey);
    engine.initialize(f, grey, box);
  }

  TrackEstimate step(const cv::Mat& grey) {
    return testing::stepAlone(engine, frameOf(grey), grey);
  }
};

std::string where(const char* profile, bool bgr, int frame, const EngineState& e) {
  return std::string(profile) + (bgr ? " bgr" : " grey") + " frame " + std::to_string(frame) +
         " reason " + e.track.reason;
}

TEST(EmptySky, NoProfileConfirmsTheNoiseATargetLeftBehind) {
  // A bird flies slowly for ten frames and is gone from the eleventh: only noise of standard
  // deviation 2 is left where it was, for forty frames.
  const BirdScene scene;
  const cv::Point2f start(150.0f, 120.0f);
  for (const char* profile : kProfiles) {
    for (const bool bgr : {false, true}) {
      EngineRun run(profile, bgr);
      run.lock(birdFrame(scene, start, 100), boxAround(start, {18, 14}));
      for (int i = 1; i < 10; ++i) {
        const TrackEstimate e =
            run.step(birdFrame(scene, start + cv::Point2f(2.0f * i, 0.0f), 100 + i));
        ASSERT_EQ(e.state, TrackState::confirmed) << where(profile, bgr, i, run.engine);
      }
      for (int i = 10; i < 50; ++i) {
        const TrackEstimate e = run.step(birdFrame(scene, std::nullopt, 100 + i));
        EXPECT_EQ(e.state, TrackState::lost) << where(profile, bgr, i, run.engine);
      }
    }
  }
}

TEST(EmptySky, EveryProfileSaysLostSoonAfterTheTargetLeftThroughTheEdgeAndStaysLost) {
  // A bird crosses the right edge at 6 px a frame; from the frame its body is wholly outside,
  // the track has 15 frames to say lost, and then says lost on every frame to the end.
  const BirdScene scene;
  const cv::Point2f start(250.0f, 120.0f);
  const float edge = static_cast<float>(scene.frame.width) + 0.5f * scene.body.width;
  for (const char* profile : kProfiles) {
    for (const bool bgr : {false, true}) {
      EngineRun run(profile, bgr);
      run.lock(birdFrame(scene, start, 200), boxAround(start, {18, 14}));
      int firstLostAfterExit = -1;
      int gone = -1;
      for (int i = 1; i < 70; ++i) {
        const cv::Point2f at = start + cv::Point2f(6.0f * i, 0.0f);
        const bool inFrame = at.x < edge;
        const TrackEstimate e =
            run.step(birdFrame(scene, inFrame ? std::optional(at) : std::nullopt, 200 + i));
        if (inFrame) continue;
        if (gone < 0) gone = i;
        if (firstLostAfterExit < 0 && e.state == TrackState::lost) firstLostAfterExit = i;
        if (firstLostAfterExit >= 0) {
          EXPECT_EQ(e.state, TrackState::lost) << where(profile, bgr, i, run.engine);
        }
      }
      ASSERT_GE(firstLostAfterExit, 0) << profile << (bgr ? " bgr" : " grey");
      EXPECT_LE(firstLostAfterExit - gone, 15) << profile << (bgr ? " bgr" : " grey");
    }
  }
}

// A flat bright plate that the drawn box holds exactly, on a noisy sky: the box's own median is
// the plate's level, so only the sky round the box shows that something is there.
cv::Mat plateFrame(std::optional<cv::Point2f> center, std::uint64_t seed, cv::Size plate = {24, 20},
                   int level = 146) {
  cv::Mat sky = testing::gradientSky(320, 240, 125, 115);
  if (center) {
    const cv::Rect box = boxAround(*center, plate) & cv::Rect(0, 0, sky.cols, sky.rows);
    if (!box.empty()) sky(box).setTo(level);
  }
  testing::addNoise(sky, 5.0, seed);
  return sky;
}

TEST(EmptySky, NoProfileConfirmsTheNoiseATargetThatFilledItsBoxLeftBehind) {
  const cv::Point2f start(150.0f, 120.0f);
  for (const char* profile : kProfiles) {
    for (const bool bgr : {false, true}) {
      EngineRun run(profile, bgr);
      run.lock(plateFrame(start, 300), boxAround(start, {24, 20}));
      for (int i = 1; i < 10; ++i)
        run.step(plateFrame(start + cv::Point2f(2.0f * i, 0.0f), 300 + i));
      for (int i = 10; i < 50; ++i) {
        const TrackEstimate e = run.step(plateFrame(std::nullopt, 300 + i));
        EXPECT_NE(e.state, TrackState::confirmed) << where(profile, bgr, i, run.engine);
      }
    }
  }
}

TEST(LockEvidence, ASightingStandsOutOnlyWhereSomethingIsAsTheTargetWasAtTheLock) {
  const BirdScene scene;
  const cv::Point2f at(150.0f, 120.0f);
  EngineState e(makeEngineConfig("default"));
  const cv::Mat f0 = birdFrame(scene, at, 1);
  e.initialize(f0, f0, boxAround(at, {18, 14}));
  ASSERT_TRUE(e.evidence.valid);
  EXPECT_GT(e.evidence.anchorContrast, 20.0 * e.evidence.skyNoise);
  EXPECT_NEAR(e.evidence.skyNoise, 2.0, 0.5);  // the scene's noise, not its gradient

  const cv::Mat next = birdFrame(scene, at + cv::Point2f(3.0f, 0.0f), 2);
  EXPECT_TRUE(standsOut(e, next, at + cv::Point2f(3.0f, 0.0f)));
  EXPECT_FALSE(standsOut(e, next, at + cv::Point2f(60.0f, 40.0f)));  // bare sky
  // Off the frame nothing is seen; half in the frame the bird still is.
  EXPECT_FALSE(standsOut(e, next, cv::Point2f(-40.0f, 120.0f)));
  const cv::Mat atEdge = birdFrame(scene, cv::Point2f(318.0f, 120.0f), 3);
  EXPECT_TRUE(standsOut(e, atEdge, cv::Point2f(318.0f, 120.0f)));
  EXPECT_GT(anchorLikeness(e, next, at + cv::Point2f(3.0f, 0.0f)), 0.6);
  EXPECT_LT(anchorLikeness(e, next, at + cv::Point2f(60.0f, 40.0f)), 0.5);
}

TEST(LockEvidence, APlateThatFillsItsBoxIsJudgedByTheSkyRoundIt) {
  // Bright and dark plates held exactly by their boxes; the dark one is under four times the
  // pixel noise off the sky, yet clear over its whole area.
  struct Case {
    cv::Size plate;
    int level;
  };
  for (const Case& c : {Case{{24, 20}, 146}, Case{{16, 12}, 102}}) {
    SCOPED_TRACE(std::to_string(c.plate.width) + "x" + std::to_string(c.plate.height));
    const cv::Point2f at(150.0f, 120.0f);
    EngineState e(makeEngineConfig("default"));
    const cv::Mat f0 = plateFrame(at, 1, c.plate, c.level);
    e.initialize(f0, f0, boxAround(at, c.plate));
    ASSERT_TRUE(e.evidence.valid);
    // The plate's spot contrast within its own box is only noise.
    EXPECT_LT(e.evidence.anchorContrast, 4.0 * e.evidence.skyNoise);
    const cv::Mat next = plateFrame(at + cv::Point2f(2.0f, 0.0f), 2, c.plate, c.level);
    EXPECT_TRUE(standsOut(e, next, at + cv::Point2f(2.0f, 0.0f)));
    EXPECT_FALSE(standsOut(e, next, at + cv::Point2f(80.0f, 50.0f)));  // bare sky
    EXPECT_FALSE(standsOut(e, plateFrame(std::nullopt, 3), at));       // gone
    // A place that only touches the plate does not pass for it.
    EXPECT_FALSE(standsOut(e, next, at + cv::Point2f(2.0f, static_cast<float>(c.plate.height))));
  }
}

TEST(LockEvidence, ATargetNoBrighterThanTheNoiseAtTheLockIsNeverJudgedAbsent) {
  // Nothing tells a target this faint from the sky, so the check must not drop it.
  BirdScene scene;
  scene.bodyLevel = 183;  // 3 grey levels off the sky in the middle of the frame
  scene.noiseSigma = 3.0;
  const cv::Point2f at(150.0f, 120.0f);
  EngineState e(makeEngineConfig("sky"));
  const cv::Mat f0 = birdFrame(scene, at, 1);
  e.initialize(f0, f0, boxAround(at, {30, 26}));
  EXPECT_TRUE(standsOut(e, birdFrame(scene, std::nullopt, 2), at));
}

}  // namespace
}  // namespace orvane
