#include "multi/update_cycle.hpp"

#include "geometry/geometry.hpp"
#include "multi/cells.hpp"
#include "multi/ownership.hpp"
#include "multi/slots.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane {

namespace {

bool usableBox(const cv::Rect2f& b) {
  return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) &&
         std::isfinite(b.height) && b.width >= 2.0f && b.height >= 2.0f;
}

void takeEstimate(TargetResult& result, const TargetSlot& slot, const TrackEstimate& e) {
  result.estimate = e;
  result.estimate.targetId = slot.id;
}

const std::vector<cv::Rect2f> kNoOwnedRegions;

// The centres the cell of slot t must keep away from, in slot order.
void neighbourCentres(const std::vector<TargetSlot>& slots,
                      const std::vector<TargetResult>& results,
                      const std::vector<TemplateTrackerProposal>& proposals,
                      const std::vector<Ownership>& ownership, std::size_t t,
                      std::vector<cv::Point2f>& out) {
  out.clear();
  for (std::size_t o = 0; o < slots.size(); ++o) {
    if (o == t) continue;
    if (ownership[o].owns && results[o].estimate.state != TrackState::lost && proposals[o]) {
      out.push_back(proposals[o]->observationCenter);
    } else if (slots[o].hasEstimate) {
      out.push_back(slots[o].observedCenter);
    }
  }
}

}  // namespace

void publishPrediction(const TargetSlot& slot, const cv::Rect2f& predictedBox, cv::Size frame,
                       TargetResult& result, std::string_view reason) {
  TrackEstimate& e = result.estimate;
  if (!usableBox(e.box)) {
    e.box = clipToFrame(predictedBox, frame);
    e.center = cv::Point2f(e.box.x + 0.5f * e.box.width, e.box.y + 0.5f * e.box.height);
    e.velocity = slot.motionVelocity;
    e.speed = speedOf(e.velocity);
  }
  if (e.box.width < 2.0f || e.box.height < 2.0f) return;
  e.state = TrackState::tentative;
  result.targetScore = 0.0;
  result.targetCandidateScore = 0.0;
  result.confidence = 0.0;
  result.anchorAppearance = 0.0;
  result.geometryConfidence = 0.0;
  result.geometryOwnershipConstrained = false;
  result.reason.assign(reason);
  result.predictionOnly = true;
  result.suppressed = true;
  result.modelLearningSuppressed = true;
  result.geometryUpdateSuppressed = true;
}

namespace {

// The buffer this update keeps its grey frame in, once no engine holds it any more.
cv::Mat& updateBuffer(MultiTargetTracker& tracker) {
  cv::Mat& buffer = tracker.greyFrames[tracker.greyIndex];
  if (buffer.u != nullptr && buffer.u->refcount > 1) buffer.release();
  return buffer;
}

// Hands the shared frame to an engine for its commit or coast, which keeps it without a copy.
struct Handover {
  TemplateTracker& engine;
  Handover(TemplateTracker& e, const cv::Mat& kept) : engine(e) { engine.nextGrey = kept; }
  ~Handover() { engine.nextGrey.release(); }
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;
};

}  // namespace

const cv::Mat& greyOf(MultiTargetTracker& tracker, const cv::Mat& frame) {
  if (frame.channels() == 1) return frame;
  cv::Mat& buffer = updateBuffer(tracker);
  cv::cvtColor(frame, buffer, cv::COLOR_BGR2GRAY);
  return buffer;
}

