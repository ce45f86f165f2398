// A target lost moments ago is most likely still near where its motion was carrying it: a faint
// target that faded for a few frames, passed a still object or went behind a thin cloud. Looking
// for it there, by its appearance at the lock, finds it before the lost mode's sky search, which
// looks for any blob of its size, goes onto clutter elsewhere.
#pragma once

#include "engine/engine_state.hpp"

#include <optional>

namespace orvane {

// After a frame's step: a confirmed frame starts the record of the last sighting (its centre,
// box and velocity); every other frame carries the record's centre on by that velocity, without
// the decay of the coast, and counts it; a cut to another view that did not find the target
// again ends the record, as where it was means nothing in the new view. Nothing without
// `recoverNearFrames`.
void noteSighting(EngineState& engine, const TrackEstimate& estimate, double dtSeconds,
                  bool viewChanged);

// Within `recoverNearFrames` frames of the last sighting (not at the frame's edge, not for a
// featureless lock): the place round the carried centre, in a window growing with the frames
// since, most like the anchor less a penalty for its distance from that centre. Taken as a
// tentative reacquisition where its anchor likeness reaches `recoverNearShare` of the
// reference, it stands out of the sky, and no older frame already showed it there.
std::optional<TrackEstimate> recoverNearLoss(EngineState& engine, const cv::Mat& frame,
                                             const cv::Mat& grey, double dtSeconds);

}  // namespace orvane
