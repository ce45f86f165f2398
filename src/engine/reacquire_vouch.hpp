// Taking a reacquisition on the strength of its likeness to the selected target: a large or faint
// target found over the whole frame scores a low confidence from its contrast alone, while its
// appearance still says plainly that it is the target.
#pragma once

#include "engine/engine_state.hpp"

#include <opencv2/core.hpp>

namespace orvane {

// Whether `candidate`, below the whole-frame confidence floor, is still taken as a reacquisition:
// it looks like the anchor by at least `reacquireVouchShare` of the reference likeness, is not a
// mere speck of contrast, and the track was not lost at the frame's edge (a target that left the
// view comes back on the full evidence only). False while `reacquireVouchShare` is off.
bool vouchedByAnchor(EngineState& engine, const cv::Mat& grey, const Measurement& candidate);

}  // namespace orvane
