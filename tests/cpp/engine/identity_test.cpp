// The identity checks of "sky", on one frame: what a jump or a reacquisition must look like to be
// taken, judged against the anchor cut at the lock.
#include "engine/identity.hpp"
#include "engine/engine_state.hpp"
#include "engine/evidence.hpp"
#include "engine/innovation.hpp"
#include "orvane/engine_config.hpp"
#include "support/measurement_at.hpp"
#include "support/sky_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <optional>

namespace orvane {
namespace {

using testing::boxAround;
using testing::measurementAt;
using testing::skyScene;

// A dark bird (the locked target), a bright square of the same size and a second dark bird.
struct Scene {
  cv::Size frame{320, 240};
  cv::Point2f bird{100.0f, 120.0f};
  cv::Point2f square{220.0f, 60.0f};
  cv::Point2f twin{250.0f, 180.0f};

  cv::Mat image(std::uint64_t seed, bool withBird = true) const {
    std::vector<testing::SceneBlob> blobs{{square, {10, 10}, 250}, {twin, {12, 8}, 60}};
    if (withBird) blobs.push_back({bird, {12, 8}, 60});
    return skyScene(frame, blobs, seed);
  }
};

TEST(Identity, AReacquisitionMustLookLikeTheAnchorAndBeatThePlaceTheTargetWasLost) {
  const Scene s;
  EngineState e(makeEngineConfig("sky"));
  const cv::Mat f0 = s.image(1);
  e.initialize(f0, f0, boxAround(s.bird, {16, 12}));
  const cv::Mat f1 = s.image(2);
  noteAnchorReference(e, f1, s.bird);
  ASSERT_GT(e.track.anchorReference, 0.5);
  const cv::Size size(12, 8);
  struct Case {
    const char* what;
    cv::Point2f candidate;
    std::optional<cv::Point2f> lostAt;
    bool withBird;
    bool taken;
  };
  const Case cases[] = {
      {"the bird, where it was lost", s.bird, s.bird, true, true},
      {"a bright square", s.square, std::nullopt, true, false},
      {"a look-alike far off, the bird still where it was lost", s.twin, s.bird, true, false},
      {"a look-alike far off, nothing left where it was lost", s.twin, s.bird, false, true},
      {"a look-alike after a cut, where nothing is known", s.twin, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    const cv::Mat f = s.image(3, c.withBird);
    EXPECT_EQ(reacquisitionLooksRight(e, f, measurementAt(c.candidate, size), c.lostAt), c.taken)
        << c.what;
  }
  // Without the check every candidate is taken.
  EngineState plain(makeEngineConfig("default"));
  plain.initialize(f0, f0, boxAround(s.bird, {16, 12}));
  EXPECT_TRUE(
      reacquisitionLooksRight(plain, s.image(3), measurementAt(s.square, size), std::nullopt));
}

TEST(Identity, AJumpIsTakenOnlyToWhereTheFrameLooksMoreLikeTheAnchor) {
  const Scene s;
  EngineState e(makeEngineConfig("sky"));
  const cv::Mat f0 = s.image(1);
  e.initialize(f0, f0, boxAround(s.bird, {16, 12}));
  const cv::Mat f1 = s.image(2);
  const cv::Size size(12, 8);
  // A step of two pixels is no jump; a move onto the square is refused; from an empty place
  // (the prediction went astray) a move back onto the bird is taken.
  EXPECT_TRUE(keepsIdentity(e, f1, s.bird + cv::Point2f(2.0f, 0.0f), measurementAt(s.bird, size)));
  EXPECT_FALSE(keepsIdentity(e, f1, s.bird, measurementAt(s.square, size)));
  EXPECT_TRUE(keepsIdentity(e, f1, s.bird + cv::Point2f(0.0f, 40.0f), measurementAt(s.bird, size)));
}

// A frame in which the target does not show at its predicted place (a flicker, a faint frame)
// makes any smudge nearby look more like the anchor than the prediction; a jump onto it still
// needs a likeness of its own that a real look-alike has.
TEST(Identity, AJumpNeedsALikenessOfItsOwnWhereThePredictedPlaceLooksUnlikeTheTarget) {
  const Scene s;
  const cv::Point2f smudge(160.0f, 150.0f);
  const auto frame = [&](std::uint64_t seed) {
    // The bird missing, a short dark streak of another shape, the look-alike twin.
    return skyScene(
        s.frame, {{s.square, {10, 10}, 250}, {s.twin, {12, 8}, 60}, {smudge, {2, 16}, 178}}, seed);
  };
  const cv::Size size(12, 8);
  for (const double share : {0.0, 0.3}) {
    EngineConfig c = makeEngineConfig("sky");
    c.jumpAnchorShare = share;
    EngineState e(c);
    const cv::Mat f0 = s.image(1);
    e.initialize(f0, f0, boxAround(s.bird, {16, 12}));
    noteAnchorReference(e, s.image(2), s.bird);
    const cv::Mat f = frame(3);
    ASSERT_GT(anchorLikeness(e, f, smudge), anchorLikeness(e, f, s.bird)) << share;
    ASSERT_LT(anchorLikeness(e, f, smudge), 0.3 * e.track.anchorReference) << share;
    EXPECT_EQ(keepsIdentity(e, f, s.bird, measurementAt(smudge, size)), share == 0.0) << share;
    EXPECT_TRUE(keepsIdentity(e, f, s.bird, measurementAt(s.twin, size))) << share;
    // An anchor that hardly recognised its own target on the first frame sets no floor.
    e.track.anchorReference = 0.1;
    EXPECT_TRUE(keepsIdentity(e, f, s.bird, measurementAt(smudge, size))) << share;
  }
}

// Two look-alikes: a jump far beyond the scatter of a steady track's measurements, away from a
// prediction that still shows the target, is refused even where the other one matches the anchor a
// little better; the motion says which one is followed. Where the prediction is empty, or the
// track's motion is not weighed, the look-alike is taken.
TEST(Identity, AJumpFarBeyondTheMotionLeavesNoPredictionThatStillShowsTheTarget) {
  const Scene s;
  const cv::Size size(12, 8);
  // The prediction two pixels off the bird: it still shows the bird, a little less well than the
  // twin matches.
  const cv::Point2f predicted = s.bird + cv::Point2f(2.0f, 0.0f);
  struct Case {
    const char* what;
    double factor;
    bool withBird;
    bool taken;
  };
  const Case cases[] = {
      {"a steady track, the bird still at its prediction", 3.0, true, false},
      {"the same without weighing the motion", 0.0, true, true},
      {"a steady track whose prediction is empty", 3.0, false, true},
  };
  for (const Case& c : cases) {
    EngineConfig config = makeEngineConfig("sky");
    config.jumpInnovationFactor = c.factor;
    EngineState e(config);
    const cv::Mat f0 = s.image(1);
    e.initialize(f0, f0, boxAround(s.bird, {16, 12}));
    noteAnchorReference(e, s.image(2), s.bird);
    e.track.hits = 40;
    for (int i = 0; i < 60; ++i) noteInnovation(e, predicted + cv::Point2f(0.5f, 0.0f), predicted);
    const cv::Mat f = s.image(3, c.withBird);
    if (c.withBird) {
      ASSERT_GT(anchorLikeness(e, f, s.twin), anchorLikeness(e, f, predicted)) << c.what;
      ASSERT_GE(anchorLikeness(e, f, predicted), 0.3 * e.track.anchorReference) << c.what;
    }
    EXPECT_EQ(keepsIdentity(e, f, predicted, measurementAt(s.twin, size)), c.taken) << c.what;
  }
}

// In the first frames after the lock a move out of the drawn box counts as a jump, since the
// motion is not known yet. Once the prediction itself has left the box, the target following it
// has not jumped: a short step from there is taken however the anchor likeness falls.
TEST(Identity, AnEarlyStepAlongThePredictionOutOfTheDrawnBoxIsNoJump) {
  const Scene s;
  EngineState e(makeEngineConfig("sky"));
  const cv::Mat f0 = s.image(1);
  e.initialize(f0, f0, boxAround(s.bird, {16, 12}));
  ASSERT_TRUE(e.evidence.valid);
  const cv::Size size(12, 8);
  // The bird has flown 10 px to the right, out of the drawn box.
  const cv::Point2f moved = s.bird + cv::Point2f(10.0f, 0.0f);
  Scene later = s;
  later.bird = moved;
  const cv::Mat f1 = later.image(2);
  const cv::Point2f offBird = moved + cv::Point2f(0.0f, 4.0f);
  ASSERT_LT(anchorLikeness(e, f1, offBird), anchorLikeness(e, f1, moved));
  // Predicted on the bird, measured 4 px off it: a step along the prediction.
  EXPECT_TRUE(keepsIdentity(e, f1, moved, measurementAt(offBird, size)));
  // Predicted inside the drawn box: the same place is still a jump out of it, and one to a
  // place that looks less like the anchor than the prediction is refused.
  const cv::Mat f2 = s.image(3);
  EXPECT_FALSE(
      keepsIdentity(e, f2, s.bird, measurementAt(s.bird + cv::Point2f(10.0f, 4.0f), size)));
}

}  // namespace
}  // namespace orvane
