// A measurement on a place the last frame already showed as it is now, away from where the track
// was, is on something that stood there while the target moved: a still patch of background or a
// still object the target passes.
#include "engine/still_place.hpp"
#include "engine/engine_state.hpp"
#include "orvane/engine_config.hpp"
#include "support/measurement_at.hpp"
#include "support/sky_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace orvane {
namespace {

using testing::boxAround;
using testing::measurementAt;
using testing::skyScene;

TEST(StillPlace, RefusesOnlyAStillPlaceAwayFromTheLastCentre) {
  const cv::Size frame(240, 180);
  const cv::Point2f bird(100.0f, 90.0f);
  const cv::Point2f still(111.0f, 96.0f);  // a dark spot 12.5 px from the bird, never moving
  const cv::Point2f moved = bird + cv::Point2f(1.0f, 0.0f);
  // The last frame and this one: the bird moved 1 px, the spot stayed; new noise on each.
  const cv::Mat before = skyScene(frame, {{still, {6, 5}, 70}, {bird, {8, 6}, 60}}, 1);
  const cv::Mat now = skyScene(frame, {{still, {6, 5}, 70}, {moved, {8, 6}, 60}}, 2);
  // A bird that flew onto a place that was sky in the last frame.
  const cv::Point2f arrived = bird + cv::Point2f(0.0f, -9.0f);
  const cv::Mat arrivedNow = skyScene(frame, {{still, {6, 5}, 70}, {arrived, {8, 6}, 60}}, 3);
  // A hovering bird measured a little off its last centre.
  const cv::Point2f jitter = bird + cv::Point2f(2.5f, 1.0f);
  const cv::Mat hovering = skyScene(frame, {{still, {6, 5}, 70}, {bird, {8, 6}, 60}}, 4);
  struct Case {
    const char* what;
    const cv::Mat* grey;
    cv::Point2f measured;
    double noise;  // stillPlaceNoise
    bool refused;
  };
  const Case cases[] = {
      {"onto the still spot beside the bird", &now, still, 1.5, true},
      {"onto the bird's own step", &now, moved, 1.5, false},
      {"onto the bird that flew out of its box", &arrivedNow, arrived, 1.5, false},
      {"a hovering bird measured a little off", &hovering, jitter, 1.5, false},
      {"onto the still spot, the rule off", &now, still, 0.0, false},
  };
  for (const Case& c : cases) {
    EngineConfig config = makeEngineConfig("sky");
    config.stillPlaceNoise = c.noise;
    EngineState e(config);
    e.initialize(before, before, boxAround(bird, {14, 10}));
    e.track.center = bird;
    e.previousGrey = before.clone();
    EXPECT_EQ(stillElsewhere(e, *c.grey, measurementAt(c.measured, {14, 10})), c.refused) << c.what;
  }
  // No last frame of the same size: nothing to compare with.
  EngineState e(makeEngineConfig("sky"));
  e.initialize(before, before, boxAround(bird, {14, 10}));
  e.track.center = bird;
  e.previousGrey = cv::Mat(90, 120, CV_8UC1, cv::Scalar(190));
  EXPECT_FALSE(stillElsewhere(e, now, measurementAt(still, {14, 10})));
}

}  // namespace
}  // namespace orvane
