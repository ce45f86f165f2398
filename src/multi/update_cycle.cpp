#include "multi/update_cycle.hpp"

#include "engine/shared_scene_cut.hpp"
#include "geometry/geometry.hpp"
#include "multi/cells.hpp"
#include "multi/contact_view.hpp"
#include "multi/ownership.hpp"
#include "multi/parting.hpp"
#include "multi/slots.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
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
void neighbourCenters(const std::vector<TargetSlot>& slots,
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
  // A prediction that has left the view is no sighting to wait on: the target stays lost.
  const cv::Point2f c = boxCenter(e.box);
  if (!(c.x >= 0.0f && c.y >= 0.0f && c.x < static_cast<float>(frame.width) &&
        c.y < static_cast<float>(frame.height))) {
    return;
  }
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

// How many misses a lost target is still reported from its prediction for.
std::int32_t predictionMisses(const MultiTargetState& tracker) {
  const std::int32_t own = tracker.config.predictionMisses;
  return own >= 0 ? own : tracker.params.maxPredictionMisses;
}

// The buffer this update keeps its grey frame in, once no engine holds it any more.
cv::Mat& updateBuffer(MultiTargetState& tracker) {
  cv::Mat& buffer = tracker.greyFrames[tracker.greyIndex];
  if (buffer.u != nullptr && buffer.u->refcount > 1) buffer.release();
  return buffer;
}

// Hands the shared frame to an engine for its commit or coast, which keeps it without a copy.
struct Handover {
  TemplateTracker& engine;
  Handover(TemplateTracker& e, const cv::Mat& kept) : engine(e) { engine.handOverGrey(kept); }
  ~Handover() { engine.releaseHandedGrey(); }
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;
};

}  // namespace

const cv::Mat& greyOf(MultiTargetState& tracker, const cv::Mat& frame) {
  if (frame.channels() == 1) return frame;
  cv::Mat& buffer = updateBuffer(tracker);
  cv::cvtColor(frame, buffer, cv::COLOR_BGR2GRAY);
  return buffer;
}

namespace {

// What one update knows about its slots, in slot order, filled in phase by phase.
struct CycleFrame {
  const cv::Mat& frame;
  // The tracker's buffer: the one copy of the grey frame that every engine keeps. Touching
  // targets' views are painted in it for the time of their proposals (see contact_view.hpp).
  cv::Mat& grey;
  // The colour frame holds the very pixels of the grey one (the caller's frame was grey).
  bool colourIsGrey;
  cv::Size size;
  double dtSeconds;
  bool several;
  std::vector<cv::Point2f> predictedCenters;
  std::vector<cv::Rect2f> predictedBoxes;
  std::vector<TemplateTrackerProposal> proposals;
  std::vector<TargetResult> results;
  std::vector<Ownership> ownership;
  std::vector<Claim> claims;
  std::vector<bool> interacting;
  // The views touching targets measure in; none when the profile leaves them off.
  std::optional<ContactViews> views;
  // Whether each engine is told the size of its last reported box. An engine that reports the box
  // at the drawn scale is not: that size says nothing of what it measures, and a second target
  // must not change how the first is measured.
  bool hintSizes = true;
  // The scene-cut verdict of this frame, for the engines that measure in the frame itself.
  SharedSceneCut sceneCut;

  CycleFrame(const cv::Mat& colour, cv::Mat& kept, bool sameAsGrey, double dt, std::size_t n)
      : frame(colour),
        grey(kept),
        colourIsGrey(sameAsGrey),
        size(kept.cols, kept.rows),
        dtSeconds(dt),
        several(n > 1),
        predictedCenters(n),
        predictedBoxes(n),
        proposals(n),
        results(n) {}
};

TargetCount targetsOf(const CycleFrame& cycle) {
  return cycle.several ? TargetCount::several : TargetCount::one;
}

// The update's buffer holding `greyIn`; no copy when the caller converted into it already.
cv::Mat& keepGrey(MultiTargetState& tracker, const cv::Mat& greyIn) {
  cv::Mat& kept = updateBuffer(tracker);
  if (greyIn.data != kept.data || greyIn.size() != kept.size() || greyIn.type() != kept.type()) {
    greyIn.copyTo(kept);
  }
  return kept;
}

// Every slot's motion prediction, made before any engine looks at the frame.
void predict(const std::vector<TargetSlot>& slots, CycleFrame& cycle) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const SlotPrediction p = predictSlot(slots[i], cycle.dtSeconds);
    cycle.predictedCenters[i] = p.center;
    cycle.predictedBoxes[i] = p.box;
  }
}

