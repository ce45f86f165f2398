// The identity checks of a track: a jump onto another object, a hold while the target still
// looks as it did, a reacquisition that must look like the selected target. Each is judged
// against the anchor (the appearance cut at the lock, never updated), so a track that drifted
// cannot vouch for itself.
#pragma once

#include "engine/engine_state.hpp"

#include <opencv2/core.hpp>

#include <optional>

namespace orvane {

// Whether any identity check is on in the configuration.
bool checksIdentity(const EngineConfig& config);

// Records, on the first frame after the lock, the anchor likeness of the predicted place: what
// this target gives, for judging the later frames.
void noteAnchorReference(EngineState& engine, const cv::Mat& grey, cv::Point2f predicted);

// Whether `m` may move the track: no jump (farther than the target's size from `predicted`, or
// out of the drawn box in the first frames), or a jump to where the frame looks more like the
// anchor than at `predicted` by `jumpAnchorMargin` (and, with `jumpAnchorShare`, like the anchor by
// that share of the reference). With `jumpInnovationFactor`, a smaller move larger than the
// track's own motion explains must look that much more like the learnt template instead, and a
// jump that far from a prediction still like the anchor by `jumpAnchorShare` is refused.
bool keepsIdentity(EngineState& engine, const cv::Mat& grey, cv::Point2f predicted,
                   const Measurement& m);

// Whether the track may be held on `predicted` instead of lost: the place still stands out of
// the sky and looks like the anchor by at least `holdAnchorShare` of the reference.
bool mayHold(EngineState& engine, const cv::Mat& grey, cv::Point2f predicted);

// Whether a reacquisition candidate looks like the selected target: by `reacquireAnchorShare` of
// the reference, and, when `lostAt` is given, more than the place the target was lost by a margin
// that grows with the distance from it (a still target stays where it was).
bool reacquisitionLooksRight(EngineState& engine, const cv::Mat& grey, const Measurement& m,
                             std::optional<cv::Point2f> lostAt);

}  // namespace orvane
