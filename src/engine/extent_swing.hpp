// How much a target's measured extent swings from frame to frame. A bird's wing beat stretches
// and squeezes its outline along the beat every few frames while a rigid airframe keeps its
// size; a fixed picture of such a target (the drawn box's patch) then matches the phase it was
// taken in, not the target, and places the box off along that axis.
#pragma once

#include <opencv2/core.hpp>

namespace orvane {

struct ExtentSwing {
  cv::Size2f last{0.0f, 0.0f};  // the previous measured extent (empty before the first)
  // Running mean of the relative change of width (x) and height (y) from frame to frame, quick
  // to rise and slow to fall.
  cv::Point2f mean{0.0f, 0.0f};
};

// Takes the frame's measured box `measured` (nothing when the frame measured no geometry: the
// next measurement is then compared with the last one seen).
void noteExtent(ExtentSwing& s, const cv::Rect2f* measured);

struct SwingingAxes {
  bool x = false;
  bool y = false;
};

// Per axis, whether the extent swings by more than `limit` of its size from frame to frame on
// the running mean (never for `limit` 0 or less).
SwingingAxes swingsBeyond(const ExtentSwing& s, double limit);

}  // namespace orvane
