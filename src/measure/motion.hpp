// Frame differencing against the previous committed grey frame.
#pragma once

#include "measure/measure_input.hpp"

#include <optional>

namespace orvane {

// The cheapest moving blob inside the predicted box grown by `margin`, reason "motion".
std::optional<Measurement> measureMotion(const MeasureInput& in, const cv::Mat& frame,
                                         const cv::Mat& grey, const cv::Rect& predicted, int margin,
                                         double dtSeconds);

}  // namespace orvane
