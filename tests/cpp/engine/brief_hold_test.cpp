// One weak frame right after a sighting holds the track on its prediction rather than losing it,
// but only briefly, only where something still stands out of the sky or still looks like the
// target, never at the frame's edge and never for a reacquisition awaiting its confirmation.
#include "engine/engine_state.hpp"
#include "engine/identity.hpp"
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
  // The same bird, faded to a few grey levels under the sky: it no longer stands out, but the
  // place still looks like it.
  const cv::Mat faded = skyScene(frame, {{bird, {12, 8}, 178}}, 3);
  const cv::Point2f atEdge(6.0f, 100.0f);
  const cv::Mat leaving = skyScene(frame, {{atEdge, {12, 8}, 60}}, 4);
  struct Case {
    const char* what;
    const char* profile;
    const cv::Mat* grey;
    cv::Point2f at;
    int holds;
    int misses;
    int reacquireStreak;
    bool held;
  };
  const Case cases[] = {
      {"the frame after a sighting", "sky", &seen, bird, 0, 0, 0, true},
      {"the third held frame", "sky", &seen, bird, 2, 0, 0, true},
      {"after as many holds as allowed", "sky", &seen, bird, 3, 0, 0, false},
      {"after a miss", "sky", &seen, bird, 0, 1, 0, false},
      {"while a reacquisition awaits its confirmation", "sky", &seen, bird, 0, 0, 1, false},
      {"on the empty sky the target left", "sky", &empty, bird, 0, 0, 0, false},
      {"a faded target that still looks like itself", "sky", &faded, bird, 0, 0, 0, true},
      {"a target leaving through the frame's edge", "sky", &leaving, atEdge, 0, 0, 0, false},
      {"in a profile without the hold", "default", &seen, bird, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    EngineState e(makeEngineConfig(c.profile));
    const cv::Mat& lockFrame = c.grey == &leaving ? leaving : seen;
    e.initialize(lockFrame, lockFrame, boxAround(c.at, {16, 12}));
    noteAnchorReference(e, lockFrame, c.at);
    // The track box as the tracking left it, reaching out of the frame for a target leaving it.
    e.track.box = boxAround(c.at, {16, 12});
    e.track.holds = c.holds;
    e.track.misses = c.misses;
    e.track.reacquireStreak = c.reacquireStreak;
    EXPECT_EQ(mayHoldBriefly(e, *c.grey, c.at), c.held) << c.what;
  }
  EXPECT_EQ(makeEngineConfig("sky").briefHoldFrames, 3);
}

}  // namespace
}  // namespace orvane