// When the profile separates touching targets: the views they measure in, each with the targets
// it touches hidden.
void planViews(MultiTargetState& tracker, CycleFrame& cycle) {
  if (!tracker.config.separateTouchingTargets || !cycle.several) return;
  std::vector<EnginePrediction> predicted = enginePredictions(tracker.slots, cycle.dtSeconds);
  std::vector<std::vector<std::size_t>> touching =
      touchingSlots(tracker.params, tracker.slots, predicted);
  const bool anyTouching =
      std::any_of(touching.begin(), touching.end(),
                  [](const std::vector<std::size_t>& t) { return !t.empty(); });
  cycle.views.emplace(tracker.contact, cycle.frame, cycle.grey, cycle.colourIsGrey,
                      std::move(predicted), std::move(touching));
  // Nothing is painted on a frame where no targets touch.
  cv::Mat& previous = tracker.greyFrames[tracker.greyIndex ^ 1];
  if (anyTouching && !previous.empty()) {
    std::vector<bool> keeps(tracker.slots.size());
    for (std::size_t i = 0; i < keeps.size(); ++i) {
      keeps[i] = tracker.slots[i].engine->previousGrey().data == previous.data;
    }
    cycle.views->alsoPaintPrevious(previous, std::move(keeps));
  }
}

// Slot i's proposal with `owned` closed to it, in its own view of the frame.
TemplateTrackerProposal proposeFor(std::vector<TargetSlot>& slots, CycleFrame& cycle, std::size_t i,
                                   const std::vector<cv::Rect2f>& owned) {
  TargetSlot& slot = slots[i];
  const bool own = cycle.views && cycle.views->touches(i);
  const cv::Mat& frame = own ? cycle.views->frameFor(i) : cycle.frame;
  const cv::Mat& grey = own ? cycle.views->greyFor(i) : cycle.grey;
  const std::optional<cv::Size2f> hint =
      cycle.hintSizes ? std::optional<cv::Size2f>(slot.motionSize) : std::nullopt;
  // The painted view is put back as soon as the engine has looked, also when it throws.
  struct PutBack {
    std::optional<ContactViews>& views;
    ~PutBack() {
      if (views) views->restore();
    }
  } putBack{cycle.views};
  // A painted view is another frame than the one the verdict was reached on.
  struct Lend {
    TemplateTracker& engine;
    Lend(TemplateTracker& e, SharedSceneCut* shared) : engine(e) { engine.shareSceneCut(shared); }
    ~Lend() { engine.shareSceneCut(nullptr); }
    Lend(const Lend&) = delete;
    Lend& operator=(const Lend&) = delete;
  } lend(*slot.engine, own ? nullptr : &cycle.sceneCut);
  return slot.engine->propose(frame, grey, owned, hint, cycle.dtSeconds, targetsOf(cycle));
}

// Every slot's first proposal, with nothing closed to it, and its result.
void propose(std::vector<TargetSlot>& slots, CycleFrame& cycle) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    cycle.proposals[i] = proposeFor(slots, cycle, i, kNoOwnedRegions);
    cycle.results[i] = resultFromProposal(slots[i], cycle.proposals[i]);
  }
}

// Who claims whose prediction, and then who owns each observation; targets that measured apart
// in their views contest nothing with each other.
void decideOwnership(const MultiTargetParams& params, const std::vector<TargetSlot>& slots,
                     CycleFrame& cycle) {
  const SeparatedPairs separated =
      cycle.views ? cycle.views->separatedPairs(cycle.proposals) : SeparatedPairs{};
  cycle.claims = analyseClaims(params, slots, cycle.results, cycle.proposals,
                               cycle.predictedCenters, cycle.predictedBoxes, separated);
  cycle.ownership = resolveOwnership(params, slots, cycle.results, cycle.claims, separated);
}

