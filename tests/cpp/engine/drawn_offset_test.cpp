// The reported box keeps where the user's box sat on the target: the lock centres the track on the
// target's core, while the box drawn round the whole object may sit off the core's middle.
#include "engine/drawn_offset.hpp"
#include "engine/engine_state.hpp"
#include "orvane/engine_config.hpp"
#include "support/engine_step.hpp"
#include "support/sky_scene.hpp"
#include "support/track_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace orvane {
namespace {

using testing::birdFrame;
using testing::BirdScene;
using testing::boxAround;

TEST(DrawnOffset, IsTheDrawnCentreLessTheRefinedOneAsAShareOfTheBox) {
  struct Case {
    cv::Rect drawn;
    cv::Point2f refined;
    cv::Point2f share;
  };
  for (const Case c : {Case{{10, 20, 20, 10}, {20.0f, 25.0f}, {0.0f, 0.0f}},
                       Case{{10, 20, 20, 10}, {25.0f, 23.0f}, {-0.25f, 0.2f}},
                       Case{{0, 0, 0, 8}, {3.0f, 3.0f}, {0.0f, 0.0f}}}) {
    const cv::Point2f s = drawnOffsetOf(c.drawn, c.refined);
    EXPECT_FLOAT_EQ(s.x, c.share.x) << c.drawn;
    EXPECT_FLOAT_EQ(s.y, c.share.y) << c.drawn;
  }
}

TEST(DrawnOffset, TheSkyGroupReportsTheDrawnBoxRoundAMovingCoreOtherGroupsTheCore) {
  // A dark body in the lower half of a box drawn round it (as round a drone whose rotors above
  // hardly show): the lock finds the body 4 px below the drawn centre.
  const BirdScene scene{{320, 240}, 200, 160, {8.0f, 6.0f}, 60, 2.0};
  const cv::Point2f body(120.0f, 100.0f);
  const cv::Point2f drawnOff(0.0f, -4.0f);
  for (const char* profile : {"sky", "default"}) {
    const bool keeps = makeEngineConfig(profile).keepDrawnOffset;
    EngineState e(makeEngineConfig(profile));
    const cv::Mat f0 = birdFrame(scene, body, 1);
    e.initialize(f0, f0, boxAround(body + drawnOff, {24, 20}));
    TrackEstimate last;
    cv::Point2f at = body;
    for (int i = 1; i <= 15; ++i) {
      at = body + cv::Point2f(2.0f * i, 1.0f * i);
      const cv::Mat f = birdFrame(scene, at, 1 + i);
      last = testing::stepAlone(e, f, f);
      ASSERT_EQ(last.state, TrackState::confirmed) << profile << " frame " << i;
    }
    // The track itself follows the body in every group.
    EXPECT_NEAR(e.track.center.x, at.x, 1.0f) << profile;
    EXPECT_NEAR(e.track.center.y, at.y, 1.0f) << profile;
    // Three quarters of the offset are carried.
    const cv::Point2f expected = keeps ? at + 0.75f * drawnOff : at;
    EXPECT_NEAR(last.center.x, expected.x, 1.0f) << profile;
    EXPECT_NEAR(last.center.y, expected.y, 1.0f) << profile;
    EXPECT_NEAR(last.box.y + 0.5f * last.box.height, last.center.y, 0.01f) << profile;
    EXPECT_NEAR(last.box.x + 0.5f * last.box.width, last.center.x, 0.01f) << profile;
  }
}

}  // namespace
}  // namespace orvane
