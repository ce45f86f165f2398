// One frame's verdict of the scene-cut test, shared by the engines of a multi-target tracker:
// they all compare the same two grey frames, and on a panning or cut frame the test costs
// milliseconds, so the first engine to run it answers for the others.
#pragma once

#include "orvane/engine_config.hpp"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

namespace orvane {

struct EngineState;

// The frames, by buffer and shape, and the settings a verdict was reached for. The owner keeps
// one for the proposals of a single frame, and lends it only to engines that measure in that
// frame as it is (not in a view painted over it): within those proposals a buffer holds the
// same pixels throughout, so the same buffers mean the same frames.
struct SharedSceneCut {
  struct Frame {
    const std::uint8_t* data = nullptr;
    int rows = 0;
    int cols = 0;
    int type = 0;
    std::size_t step = 0;
  };
  Frame previous;
  Frame grey;
  double fraction = 0.0;
  std::int32_t panReach = 0;
  double panShare = 0.0;
  bool known = false;
  bool cut = false;
};

// Whether the view changed between the engine's previous grey frame and `grey`: the test of the
// engine's settings, or the verdict it lends when that holds the same frames and settings (a
// verdict worked out here is then kept in it for the next engine).
bool sceneChanged(EngineState& engine, const cv::Mat& grey);

}  // namespace orvane
