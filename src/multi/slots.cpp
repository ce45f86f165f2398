/*
 * Carries a slot's motion from frame to frame and turns a proposal into the slot's result.
 * predictSlot reads the motion fields that updateSlotMotion writes, and a predicted centre is
 * handed back to updateSlotMotion as the place to coast to. updateSlotState writes separate
 * fields, so an interacting result can still refresh the estimate while the motion only coasts.
 */
#include "multi/slots.hpp"

#include "geometry/time_step.hpp"

#include <stdexcept>

namespace orvane {

namespace {

bool usableSide(float side) {
  return side >= 2.0f;
}

}  // namespace

SlotPrediction predictSlot(const TargetSlot& slot, double dtSeconds) {
  const float dtc = clampedStepF(dtSeconds);
  SlotPrediction p;
  p.center = slot.motionCenter + slot.motionVelocity * dtc;
  float w = slot.motionSize.width;
  float h = slot.motionSize.height;
  // The negated test also catches a NaN side. Both sides are replaced together: a motion size of 1
  // by 30 gives the whole initial size, not a mix.
  if (!(usableSide(w) && usableSide(h))) {
    w = static_cast<float>(slot.initialSize.width);
    h = static_cast<float>(slot.initialSize.height);
  }
  p.box = cv::Rect2f(p.center.x - 0.5f * w, p.center.y - 0.5f * h, w, h);
  return p;
}

void updateSlotMotion(TargetSlot& slot, const TargetResult& result,
                      const TemplateTrackerProposal& proposal, cv::Point2f predictedCenter,
                      double velocityDecay) {
  if (result.suppressed || result.estimate.state == TrackState::lost || result.predictionOnly ||
      result.interacting) {
    slot.motionCenter = predictedCenter;
    slot.motionVelocity *= static_cast<float>(velocityDecay);
    return;
  }
  // Checked only past the coasting branch, which never reads the proposal and so accepts an empty
  // one.
  if (!proposal) throw std::logic_error("invalid template tracker proposal");
  slot.motionCenter = proposal->observationCenter;
  slot.motionVelocity = result.estimate.velocity;
  const float w = result.estimate.box.width;
  const float h = result.estimate.box.height;
  if (usableSide(w) && usableSide(h)) slot.motionSize = cv::Size2f(w, h);
}

void updateSlotState(TargetSlot& slot, const TargetResult& result) {
  if (result.suppressed || result.predictionOnly) {
    // Overrides whatever state the result carries; the last stored estimate stays as it was.
    slot.lastState = TrackState::lost;
    return;
  }
  slot.lastState = result.estimate.state;
  if (result.estimate.state != TrackState::lost) {
    slot.estimate = result.estimate;
    slot.hasEstimate = true;
    slot.ownSighting = true;
  }
}

TargetResult resultFromProposal(const TargetSlot& slot, const TemplateTrackerProposal& proposal) {
  if (!proposal) throw std::logic_error("invalid template tracker proposal");
  const TemplateTrackerProposal::Impl& p = *proposal;
  TargetResult r;
  r.slotId = slot.id;
  r.estimate = p.estimate;
  r.estimate.targetId = slot.id;
  // The observation replaces the estimate's box and centre, while its velocity and state are kept.
  r.estimate.box = p.observationBox;
  r.estimate.center = p.observationCenter;
  r.targetScore = p.targetScore;
  r.targetCandidateScore = p.candidateScore;
  r.confidence = p.confidence;
  r.anchorAppearance = p.anchorAppearance;
  r.geometryConfidence = p.geometryConfidence;
  r.reason = p.reason;
  r.method = p.method;
  return r;
}

}  // namespace orvane
