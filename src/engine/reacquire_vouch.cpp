#include "engine/reacquire_vouch.hpp"

#include "engine/evidence.hpp"
#include "geometry/geometry.hpp"

#include <algorithm>

namespace orvane {
namespace {

// However alike, a candidate this unsure of its own contrast and shape is not taken.
constexpr double kVouchedMinConfidence = 0.3;
// The reference likeness is never taken below this, so that a target unlike itself on the first
// frame after the lock does not vouch for any clutter.
constexpr double kMinReference = 0.4;

}  // namespace

bool vouchedByAnchor(EngineState& engine, const cv::Mat& grey, const Measurement& candidate) {
  const double share = engine.config.reacquireVouchShare;
  if (!(share > 0.0) || candidate.confidence < kVouchedMinConfidence) return false;
  if (engine.overlapsOwnedRegion(candidate)) return false;
  // A target lost at the frame's edge most likely left the view; it comes back only on the full
  // evidence, not on likeness alone (another of its kind may fly in).
  if (touchesFrameEdge(engine.track.box, grey.size())) return false;
  const double likeness = std::max(anchorLikeness(engine, grey, candidate.center),
                                   anchorLikenessOfBox(engine, grey, candidate.box));
  return likeness >= share * std::max(engine.track.anchorReference, kMinReference);
}

}  // namespace orvane
