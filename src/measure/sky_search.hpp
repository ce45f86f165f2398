// The lost mode's search: the sky segmented in growing windows round the coasting position.
#pragma once

#include "measure/measure_input.hpp"

#include <optional>

namespace orvane {

// A blob of the expected size (the hint, else the track box) and shape whose colour (on colour
// frames) and templates fit, in windows of 2 and 5 target sides, half the frame and the whole
// frame round the track centre, within the reach that grows with the square root of the misses;
// method skyReacquire. Empty when no window holds one.
std::optional<Measurement> skySearch(const MeasureInput& in, const cv::Mat& frame,
                                     const cv::Mat& grey, double dtSeconds);

}  // namespace orvane
