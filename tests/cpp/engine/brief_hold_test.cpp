// One weak frame right after a sighting holds the track on its prediction rather than losing it,
// but only briefly, only where something still stands out of the sky, and never for a
// reacquisition awaiting its confirmation.
#include "engine/engine_state.hpp"
#include "engine/lost_step.hpp"
#include "orvane/engine_config.hpp"
#include "support/sky_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace orvane {
namespace {

using testing::boxAround;
using testing::skyScene;

TEST(BriefHold, OnlyRightAfterASightingAndWhereSomethingStandsOut) {
  const cv::Size frame(320, 240);
  const cv::Point2f bird(120.0f, 100.0f);
  const cv::Mat seen = skyScene(frame, {{bird, {12, 8}, 60}}, 1);
  const cv::Mat empty = skyScene(frame, {}, 2);
  struct Case {
    const char* what;
    const char* profile;
    const cv::Mat* grey;
    int holds;
    int misses;
    int reacquireStreak;
    bool held;
  };
  const Case cases[] = {
      {"the frame after a sighting", "sky", &seen, 0, 0, 0, true},
      {"the third held frame", "sky", &seen, 2, 0, 0, true},
      {"after as many holds as allowed", "sky", &seen, 3, 0, 0, false},
      {"after a miss", "sky", &seen, 0, 1, 0, false},
      {"while a reacquisition awaits its confirmation", "sky", &seen, 0, 0, 1, false},
      {"on the empty sky the target left", "sky", &empty, 0, 0, 0, false},
      {"in a profile without the hold", "default", &seen, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    EngineState e(makeEngineConfig(c.profile));
    e.initialize(seen, seen, boxAround(bird, {16, 12}));
    e.track.holds = c.holds;
    e.track.misses = c.misses;
    e.track.reacquireStreak = c.reacquireStreak;
    EXPECT_EQ(mayHoldBriefly(e, *c.grey, bird), c.held) << c.what;
  }
  EXPECT_EQ(makeEngineConfig("sky").briefHoldFrames, 3);
}

}  // namespace
}  // namespace orvane
