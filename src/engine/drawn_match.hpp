// Where the box the user drew is seen in the frame. The tracking measures the target's core (the
// blob that stands out of the sky), whose middle wanders over the object as it turns, grows or
// trails a plume; the user framed the whole object. The patch of the drawn box, matched round the
// reported centre, tells where that whole object is, and the reported box moves part of the way
// there: two estimates with different errors, blended.
#pragma once

#include "engine/extent_swing.hpp"
#include "engine/template_tracker.hpp"
#include "measure/zero_mean_match.hpp"

#include <opencv2/core.hpp>

namespace orvane {

struct EngineState;

// The drawn box's appearance, at most 32 px on its longer side.
struct DrawnPatch {
  int factor = 1;     // frame px per patch px, a power of two
  cv::Mat anchor;     // CV_32F, the lock frame's as a zero-mean unit pattern, never updated
  cv::Mat learned;    // CV_32F, grey levels, follows slowly where the match found the target
  ExtentSwing swing;  // of the measured boxes since the lock
  // Reused buffers of the per-frame match.
  cv::Mat window;
  cv::Mat unit;
  cv::Mat scores;
  ZeroMeanWindow fine;
  ZeroMeanTemplate pattern;
};

// Cuts the patch of the drawn box `drawn` from the lock frame (an empty patch with
// `reportedMatchShare` off, a flat box or one whose patch would leave the frame).
void lockDrawnPatch(EngineState& engine, const cv::Mat& grey, const cv::Rect& drawn);

// Moves a reported estimate `reportedMatchShare` of the way to where the drawn patch matches best
// round it (the mean of the normalised correlations with the lock's patch and the learned one),
// and lets the learned patch follow; nothing for a lost estimate, a weak match or a search window
// that leaves the frame. `measured` is the frame's measured box, if any: along an axis where the
// measured extent swings beyond `reportedMatchMaxSwing` the estimate is not moved.
void matchDrawnPatch(EngineState& engine, const cv::Mat& grey, TrackEstimate& estimate,
                     const cv::Rect2f* measured = nullptr);

}  // namespace orvane
