// The steps every front call that takes a frame shares: the frame checks, a continuous view, the
// grey image and the frame interval.
//
// Contract:
// - `checkDepth(frame)` throws std::invalid_argument "frame must be 8-bit" unless CV_8U.
// - `continuousFrame(frame, buffer)` returns `frame` itself when it is continuous or empty, else
//   a copy made in `buffer` (reused from call to call).
// - `greyFrame(image, buffer)` converts with COLOR_BGR2GRAY into `buffer` when there is more than
//   one channel (four channels read as BGRA; two or more than four fail in OpenCV) and returns
//   it; a one-channel image is returned as itself. `buffer` only ever holds its own pixels.
// - `resolveFrameDt(dt, lastTick)` reads the steady clock when dt <= 0 and then moves `lastTick`
//   to now; a positive dt leaves `lastTick` alone. The result is at least 1e-4 s and a NaN
//   becomes 1e-4; +inf passes through for the engine to refuse.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace orvane {

void checkDepth(const cv::Mat& frame);

const cv::Mat& continuousFrame(const cv::Mat& frame, cv::Mat& buffer);

cv::Mat greyFrame(const cv::Mat& image, cv::Mat& buffer);

// Steady-clock reading in nanoseconds.
std::int64_t steadyNowNs();

double resolveFrameDt(double dt, std::int64_t& lastTick);

}  // namespace orvane