std::vector<TargetResult> updateAll(MultiTargetTracker& tracker, const cv::Mat& frame,
                                    const cv::Mat& greyIn, double dtSeconds) {
  std::vector<TargetSlot>& slots = tracker.slots;
  const MultiTargetParams& params = tracker.params;
  const std::size_t n = slots.size();
  if (n == 0) throw std::runtime_error("call initialize() before update()");
  const bool several = n > 1;
  // One copy of the frame for all engines (none when the caller converted into the buffer).
  cv::Mat& kept = updateBuffer(tracker);
  if (greyIn.data != kept.data || greyIn.size() != kept.size() || greyIn.type() != kept.type()) {
    greyIn.copyTo(kept);
  }
  const cv::Mat& grey = kept;
  const cv::Size frameSize(grey.cols, grey.rows);

  std::vector<cv::Point2f> predictedCenters(n);
  std::vector<cv::Rect2f> predictedBoxes(n);
  for (std::size_t i = 0; i < n; ++i) {
    const SlotPrediction p = predictSlot(slots[i], dtSeconds);
    predictedCenters[i] = p.center;
    predictedBoxes[i] = p.box;
  }

  std::vector<TemplateTrackerProposal> proposals(n);
  std::vector<TargetResult> results(n);
  for (std::size_t i = 0; i < n; ++i) {
    TargetSlot& slot = slots[i];
    proposals[i] =
        slot.engine->propose(frame, grey, kNoOwnedRegions, slot.motionSize, dtSeconds, several);
    results[i] = resultFromProposal(slot, proposals[i]);
  }

  std::vector<Ownership> ownership = resolveOwnership(params, slots, results);
  std::vector<Claim> claims =
      analyseClaims(params, slots, results, proposals, predictedCenters, predictedBoxes);

  // A target displaced by another looks again with the owner's box closed to it.
  bool reproposed = false;
  for (std::size_t i = 0; i < n; ++i) {
    const Ownership& own = ownership[i];
    if (results[i].estimate.state == TrackState::lost || own.owns || own.ambiguous ||
        own.ownerId <= 0) {
      continue;
    }
    std::size_t j = 0;
    while (j < n && results[j].slotId != own.ownerId) ++j;
    if (j == n || results[j].estimate.state == TrackState::lost) continue;
    const std::vector<cv::Rect2f> owned{results[j].estimate.box};
    TargetSlot& slot = slots[i];
    proposals[i] = slot.engine->propose(frame, grey, owned, slot.motionSize, dtSeconds, several);
    results[i] = resultFromProposal(slot, proposals[i]);
    reproposed = true;
  }
  if (reproposed) {
    ownership = resolveOwnership(params, slots, results);
    claims = analyseClaims(params, slots, results, proposals, predictedCenters, predictedBoxes);
  }

  // Interaction, held for a few frames after the last contact.
  std::vector<bool> interacting(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (!isEligible(results[i])) continue;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (!isEligible(results[j])) continue;
      if (boxesInteract(params, results[i].estimate.box, results[j].estimate.box)) {
        interacting[i] = true;
        interacting[j] = true;
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (interacting[i]) {
      slots[i].interactionHold = params.interactionHoldFrames;
    } else if (slots[i].interactionHold > 0) {
      interacting[i] = true;
      slots[i].interactionHold -= 1;
    }
  }

  std::vector<cv::Point2f> others;
  others.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    TargetSlot& slot = slots[i];
    TemplateTracker& engine = *slot.engine;
    TargetResult& result = results[i];
    const Ownership& own = ownership[i];
    const Claim& claim = claims[i];
    result.interacting = interacting[i];

    const bool trusted = tracker.config.useCorrelation && claim.claimedBy <= 0 &&
                         !claim.ambiguousClaim && !claim.predictionOverlap &&
                         claim.nearOwnPrediction;
    const bool resultLost = result.estimate.state == TrackState::lost;

    // A target that was lost and comes back on weak evidence waits on its prediction.
    if (several && slot.lastState == TrackState::lost && !resultLost &&
        result.reason.find("reacquire") != std::string::npos &&
        result.anchorAppearance < params.minOwnerAnchor && !trusted) {
      const Handover handover(engine, kept);
      takeEstimate(result, slot, engine.coast(grey, "coast-weak-reacquire", dtSeconds));
      result.confidence = 0.0;
      result.reason = "coast-weak-reacquire";
      result.suppressed = true;
      result.modelLearningSuppressed = true;
      result.geometryUpdateSuppressed = true;
      publishPrediction(slot, predictedBoxes[i], frameSize, result, "prediction-weak-reacquire");
      continue;
    }

    if (!resultLost && !own.owns) {
      const char* text = own.ambiguous ? "coast-ambiguous-owner" : "coast-owned-by-other";
      const Handover handover(engine, kept);
      takeEstimate(result, slot, engine.coast(grey, text, dtSeconds));
      result.confidence = 0.0;
      result.reason = text;
      result.suppressed = true;
      result.suppressedById = own.ambiguous ? 0 : own.ownerId;
      result.modelLearningSuppressed = true;
      result.geometryUpdateSuppressed = true;
      if (result.interacting) {
        publishPrediction(
            slot, predictedBoxes[i], frameSize, result,
            own.ambiguous ? "prediction-ambiguous-owner" : "prediction-owned-by-other");
      }
      continue;
    }

    const TemplateTrackerProposal& proposal = proposals[i];
    if (!proposal) {
      throw std::invalid_argument("cannot commit an invalid template tracker proposal");
    }
    const bool learn = !result.interacting;
    bool applyGeometry = false;
    std::optional<cv::Rect2f> cellBox;
    bool unclipped = false;
    if (!several) {
      applyGeometry = true;
    } else if (proposal->hasGeometry) {
      if (result.estimate.state == TrackState::confirmed && params.useOwnershipCells &&
          !result.interacting) {
        neighbourCentres(slots, results, proposals, ownership, i, others);
        const CellStep cell = cellStep(params, tracker.config, slot, proposal, others, frameSize);
        applyGeometry = cell.applyGeometry;
        cellBox = cell.cellBox;
        unclipped = cell.unclipped;
        result.geometryOwnershipConstrained = cell.geometryOwnershipConstrained;
        result.geometryUpdateSuppressed = cell.geometryUpdateSuppressed;
      } else {
        result.geometryUpdateSuppressed = true;
      }
    }
    {
      const Handover handover(engine, kept);
      takeEstimate(result, slot,
                   engine.commit(proposal, frame, grey,
                                 {.learn = learn,
                                  .applyGeometry = applyGeometry,
                                  .cellBox = cellBox,
                                  .unclipped = unclipped}));
    }

    const bool nowLost = result.estimate.state == TrackState::lost;
    if (nowLost) {
      if (several && slot.hasEstimate && result.estimate.misses <= params.maxPredictionMisses) {
        publishPrediction(slot, predictedBoxes[i], frameSize, result, "prediction-unobserved");
      }
    } else {
      slot.observedCenter = proposal->observationCenter;
    }
    if (!result.predictionOnly) {
      result.modelLearningSuppressed = result.interacting && !nowLost;
      result.geometryUpdateSuppressed = result.geometryUpdateSuppressed && !nowLost;
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    updateSlotMotion(slots[i], results[i], proposals[i], predictedCenters[i],
                     tracker.config.velocityDecay);
  }
  for (std::size_t i = 0; i < n; ++i) updateSlotState(slots[i], results[i]);
  tracker.greyIndex ^= 1;
  return results;
}

}  // namespace orvane
