/*
 * Fills the per-target record from a single engine and flattens such records into caller-facing
 * results. In the single-target update the record is built after the engine's commit and narrowed
 * at once; the multi-target update narrows the records its coordinator returns.
 */
#include "front/results.hpp"

#include <utility>

namespace orvane {

TargetResult singleTargetRecord(const TrackEstimate& estimate, const TemplateTracker& engine) {
  const TrackSnapshot& track = engine.track();
  TargetResult r;
  r.slotId = estimate.targetId;
  r.estimate = estimate;
  r.targetScore = track.targetScore;
  r.targetCandidateScore = track.candidateScore;
  r.confidence = track.confidence;
  r.reason = track.reason;
  return r;
}

TrackResult narrowResult(std::int32_t frame, TargetResult& record) {
  const TrackEstimate& estimate = record.estimate;
  TrackResult r;
  r.frame = frame;
  // The id comes from the estimate, not from slotId; singleTargetRecord sets both to the same
  // value.
  r.id = estimate.targetId;
  r.state = estimate.state;
  r.lost = estimate.state == TrackState::lost;
  r.box = estimate.box;
  r.center = estimate.center;
  r.hits = estimate.hits;
  r.misses = estimate.misses;
  r.speed = estimate.speed;
  r.targetScore = static_cast<float>(record.targetScore);
  r.targetCandidateScore = static_cast<float>(record.targetCandidateScore);
  r.confidence = static_cast<float>(record.confidence);
  r.anchorAppearance = static_cast<float>(record.anchorAppearance);
  r.geometryConfidence = static_cast<float>(record.geometryConfidence);
  // Moving leaves the record's reason unspecified, so a record should be narrowed once and its
  // reason not read afterwards.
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
