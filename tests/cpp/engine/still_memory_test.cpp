// An object that a remembered frame already showed where it is now, while the track was elsewhere,
// stood there before the target came: the top of a pole, a warm spot the target passes.
#include "engine/still_memory.hpp"
#include "engine/engine_state.hpp"
#include "orvane/engine_config.hpp"
#include "support/sky_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace orvane {
namespace {

using testing::boxAround;
using testing::SceneBlob;
using testing::skyScene;

const cv::Size kFrame(240, 180);
const cv::Point2f kBird(60.0f, 90.0f);
const cv::Point2f kSpot(130.0f, 96.0f);  // darker than the bird, never moving
const SceneBlob kSpotBlob{kSpot, {7, 6}, 40};

EngineConfig withMemory(std::int32_t frames) {
  EngineConfig config = makeEngineConfig("sky");
  config.stillMemoryFrames = frames;
  return config;
}

void lock(EngineState& e, const cv::Mat& first) {
  e.initialize(first, first, boxAround(kBird, {14, 10}));
}

TEST(StillMemory, TellsAnObjectThatWasThereFromOneThatCame) {
  const cv::Mat first = skyScene(kFrame, {kSpotBlob, {kBird, {8, 6}, 60}}, 1);
  // The bird flew on past the spot; a second dark spot appeared where there was sky.
  const cv::Point2f flown(150.0f, 92.0f);
  const cv::Point2f appeared(100.0f, 40.0f);
  const cv::Mat now = skyScene(kFrame, {kSpotBlob, {flown, {8, 6}, 60}, {appeared, {7, 6}, 40}}, 2);
  // The same scene a little brighter as a whole: a change of exposure moves nothing.
  cv::Mat brighter;
  now.convertTo(brighter, -1, 1.0, 12.0);
  // The bird never moved: it hovers where the lock saw it.
  const cv::Mat hovering = skyScene(kFrame, {kSpotBlob, {kBird, {8, 6}, 60}}, 3);
  struct Case {
    const char* what;
    const cv::Mat* grey;
    cv::Point2f at;
    std::int32_t frames;  // stillMemoryFrames
    bool there;
  };
  const Case cases[] = {
      {"the spot the bird passed", &now, kSpot, 15, true},
      {"the spot after a change of exposure", &brighter, kSpot, 15, true},
      {"the bird where it flew to", &now, flown, 15, false},
      {"a spot that appeared on sky", &now, appeared, 15, false},
      {"plain sky", &now, {200.0f, 150.0f}, 15, false},
      {"the hovering bird where the track was", &hovering, kBird, 15, false},
      {"the spot, the memory off", &now, kSpot, 0, false},
  };
  for (const Case& c : cases) {
    EngineState e(withMemory(c.frames));
    lock(e, first);
    EXPECT_EQ(alreadyThere(e, *c.grey, c.at), c.there) << c.what;
  }
}

TEST(StillMemory, KeepsAFrameEveryPeriodWithTheTrackOfItsTime) {
  const cv::Mat first = skyScene(kFrame, {kSpotBlob, {kBird, {8, 6}, 60}}, 1);
  EngineState e(withMemory(3));
  lock(e, first);
  ASSERT_TRUE(e.stillMemory.older.valid);
  ASSERT_TRUE(e.stillMemory.newer.valid);
  // The spot sits still while the bird flies onto it: from its arrival on, the remembered frames
  // show the bird on the spot, with the track there, and tell nothing about the spot any more.
  for (int k = 1; k <= 6; ++k) {
    e.track.center = kSpot;
    const cv::Mat frame = skyScene(kFrame, {kSpotBlob, {kSpot, {8, 6}, 60}}, 10 + k);
    e.previousGrey = frame;  // as the commit keeps it
    rememberFrame(e);
    const bool lockFrameLeft = k >= 6;
    EXPECT_EQ(e.stillMemory.older.trackCenter == kSpot, lockFrameLeft) << "frame " << k;
    EXPECT_EQ(e.stillMemory.newer.trackCenter == kSpot, k >= 3) << "frame " << k;
  }
  const cv::Mat now = skyScene(kFrame, {kSpotBlob, {kSpot, {8, 6}, 60}}, 30);
  EXPECT_FALSE(alreadyThere(e, now, kSpot));
}

// The remembered frames share the buffers the engine keeps its frames in: those buffers must keep
// their pixels while shared, whether the engine copies the caller's grey frame (one buffer the
// caller fills anew each time, as a camera does) or converts a colour one into its own.
TEST(StillMemory, RememberedFramesKeepTheirPixelsWhileTheEngineMovesOn) {
  const cv::Mat first = skyScene(kFrame, {kSpotBlob, {kBird, {8, 6}, 60}}, 1);
  for (const bool colour : {false, true}) {
    SCOPED_TRACE(colour ? "colour frames" : "one grey buffer");
    EngineState e(withMemory(1));
    lock(e, first);
    cv::Mat buffer;
    std::vector<cv::Mat> shown;
    for (int k = 0; k < 4; ++k) {
      const cv::Mat scene = skyScene(kFrame, {kSpotBlob, {kBird, {8, 6}, 60 + 20 * k}}, 40 + k);
      if (colour) {
        cv::cvtColor(scene, buffer, cv::COLOR_GRAY2BGR);
      } else {
        scene.copyTo(buffer);  // the same buffer every time
      }
      e.coast(e.greyOf(buffer), "test", 1.0 / 30.0);
      shown.push_back(scene);
      if (k == 0) continue;
      ASSERT_TRUE(e.stillMemory.older.valid && e.stillMemory.newer.valid);
      EXPECT_EQ(cv::norm(e.stillMemory.newer.grey, shown[k], cv::NORM_INF), 0.0) << k;
      EXPECT_EQ(cv::norm(e.stillMemory.older.grey, shown[k - 1], cv::NORM_INF), 0.0) << k;
    }
  }
}

}  // namespace
}  // namespace orvane