// A target displaced by another looks again with the owner's box closed to it; ownership and
// claims are then decided again when any target did.
void reproposeDisplaced(const MultiTargetParams& params, std::vector<TargetSlot>& slots,
                        CycleFrame& cycle) {
  const std::size_t n = slots.size();
  std::vector<TargetResult>& results = cycle.results;
  bool reproposed = false;
  for (std::size_t i = 0; i < n; ++i) {
    const Ownership& own = cycle.ownership[i];
    if (results[i].estimate.state == TrackState::lost || own.owns || own.ambiguous ||
        own.ownerId <= 0) {
      continue;
    }
    std::size_t j = 0;
    while (j < n && results[j].slotId != own.ownerId) ++j;
    if (j == n || results[j].estimate.state == TrackState::lost) continue;
    const std::vector<cv::Rect2f> owned{results[j].estimate.box};
    cycle.proposals[i] = proposeFor(slots, cycle, i, owned);
    results[i] = resultFromProposal(slots[i], cycle.proposals[i]);
    reproposed = true;
  }
  if (reproposed) decideOwnership(params, slots, cycle);
}

// Interaction, held for a few frames after the last contact.
void markInteraction(const MultiTargetParams& params, std::vector<TargetSlot>& slots,
                     CycleFrame& cycle) {
  const std::size_t n = slots.size();
  const std::vector<TargetResult>& results = cycle.results;
  std::vector<bool>& interacting = cycle.interacting;
  interacting.assign(n, false);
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
}

// A target that was lost and a reacquisition search brings back on weak evidence, unless its
// claim is trusted.
bool weakReacquisition(const MultiTargetState& tracker, const CycleFrame& cycle, std::size_t i) {
  const TargetSlot& slot = tracker.slots[i];
  const TargetResult& result = cycle.results[i];
  const Claim& claim = cycle.claims[i];
  const bool trusted = tracker.config.useCorrelation && claim.claimedBy <= 0 &&
                       !claim.ambiguousClaim && !claim.predictionOverlap && claim.nearOwnPrediction;
  const bool resultLost = result.estimate.state == TrackState::lost;
  return cycle.several && slot.lastState == TrackState::lost && !resultLost && result.method &&
         isReacquisition(*result.method) &&
         result.anchorAppearance < tracker.params.minOwnerAnchor && !trusted;
}

// The weakly reacquired target waits on its prediction, for as many misses as any lost target.
void coastWeakReacquire(const MultiTargetState& tracker, TargetSlot& slot, CycleFrame& cycle,
                        std::size_t i) {
  TargetResult& result = cycle.results[i];
  const Handover handover(*slot.engine, cycle.grey);
  takeEstimate(result, slot,
               slot.engine->coast(cycle.grey, "coast-weak-reacquire", cycle.dtSeconds));
  result.confidence = 0.0;
  result.reason = "coast-weak-reacquire";
  result.suppressed = true;
  result.modelLearningSuppressed = true;
  result.geometryUpdateSuppressed = true;
  if (result.estimate.misses <= predictionMisses(tracker)) {
    publishPrediction(slot, cycle.predictedBoxes[i], cycle.size, result,
                      "prediction-weak-reacquire");
  }
}

// A target whose observation another owns (or no one owns for sure) coasts for the owner.
void coastOwnedByOther(TargetSlot& slot, CycleFrame& cycle, std::size_t i) {
  TargetResult& result = cycle.results[i];
  const Ownership& own = cycle.ownership[i];
  const char* text = own.ambiguous ? "coast-ambiguous-owner" : "coast-owned-by-other";
  const Handover handover(*slot.engine, cycle.grey);
  takeEstimate(result, slot, slot.engine->coast(cycle.grey, text, cycle.dtSeconds));
  result.confidence = 0.0;
  result.reason = text;
  result.suppressed = true;
  result.suppressedById = own.ambiguous ? 0 : own.ownerId;
  result.modelLearningSuppressed = true;
  result.geometryUpdateSuppressed = true;
  if (result.interacting) {
    publishPrediction(slot, cycle.predictedBoxes[i], cycle.size, result,
                      own.ambiguous ? "prediction-ambiguous-owner" : "prediction-owned-by-other");
  }
}

