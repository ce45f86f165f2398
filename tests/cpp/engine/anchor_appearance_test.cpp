// The switch that lets a single-target owner skip the proposal's anchor appearance: it saves that
// one match and changes nothing else a proposal or a commit produces.
#include "engine/engine_state.hpp"
#include "orvane/engine_config.hpp"
#include "support/sky_scene.hpp"
#include "support/track_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace orvane {
namespace {

using testing::birdFrame;
using testing::BirdScene;
using testing::boxAround;
using testing::expectSameEstimate;
using testing::expectSameSnapshot;

constexpr double kDt = 1.0 / 30.0;

TEST(AnchorAppearance, SwitchedOffItIsZeroAndEverythingElseIsUnchanged) {
  const BirdScene scene;
  const cv::Point2f start(100.0f, 120.0f);
  const cv::Mat first = birdFrame(scene, start, 1);
  EngineState measured(makeEngineConfig("default"));
  EngineState skipped(makeEngineConfig("default"));
  EXPECT_TRUE(measured.measureAnchorAppearance);  // on unless the owner says otherwise
  skipped.measureAnchorAppearance = false;
  measured.initialize(first, first, boxAround(start, cv::Size(16, 12)));
  skipped.initialize(first, first, boxAround(start, cv::Size(16, 12)));

  const std::vector<cv::Rect2f> none;
  int confirmed = 0;
  for (int i = 1; i <= 12; ++i) {
    const cv::Mat frame = birdFrame(scene, start + cv::Point2f(4.0f * i, 1.5f * i), 10 + i);
    const TemplateTrackerProposal a =
        measured.propose(frame, frame, none, std::nullopt, kDt, TargetCount::one);
    const TemplateTrackerProposal b =
        skipped.propose(frame, frame, none, std::nullopt, kDt, TargetCount::one);
    SCOPED_TRACE(i);
    expectSameEstimate(a->estimate, b->estimate);
    expectSameSnapshot(a->outcome, b->outcome);
    EXPECT_EQ(a->observationBox, b->observationBox);
    EXPECT_EQ(b->anchorAppearance, 0.0);
    if (a->estimate.state == TrackState::confirmed) {
      ++confirmed;
      EXPECT_GT(a->anchorAppearance, 0.8);  // the bird still looks like its first template
    }
    expectSameEstimate(measured.commit(a, frame, frame), skipped.commit(b, frame, frame));
    EXPECT_EQ(measured.models.templ.size(), skipped.models.templ.size());
    EXPECT_EQ(cv::norm(measured.models.templ, skipped.models.templ, cv::NORM_INF), 0.0);
  }
  EXPECT_EQ(confirmed, 12);
}

}  // namespace
}  // namespace orvane
