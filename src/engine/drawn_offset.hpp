// Where the user's box sits on the tracked target. The lock's refinement centres the track on the
// target's core (a dark body, the hot part), which the tracking measures from then on; the box
// the user drew frames the whole object round it, often off the core's middle (rotors above a
// drone's body, a contrail behind an aircraft). Keeping the drawn box's offset from the core, as
// a share of the box, reports the object the user framed.
#pragma once

#include "engine/template_tracker.hpp"

#include <opencv2/core.hpp>

namespace orvane {

struct EngineState;

// The drawn box's centre less the refined lock centre, per axis as a share of the drawn box's
// side; (0, 0) for an empty box.
cv::Point2f drawnOffsetOf(const cv::Rect& drawn, cv::Point2f refinedCenter);

// Moves an estimate's box and centre by three quarters of the lock's drawn offset, scaled to the
// box's own size (nothing with `keepDrawnOffset` off).
void applyDrawnOffset(const EngineState& engine, TrackEstimate& estimate);

}  // namespace orvane