// How the target commits: it learns unless interacting. A lone target takes its geometry as
// measured, and so does an engine that keeps the user's box scale (its box is sized from the
// drawn box, not from the measurement, so a neighbour must not change it); among several, any
// other confirmed target away from others has its geometry cut to its ownership cell, and any
// other measured one keeps its box.
CommitOptions commitOptions(const MultiTargetState& tracker, CycleFrame& cycle, std::size_t i,
                            std::vector<cv::Point2f>& others) {
  const MultiTargetParams& params = tracker.params;
  const TemplateTrackerProposal& proposal = cycle.proposals[i];
  TargetResult& result = cycle.results[i];
  CommitOptions options;
  options.learn = !result.interacting;
  options.applyGeometry = false;
  if (!cycle.several || tracker.config.keepUserBoxScale) {
    options.applyGeometry = true;
  } else if (proposal->hasGeometry) {
    if (result.estimate.state == TrackState::confirmed && params.useOwnershipCells &&
        !result.interacting) {
      neighbourCenters(tracker.slots, cycle.results, cycle.proposals, cycle.ownership, i, others);
      const CellStep cell =
          cellStep(params, tracker.config, tracker.slots[i], proposal, others, cycle.size);
      options.applyGeometry = cell.applyGeometry;
      options.cellBox = cell.cellBox;
      options.unclipped = cell.unclipped;
      result.geometryOwnershipConstrained = cell.geometryOwnershipConstrained;
      result.geometryUpdateSuppressed = cell.geometryUpdateSuppressed;
    } else {
      result.geometryUpdateSuppressed = true;
    }
  }
  return options;
}

// The target a duplicate that found nothing this frame is shadowing, 0 when none: the target it
// was locked as a duplicate of, as long as the duplicate has never seen anything of its own and
// that target keeps its object this frame.
std::int32_t shadowedHolder(const MultiTargetState& tracker, const CycleFrame& cycle,
                            std::size_t i) {
  const TargetSlot& slot = tracker.slots[i];
  if (slot.duplicateOf == 0 || slot.ownSighting) return 0;
  for (std::size_t j = 0; j < cycle.results.size(); ++j) {
    if (j == i || cycle.results[j].slotId != slot.duplicateOf) continue;
    const bool keeps =
        cycle.ownership[j].owns && cycle.results[j].estimate.state != TrackState::lost;
    return keeps ? slot.duplicateOf : 0;
  }
  return 0;
}

// A target that owns its observation, or has none, commits its proposal; one lost on it shows its
// prediction for a few misses. A duplicate that found nothing beside the object its original holds
// is reported as suppressed by that target rather than as plainly lost: it lost nothing of its
// own, the one object there is the original's.
void commitProposal(MultiTargetState& tracker, CycleFrame& cycle, std::size_t i,
                    std::vector<cv::Point2f>& others) {
  TargetSlot& slot = tracker.slots[i];
  TargetResult& result = cycle.results[i];
  const TemplateTrackerProposal& proposal = cycle.proposals[i];
  if (!proposal) {
    throw std::invalid_argument("cannot commit an invalid template tracker proposal");
  }
  const CommitOptions options = commitOptions(tracker, cycle, i, others);
  {
    const Handover handover(*slot.engine, cycle.grey);
    takeEstimate(result, slot, slot.engine->commit(proposal, cycle.frame, cycle.grey, options));
  }

  const bool nowLost = result.estimate.state == TrackState::lost;
  if (nowLost) {
    if (cycle.several && slot.hasEstimate && result.estimate.misses <= predictionMisses(tracker)) {
      publishPrediction(slot, cycle.predictedBoxes[i], cycle.size, result, "prediction-unobserved");
    }
    if (const std::int32_t holder = shadowedHolder(tracker, cycle, i); holder != 0) {
      result.suppressed = true;
      result.suppressedById = holder;
    }
  } else {
    slot.observedCenter = proposal->observationCenter;
  }
  if (!result.predictionOnly) {
    result.modelLearningSuppressed = result.interacting && !nowLost;
    result.geometryUpdateSuppressed = result.geometryUpdateSuppressed && !nowLost;
  }
}

