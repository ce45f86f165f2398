// The head-up display of one result: a thin box, bold corner ticks, a centre dot, a crosshair that
// stops 4 pixels short of the box, the id label ("TGT-01") above the box and a line of numbers
// (position, size, speed) below it. Python's `TrackResult.annotate` draws with it too.
//
// Contract:
// - `drawHud(canvas, result)` draws onto `canvas` in place. requires: an 8-bit image with 1, 3 or
//   4 channels (colours are BGR; a grey canvas gets grey levels 212 and 160, a fourth channel 0).
//   A lost result draws nothing. Only the result's id, lost flag, box and speed are read; drawing
//   outside the canvas is clipped, so any box is allowed. throws: cv::Exception for a canvas
//   OpenCV cannot draw on.
// - `annotate(frame, result)` returns a new image: a deep copy of `frame` with the display drawn
//   on it; `frame` is not changed. Same requirements.
#pragma once

#include "orvane/export.hpp"
#include "orvane/track_result.hpp"

#include <opencv2/core.hpp>

namespace orvane {

ORVANE_EXPORT void drawHud(cv::Mat& canvas, const TrackResult& result);

ORVANE_EXPORT cv::Mat annotate(const cv::Mat& frame, const TrackResult& result);

}  // namespace orvane
