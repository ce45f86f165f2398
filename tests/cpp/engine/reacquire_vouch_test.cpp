// A whole-frame candidate below the confidence floor, taken on its likeness to the anchor.
#include "engine/reacquire_vouch.hpp"
#include "engine/engine_state.hpp"
#include "engine/identity.hpp"
#include "orvane/engine_config.hpp"
#include "support/sky_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace orvane {
namespace {

using testing::boxAround;
using testing::skyScene;

// A dark bird with a darker core (the locked target), seen again far from where it was lost, and a
// bright square of its size.
struct Scene {
  cv::Size frame{320, 240};
  cv::Point2f lockedAt{80.0f, 120.0f};
  cv::Point2f bird{230.0f, 150.0f};
  cv::Point2f square{160.0f, 50.0f};

  cv::Mat image(cv::Point2f birdAt, std::uint64_t seed) const {
    return skyScene(frame, {{square, {12, 12}, 250}, {birdAt, {20, 10}, 120}, {birdAt, {8, 6}, 60}},
                    seed);
  }
};

Measurement candidateAt(cv::Point2f p, double confidence) {
  Measurement m;
  m.center = p;
  m.box = boxAround(p, {24, 16});
  m.confidence = confidence;
  m.method = MeasureMethod::reacquireFull;
  return m;
}

TEST(ReacquireVouch, ALowConfidenceCandidateIsTakenOnlyWhereItLooksLikeTheAnchor) {
  const Scene s;
  const cv::Mat f0 = s.image(s.lockedAt, 1);
  const cv::Mat later = s.image(s.bird, 3);
  struct Case {
    const char* what;
    cv::Point2f at;
    double confidence;
    double share;  // the profile's reacquireVouchShare
    bool taken;
    bool lostAtEdge = false;  // the track was last at the frame's edge
  };
  const Case cases[] = {
      {"the bird, unsure of its contrast", s.bird, 0.35, 0.7, true},
      {"the bird, too unsure to be anything", s.bird, 0.2, 0.7, false},
      {"a bright square", s.square, 0.35, 0.7, false},
      {"empty sky where the bird was", s.lockedAt, 0.35, 0.7, false},
      {"the bird, with the check off", s.bird, 0.35, 0.0, false},
      {"a look-alike after the bird left through the edge", s.bird, 0.35, 0.7, false, true},
  };
  for (const Case& c : cases) {
    EngineConfig cfg = makeEngineConfig("sky");
    cfg.reacquireVouchShare = c.share;
    EngineState e(cfg);
    e.initialize(f0, f0, boxAround(s.lockedAt, {24, 16}));
    noteAnchorReference(e, s.image(s.lockedAt, 2), s.lockedAt);
    ASSERT_GT(e.track.anchorReference, 0.6);
    if (c.lostAtEdge) {
      e.track.box = boxAround({static_cast<float>(s.frame.width) - 4.0f, 120.0f}, {24, 16});
    }
    EXPECT_EQ(vouchedByAnchor(e, later, candidateAt(c.at, c.confidence)), c.taken) << c.what;
  }
}

TEST(ReacquireVouch, NoProfileButSkyVouches) {
  for (const char* name : {"default", "correlation", "adaptive", "fast-sky", "birds", "missile"}) {
    EXPECT_EQ(makeEngineConfig(name).reacquireVouchShare, 0.0) << name;
  }
  EXPECT_GT(makeEngineConfig("sky").reacquireVouchShare, 0.0);
}

}  // namespace
}  // namespace orvane
