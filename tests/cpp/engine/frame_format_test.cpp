#include "engine/engine_state.hpp"
#include "support/synthetic.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <optional>
#include <vector>

namespace orvane {
namespace {

// One colour frame of a dark blob on a bright sky, in the channel layout asked for.
cv::Mat blobFrame(cv::Point2f center, int channels) {
  cv::Mat grey = testing::uniformSky(160, 120, 200);
  testing::drawBlob(grey, center, cv::Size2f(12.0f, 12.0f), 50);
  if (channels == 1) return grey;
  cv::Mat out;
  cv::cvtColor(grey, out, channels == 4 ? cv::COLOR_GRAY2BGRA : cv::COLOR_GRAY2BGR);
  return out;
}

cv::Mat greyOf(const cv::Mat& frame) {
  if (frame.channels() == 1) return frame;
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// A live stream may change its pixel layout mid-track (BGR, then BGRA, then grey); the colour
// template cut at the lock no longer matches the frame's type, which made every frame fail in
// matchTemplate instead of tracking on without colour.
TEST(FrameFormat, TrackingSurvivesAStreamThatChangesItsChannelCount) {
  for (const int lockChannels : {3, 4}) {
    // A profile that scores colour appearance.
    EngineState engine(makeEngineConfig("birds"));
    cv::Mat frame = blobFrame(cv::Point2f(60.0f, 60.0f), lockChannels);
    engine.initialize(frame, greyOf(frame), cv::Rect(52, 52, 16, 16));
    const int sequence[] = {lockChannels == 3 ? 4 : 3, 1, lockChannels, 4, 3};
    float x = 60.0f;
    for (const int channels : sequence) {
      x += 2.0f;
      frame = blobFrame(cv::Point2f(x, 60.0f), channels);
      const cv::Mat grey = greyOf(frame);
      const TemplateTrackerProposal p = engine.propose(frame, grey, std::vector<cv::Rect2f>{},
                                                       std::nullopt, 1.0 / 30.0, TargetCount::one);
      const TrackEstimate e = engine.commit(p, frame, grey);
      EXPECT_NE(e.state, TrackState::lost) << lockChannels << " then " << channels;
      EXPECT_NEAR(e.center.x, x, 2.0f) << lockChannels << " then " << channels;
    }
  }
}

}  // namespace
}  // namespace orvane
