#include "front/results.hpp"

#include <utility>

namespace orvane {
namespace {

TrackResult fromEstimate(std::int32_t frame, const TrackEstimate& estimate) {
  TrackResult r;
  r.frame = frame;
  r.id = estimate.targetId;
  r.state = estimate.state;
  r.lost = estimate.state == TrackState::lost;
  r.box = estimate.box;
  r.center = estimate.center;
  r.hits = estimate.hits;
  r.misses = estimate.misses;
  r.speed = estimate.speed;
  return r;
}

}  // namespace

TrackResult singleTargetResult(std::int32_t frame, const TrackEstimate& estimate,
                               const TemplateTracker& engine) {
  TrackResult r = fromEstimate(frame, estimate);
  const TrackSnapshot& track = engine.track();
  r.targetScore = static_cast<float>(track.targetScore);
  r.targetCandidateScore = static_cast<float>(track.candidateScore);
  r.confidence = static_cast<float>(track.confidence);
  r.reason = track.reason;
  return r;
}

TrackResult multiTargetResult(std::int32_t frame, TargetResult& record) {
  TrackResult r = fromEstimate(frame, record.estimate);
  r.targetScore = static_cast<float>(record.targetScore);
  r.targetCandidateScore = static_cast<float>(record.targetCandidateScore);
  r.confidence = static_cast<float>(record.confidence);
  r.anchorAppearance = static_cast<float>(record.anchorAppearance);
  r.geometryConfidence = static_cast<float>(record.geometryConfidence);
  r.reason = std::move(record.reason);
  r.suppressed = record.suppressed;
  r.suppressedById = record.suppressedById;
  r.interacting = record.interacting;
  r.modelLearningSuppressed = record.modelLearningSuppressed;
  r.geometryUpdateSuppressed = record.geometryUpdateSuppressed;
  r.geometryOwnershipConstrained = record.geometryOwnershipConstrained;
  r.predictionOnly = record.predictionOnly;
  return r;
}

}  // namespace orvane
