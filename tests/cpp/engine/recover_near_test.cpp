// A target lost moments ago is looked for round where its motion was carrying it, by its likeness
// to the lock's appearance, the nearer of two look-alikes first, never on an object an older frame
// already showed there.
#include "engine/recover_near.hpp"
#include "engine/engine_state.hpp"
#include "engine/identity.hpp"
#include "orvane/engine_config.hpp"
#include "support/sky_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <optional>

namespace orvane {
namespace {

using testing::boxAround;
using testing::SceneBlob;
using testing::skyScene;

constexpr double kDt = 1.0 / 30.0;
const cv::Size kFrame(320, 240);
const cv::Size kBox(16, 12);
const cv::Point2f kLockedAt(60.0f, 100.0f);
// Last seen here, flying right at 1.5 px a frame; ten frames later it is carried 16.5 px on.
const cv::Point2f kSeenAt(150.0f, 100.0f);
const cv::Point2f kVelocity(45.0f, 0.0f);
const cv::Point2f kCarried(166.5f, 100.0f);

SceneBlob bird(cv::Point2f at) {
  return {at, {8, 6}, 60};
}

struct Case {
  const char* what;
  std::vector<SceneBlob> now;        // the frame searched
  std::vector<SceneBlob> still;      // objects standing in every frame since the lock
  std::optional<cv::Point2f> found;  // where it is recovered, if anywhere
  std::int32_t since = 10;           // frames since the sighting
  const char* profile = "sky";
  cv::Point2f seenAt = kSeenAt;
};

TEST(RecoverNear, FindsTheTargetRoundWhereItsMotionCarriedIt) {
  const cv::Point2f aside(kCarried.x + 3.0f, kCarried.y + 5.0f);
  const cv::Point2f farther(kCarried.x + 18.0f, kCarried.y - 2.0f);
  const cv::Point2f outOfReach(kCarried.x + 70.0f, kCarried.y);
  const cv::Point2f spot(kCarried.x + 1.0f, kCarried.y);
  const Case cases[] = {
      {"the bird where it was carried", {bird(kCarried)}, {}, kCarried},
      {"the bird a little off its course", {bird(aside)}, {}, aside},
      // Its wings spread a little: less like the lock than an exact look-alike farther on.
      {"the bird beside a look-alike farther on",
       {{kCarried, {9, 7}, 60}, bird(farther)},
       {},
       kCarried},
      {"a look-alike alone, farther on", {bird(farther)}, {}, farther},
      {"a look-alike beyond the window's reach", {bird(outOfReach)}, {}, std::nullopt},
      {"empty sky", {}, {}, std::nullopt},
      {"a spot that stood there since the lock", {}, {bird(spot)}, std::nullopt},
      {"the bird beyond a still spot on its course", {bird(farther)}, {bird(spot)}, farther},
      {"long after the sighting", {bird(kCarried)}, {}, std::nullopt, 40},
      {"before any sighting", {bird(kCarried)}, {}, std::nullopt, -1},
      {"last seen at the frame's edge",
       {bird(kCarried)},
       {},
       std::nullopt,
       10,
       "sky",
       {4.0f, 100.0f}},
      {"in a profile without it", {bird(kCarried)}, {}, std::nullopt, 10, "default"},
  };
  for (const Case& c : cases) {
    std::vector<SceneBlob> first = c.still;
    first.push_back(bird(kLockedAt));
    const cv::Mat f0 = skyScene(kFrame, first, 1);
    std::vector<SceneBlob> now = c.still;
    now.insert(now.end(), c.now.begin(), c.now.end());
    const cv::Mat later = skyScene(kFrame, now, 7);

    EngineState e(makeEngineConfig(c.profile));
    e.initialize(f0, f0, boxAround(kLockedAt, kBox));
    noteAnchorReference(e, skyScene(kFrame, first, 2), kLockedAt);
    e.track.sightingCenter = c.seenAt + kVelocity * static_cast<float>(kDt * c.since);
    e.track.sightingVelocity = kVelocity;
    e.track.sightingBox = boxAround(c.seenAt, kBox);
    e.track.sinceSighting = c.since;
    // The coast slowed down short of the bird.
    e.track.center = cv::Point2f(158.0f, 100.0f);
    e.track.box = boxAround(e.track.center, kBox);
    e.track.misses = 10;

    const std::optional<TrackEstimate> r = recoverNearLoss(e, later, later, kDt);
    ASSERT_EQ(r.has_value(), c.found.has_value()) << c.what;
    if (!r) continue;
    EXPECT_EQ(r->state, TrackState::tentative) << c.what;
    EXPECT_LE(std::hypot(e.track.center.x - c.found->x, e.track.center.y - c.found->y), 2.5)
        << c.what;
    EXPECT_EQ(e.track.misses, 0) << c.what;
  }
}

TEST(RecoverNear, ASecondFindConfirmsOnlyWhereTheFirstLedTo) {
  const cv::Mat f0 = skyScene(kFrame, {bird(kLockedAt)}, 1);
  const cv::Mat later = skyScene(kFrame, {bird(kCarried)}, 7);
  struct Turn {
    const char* what;
    cv::Point2f firstFind;  // where the last frame's find left the track
    TrackState state;
  };
  const Turn turns[] = {
      {"following on from the first find", {kCarried.x - 1.5f, kCarried.y}, TrackState::confirmed},
      {"far from the first find", {kCarried.x - 40.0f, kCarried.y + 20.0f}, TrackState::tentative},
  };
  for (const Turn& t : turns) {
    EngineState e(makeEngineConfig("sky"));
    e.initialize(f0, f0, boxAround(kLockedAt, kBox));
    noteAnchorReference(e, skyScene(kFrame, {bird(kLockedAt)}, 2), kLockedAt);
    e.track.sightingCenter = kSeenAt + kVelocity * static_cast<float>(kDt * 10);
    e.track.sightingVelocity = kVelocity;
    e.track.sightingBox = boxAround(kSeenAt, kBox);
    e.track.sinceSighting = 10;
    e.track.center = t.firstFind;
    e.track.velocity = kVelocity;
    e.track.box = boxAround(t.firstFind, kBox);
    e.track.misses = 1;
    e.track.reacquireStreak = 1;
    const std::optional<TrackEstimate> r = recoverNearLoss(e, later, later, kDt);
    ASSERT_TRUE(r.has_value()) << t.what;
    EXPECT_EQ(r->state, t.state) << t.what;
  }
}

TEST(RecoverNear, TheSightingIsCarriedOnWithoutTheCoastsDecay) {
  const cv::Mat f0 = skyScene(kFrame, {bird(kLockedAt)}, 1);
  EngineState e(makeEngineConfig("sky"));
  e.initialize(f0, f0, boxAround(kLockedAt, kBox));
  e.track.center = kSeenAt;
  e.track.velocity = kVelocity;
  TrackEstimate seen;
  seen.state = TrackState::confirmed;
  noteSighting(e, seen, kDt, false);
  EXPECT_EQ(e.track.sinceSighting, 0);
  TrackEstimate lost;
  lost.state = TrackState::lost;
  e.track.velocity = cv::Point2f(0.0f, 0.0f);  // the coast slowed to a halt
  for (int k = 0; k < 10; ++k) noteSighting(e, lost, kDt, false);
  EXPECT_EQ(e.track.sinceSighting, 10);
  EXPECT_NEAR(e.track.sightingCenter.x, kSeenAt.x + 15.0f, 1e-3);
  EXPECT_NEAR(e.track.sightingCenter.y, kSeenAt.y, 1e-3);
  // A cut to another view that did not find the target: where it was means nothing now.
  noteSighting(e, lost, kDt, true);
  EXPECT_EQ(e.track.sinceSighting, -1);
  noteSighting(e, lost, kDt, false);
  EXPECT_EQ(e.track.sinceSighting, -1);
}

}  // namespace
}  // namespace orvane