// Each slot in turn: a weak reacquisition coasts, a target owned by another coasts, the owner
// commits. Later slots see the earlier ones' committed results.
void commitOrCoast(MultiTargetState& tracker, CycleFrame& cycle) {
  const std::size_t n = tracker.slots.size();
  std::vector<cv::Point2f> others;
  others.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    TargetSlot& slot = tracker.slots[i];
    TargetResult& result = cycle.results[i];
    const Ownership& own = cycle.ownership[i];
    result.interacting = cycle.interacting[i];
    if (weakReacquisition(tracker, cycle, i)) {
      coastWeakReacquire(tracker, slot, cycle, i);
    } else if (result.estimate.state != TrackState::lost && !own.owns) {
      coastOwnedByOther(slot, cycle, i);
    } else {
      commitProposal(tracker, cycle, i, others);
    }
  }
}

// Free motion carried on from before a contact tells which bird of a pair that parts is whose,
// at most this long after the contact began (s): birds turn, and a longer guess says nothing.
// The contact begins when the boxes first come within interaction distance, well before the
// blobs touch: look-alikes crossing at a shallow angle stay that close for two to three seconds.
constexpr double kLongestCarriedMotion = 4.0;

// Touching targets measured apart from each other keep their sides while they touch; a pair that
// crossed meanwhile is matched back to its own birds as it parts.
void matchParted(MultiTargetState& tracker, CycleFrame& cycle) {
  if (!tracker.config.separateTouchingTargets || !cycle.several) return;
  matchPartedPairs(tracker.slots, cycle.results, cycle.proposals, cycle.dtSeconds,
                   kLongestCarriedMotion);
}

// The slots' own memories after the frame, and the grey buffer the next update writes.
void updateSlotMemories(MultiTargetState& tracker, const CycleFrame& cycle) {
  const std::size_t n = tracker.slots.size();
  for (std::size_t i = 0; i < n; ++i) {
    updateSlotMotion(tracker.slots[i], cycle.results[i], cycle.proposals[i],
                     cycle.predictedCenters[i], tracker.config.velocityDecay);
  }
  for (std::size_t i = 0; i < n; ++i) updateSlotState(tracker.slots[i], cycle.results[i]);
  updateFreeMotion(tracker.slots, cycle.results, cycle.dtSeconds, kLongestCarriedMotion);
  tracker.greyIndex ^= 1;
}

}  // namespace

std::vector<TargetResult> updateAll(MultiTargetState& tracker, const cv::Mat& frame,
                                    const cv::Mat& greyIn, double dtSeconds) {
  const std::size_t n = tracker.slots.size();
  if (n == 0) throw std::runtime_error("call initialize() before update()");
  const bool colourIsGrey = frame.data == greyIn.data && frame.size() == greyIn.size() &&
                            frame.type() == greyIn.type() && frame.step == greyIn.step;
  CycleFrame cycle(frame, keepGrey(tracker, greyIn), colourIsGrey, dtSeconds, n);
  cycle.hintSizes = !tracker.config.keepUserBoxScale;
  predict(tracker.slots, cycle);
  planViews(tracker, cycle);
  propose(tracker.slots, cycle);
  decideOwnership(tracker.params, tracker.slots, cycle);
  reproposeDisplaced(tracker.params, tracker.slots, cycle);
  markInteraction(tracker.params, tracker.slots, cycle);
  commitOrCoast(tracker, cycle);
  matchParted(tracker, cycle);
  updateSlotMemories(tracker, cycle);
  return std::move(cycle.results);
}

}  // namespace orvane
