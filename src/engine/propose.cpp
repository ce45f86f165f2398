#include "engine/propose.hpp"

#include "engine/apply.hpp"
#include "engine/counters.hpp"
#include "engine/evidence.hpp"
#include "engine/identity.hpp"
#include "engine/jump_gate.hpp"
#include "engine/large_target.hpp"
#include "engine/lost_step.hpp"
#include "engine/measure_input_of.hpp"
#include "engine/proposal.hpp"
#include "engine/reacquire.hpp"
#include "engine/recover_near.hpp"
#include "engine/shared_scene_cut.hpp"
#include "engine/still_memory.hpp"
#include "engine/still_place.hpp"
#include "geometry/geometry.hpp"
#include "geometry/time_step.hpp"
#include "measure/contrast.hpp"
#include "measure/motion.hpp"
#include "measure/sky_search.hpp"
#include "measure/template_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace orvane {

namespace {

// Boxes of at most this many pixels are tiny: they search their template before frame differencing
// and hold motion candidates to a higher standard.
constexpr std::int64_t kTinyArea = 100;

// Appearance score and confidence from which a target found where it was, in a frame that
// changed as a whole, is taken to be the same target in the same view.
constexpr double kSameViewAppearance = 0.5;
constexpr double kSameViewConfidence = 0.6;

// The confidence a tiny target's motion blob must reach: a floor, raised for blobs that look less
// like the target and while a reacquisition awaits confirmation.
struct TinyMotionFloors {
  double any;             // every tiny motion blob
  double lookAlikeBelow;  // appearance under which `unlike` applies
  double unlike;
  double poorLookBelow;  // appearance under which `poorLook` applies
  double poorLook;
  double reacquiring;  // while a reacquisition awaits confirmation
};
constexpr TinyMotionFloors kTinyMotion{0.68, 0.5, 0.7, 0.4, 0.75, 0.76};

std::int64_t boxArea(const cv::Rect& box) {
  return static_cast<std::int64_t>(box.width) * static_cast<std::int64_t>(box.height);
}

// What every rung needs to know about this frame.
struct Frame {
  const cv::Mat& frame;
  const cv::Mat& grey;
  double dt;
  int margin;
  cv::Rect predictedBox;
  cv::Point2f predictedBoxCenter;
};


// A candidate is taken when it is present, not on another target, acceptable, something stands
// out of the sky there as the target did at the lock (a peak in noise is no sighting), and it
// keeps the target's identity.
bool passes(EngineState& engine, const Frame& f, const std::optional<Measurement>& m) {
  return m && !engine.overlapsOwnedRegion(*m) && isAcceptable(engine, *m) &&
         standsOut(engine, f.grey, m->center) &&
         keepsIdentity(engine, f.grey, f.predictedBoxCenter, *m) &&
         !stillElsewhere(engine, f.grey, *m);
}

// Lost mode's contrast search of the whole frame runs on every this many lost frames.
constexpr std::int32_t kLostSearchPeriod = 4;

// The longest run of frames held on the prediction before the track is let go.
constexpr std::int32_t kMaxHolds = 90;

// The correlation filter's peak near the prediction, when it is sharp enough and reachable.
std::optional<Measurement> correlationCandidate(EngineState& engine, const Frame& f) {
  const EngineConfig& cfg = engine.config;
  const CorrelationResult r = engine.correlator.track(f.grey, f.predictedBoxCenter);
  if (!r.valid || r.psr < cfg.minCorrelationPsr || r.peakRatio > cfg.maxCorrelationPeakRatio ||
      !engine.speedGate(r.center, f.dt)) {
    return std::nullopt;
  }
  const double c = std::clamp(r.psr / 10.0, 0.0, 1.0);
  Measurement m;
  m.box = boxFromCenter(r.center, engine.track.box.size(), f.grey.size());
  m.center = r.center;
  m.appearance = c;
  m.cost = 1.0 - c;
  m.confidence = c;
  m.method = MeasureMethod::correlation;
  m.peakPsr = 0.0;
  m.peakRatio = 1.0;
  m.peakStatsValid = false;
  m.correlationPsr = r.psr;
  m.touchesWindowEdge = false;
  return m;
}

// With the assist on, a correlation peak must also stay near the predicted box.
bool withinJumpGate(const EngineState& engine, const Frame& f, cv::Point2f peak) {
  return pointDistance(peak, f.predictedBoxCenter) <=
         jumpGateRadius(engine.config, engine.track.box);
}

std::optional<Measurement> contrastCandidate(EngineState& engine, const Frame& f, int polarity) {
  return measureContrast(measureInputOf(engine), f.frame, f.grey, f.predictedBox, f.margin, f.dt,
                         {polarity, SpeedGate::on, SearchArea::window});
}

// A large target's boundary; a blob that runs out of the window (with `boundaryInsideWindow`) is
// more than the target, which is then measured as a small one is, by its contrast.
std::optional<Measurement> boundaryCandidate(EngineState& engine, const Frame& f) {
  const cv::Rect window = growAndClip(f.predictedBox, f.margin, f.grey.cols, f.grey.rows);
  if (window.width <= 0 || window.height <= 0) return std::nullopt;
  const double side = std::max(engine.track.box.width, engine.track.box.height);
  const double maxDistance = std::max(1.5 * side, static_cast<double>(f.margin));
  std::optional<Measurement> m =
      measureBoundary(measureInputOf(engine), f.frame, f.grey, window, engine.track.box.size(),
                      maxDistance, f.dt, f.predictedBoxCenter, SpeedGate::on);
  if (m && !boundaryFitsWindow(engine.config, *m, window, f.grey.size())) {
    return contrastCandidate(engine, f, engine.lock.polarity);
  }
  return m;
}

// With the assist on, the jump guard holds a correlation peak far from the prediction back to the
// prediction itself. A prediction off the frame is no sighting of the target: a track that left
// the frame must not stay confirmed there.
bool heldOffTheFrame(const EngineState& engine, cv::Point2f predicted, cv::Size frame,
                     const Measurement& m) {
  const EngineConfig& cfg = engine.config;
  if (!cfg.useCorrelationAssist) return false;
  const bool inside = predicted.x >= 0.0f && predicted.y >= 0.0f &&
                      predicted.x <= static_cast<float>(frame.width) &&
                      predicted.y <= static_cast<float>(frame.height);
  if (inside) return false;
  return pointDistance(m.center, predicted) > jumpGateRadius(cfg, engine.track.box);
}

TrackEstimate accept(EngineState& engine, const Frame& f, const Measurement& m) {
  return acceptMeasurement(engine, f.frame, f.grey, m, f.dt);
}

// A frame nothing was taken in: held on the prediction while the target still looks as it did
// there, else a miss.
TrackEstimate miss(EngineState& engine, const Frame& f, const char* reason) {
  // Among several targets the cycle decides who holds an object from their sightings, so only a
  // lone target holds on its prediction.
  if (!engine.context.multiTarget && engine.track.holds < kMaxHolds &&
      engine.track.reacquireStreak == 0 && mayHold(engine, f.grey, f.predictedBoxCenter)) {
    engine.predictStep(f.dt, f.grey.cols, f.grey.rows);
    countUp(engine.track.holds);
    engine.track.reason = "hold-anchor";
    return engine.emitEstimate(TrackState::tentative);
  }
  if (!engine.context.multiTarget && mayHoldBriefly(engine, f.grey, f.predictedBoxCenter)) {
    engine.predictStep(f.dt, f.grey.cols, f.grey.rows);
    countUp(engine.track.holds);
    // Nothing was measured: a cut to another view in this frame is still searched.
    engine.track.candidateScore = 0.0;
    engine.track.confidence = 0.0;
    engine.track.reason = "hold-brief";
    return engine.emitEstimate(TrackState::tentative);
  }
  return handleMiss(engine, f.frame, f.grey, f.dt, reason);
}

// Tries the measurement methods in the order that fits the target; the first candidate that
// passes ends the frame, and the template search's verdict decides a frame nothing else took.
TrackEstimate runLadder(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey, double dt) {
  const EngineConfig& cfg = engine.config;
  const cv::Point2f predicted = engine.track.center + engine.track.velocity * clampedStepF(dt);
  const cv::Rect predictedBox = boxFromCenter(predicted, engine.track.box.size(), grey.size());
  const Frame f{frame, grey, dt, searchMargin(engine, dt), predictedBox, boxCenter(predictedBox)};
  noteAnchorReference(engine, grey, f.predictedBoxCenter);

  if (cfg.useCorrelation) {
    const std::optional<Measurement> m = correlationCandidate(engine, f);
    if (passes(engine, f, m) && (!cfg.useCorrelationAssist || withinJumpGate(engine, f, m->center)) &&
        !heldOffTheFrame(engine, predicted, grey.size(), *m)) {
      return accept(engine, f, *m);
    }
  }

  std::optional<TemplateSearchResult> templ;
  if (engine.lock.largeTarget) {
    const std::optional<Measurement> m = boundaryCandidate(engine, f);
    if (passes(engine, f, m)) return accept(engine, f, *m);
  } else {
    if (engine.lock.polarity != 0) {
      std::optional<Measurement> m = contrastCandidate(engine, f, engine.lock.polarity);
      if (!m) m = contrastCandidate(engine, f, 0);
      if (passes(engine, f, m)) return accept(engine, f, *m);
    }
    if (boxArea(engine.track.box) <= kTinyArea) {
      templ = searchTemplate(measureInputOf(engine), frame, grey, predictedBox, f.margin, dt);
      if (passes(engine, f, templ->measurement)) return accept(engine, f, *templ->measurement);
    }
    {
      const std::optional<Measurement> m =
          measureMotion(measureInputOf(engine), frame, grey, predictedBox, f.margin, dt);
      if (passes(engine, f, m)) return accept(engine, f, *m);
    }
    if (engine.lock.polarity == 0) {
      const std::optional<Measurement> m = contrastCandidate(engine, f, 0);
      if (passes(engine, f, m)) return accept(engine, f, *m);
    }
  }

  if (!templ)
    templ = searchTemplate(measureInputOf(engine), frame, grey, predictedBox, f.margin, dt);
  engine.track.targetScore = templ->templateScore;
  const std::optional<Measurement>& m = templ->measurement;
  if (!m) return miss(engine, f, templ->failReason);
  if (engine.overlapsOwnedRegion(*m)) return miss(engine, f, "lost-owned-region");
  if (!isAcceptable(engine, *m)) return miss(engine, f, "lost-low-confidence");
  if (!standsOut(engine, grey, m->center)) return miss(engine, f, "lost-empty-sky");
  if (!keepsIdentity(engine, grey, f.predictedBoxCenter, *m)) {
    return miss(engine, f, "lost-unlike-anchor");
  }
  // The template matches whatever looks like the target, a still object it passes too.
  if (alreadyThere(engine, grey, m->center)) return miss(engine, f, "lost-still-place");
  return accept(engine, f, *m);
}

// Lost mode: the sky search replaces the local ladder, and a re-found target must be seen on two
// consecutive frames (or `reacquireConfirmFrames`, when more) before it is confirmed.
TrackEstimate runLostMode(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                          double dt) {
  const EngineConfig& cfg = engine.config;
  // Moments after the loss the target is most likely still near where it was going.
  if (auto found = recoverNearLoss(engine, frame, grey, dt)) return *found;
  const std::optional<Measurement> m = skySearch(measureInputOf(engine), frame, grey, dt);
  const bool good = m && !engine.overlapsOwnedRegion(*m) &&
                    m->confidence >= cfg.minSkySearchConfidence &&
                    standsOut(engine, grey, m->center) &&
                    reacquisitionLooksRight(engine, grey, *m, std::nullopt);
  if (!good) {
    // The whole frame is searched on every few lost frames only: it costs many frames' work.
    if (engine.track.misses % kLostSearchPeriod == 0) {
      if (auto found = reacquireLostByAnchor(engine, frame, grey, dt)) return *found;
    }
    return reportLost(engine, grey.size(), dt, "lost-sky-search");
  }
  engine.track.reacquireStreak += 1;
  if (engine.track.reacquireStreak >= std::max(cfg.reacquireConfirmFrames, 2)) {
    engine.track.reacquireStreak = 0;
    applyMeasurement(engine, frame, grey, *m, Sighting::reacquired, dt);
    engine.track.misses = 0;
    countUp(engine.track.hits);
    // Smooths the reported box once; with no misses left the age is the hit count.
    return engine.emitEstimate(TrackState::confirmed);
  }
  engine.predictStep(dt, grey.cols, grey.rows);
  countUp(engine.track.misses);
  engine.track.reason = "lost-confirming";
  return engine.emitEstimate(TrackState::lost);
}

// Whether a frame the whole view changed in still found the target where it was, looking as it
// did: a change of exposure or a small jolt of the camera, not a cut.
bool stillOnTarget(const EngineState& engine, const TrackEstimate& estimate) {
  return estimate.state != TrackState::lost && engine.track.targetScore >= kSameViewAppearance &&
         engine.track.confidence >= kSameViewConfidence;
}

// Puts the per-frame context back after a step, successful or not.
void clearFrameContext(EngineState& engine) {
  engine.proposalActive = false;
  engine.pendingUpdate = ModelUpdate{};
  engine.context.sizeHint.reset();
  engine.context.multiTarget = false;
}

}  // namespace

int searchMargin(const EngineState& engine, double dtSeconds) {
  const double vx = engine.track.velocity.x;
  const double vy = engine.track.velocity.y;
  const double speed = std::sqrt(vx * vx + vy * vy);
  const double travel = speed * clampedStep(dtSeconds) * 2.5;
  const long cap = engine.config.searchMarginMax;
  // lround is undefined beyond the range of long; any such travel is past the cap anyway.
  if (!(travel < 1e9)) return static_cast<int>(cap);
  return static_cast<int>(std::min(std::max(std::lround(travel) + 40L, 60L), cap));
}

bool isAcceptable(const EngineState& engine, const Measurement& m) {
  const EngineConfig& cfg = engine.config;
  if (m.peakStatsValid &&
      (!(m.peakPsr >= cfg.minTemplatePsr) || !(m.peakRatio <= cfg.maxTemplatePeakRatio))) {
    return false;
  }
  double t = cfg.minConfidence;
  // Frame differencing finds any small moving speck; a tiny target's motion blob must also look
  // like the target, the more so while a reacquisition awaits confirmation.
  if (m.method == MeasureMethod::motion && boxArea(engine.track.box) <= kTinyArea) {
    t = std::max(t, kTinyMotion.any);
    if (m.appearance < kTinyMotion.lookAlikeBelow) t = std::max(t, kTinyMotion.unlike);
    if (m.appearance < kTinyMotion.poorLookBelow) t = std::max(t, kTinyMotion.poorLook);
    if (engine.track.reacquireStreak > 0) t = std::max(t, kTinyMotion.reacquiring);
  }
  return m.confidence >= t;
}

bool inLostMode(const EngineState& engine) {
  return engine.config.maxMisses > 0 && engine.track.misses >= engine.config.maxMisses;
}

TemplateTrackerProposal EngineState::propose(const cv::Mat& frame, const cv::Mat& grey,
                                             const std::vector<cv::Rect2f>& owned,
                                             const std::optional<cv::Size2f>& hint,
                                             double dtSeconds, TargetCount targets) {
  if (!initialized) {
    throw std::logic_error("template tracker proposal requested before initialize");
  }
  if (proposalActive) throw std::logic_error("nested template tracker proposal is not supported");

  const TrackSnapshot before = snapshot();
  pendingUpdate = ModelUpdate{};
  context.sizeHint = hint;
  context.multiTarget = targets == TargetCount::several;
  proposalActive = true;
  try {
    if (!std::isfinite(dtSeconds)) throw std::invalid_argument("dtSeconds must be finite");
    if (&owned != &context.ownedRegions) context.ownedRegions = owned;

    TrackEstimate estimate = inLostMode(*this) ? runLostMode(*this, frame, grey, dtSeconds)
                                               : runLadder(*this, frame, grey, dtSeconds);
    const bool cut = sceneChanged(*this, grey) && !stillOnTarget(*this, estimate);
    if (cut) {
      // The view changed and the target is not where it was: look for it everywhere.
      restore(before);
      pendingUpdate = ModelUpdate{};
      estimate = reacquireAfterSceneCut(*this, frame, grey, dtSeconds);
    }
    noteSighting(*this, estimate, dtSeconds, cut);
    proposalActive = false;
    TemplateTrackerProposal proposal = buildProposal(*this, before, estimate, grey, dtSeconds);
    restore(before);
    clearFrameContext(*this);
    return proposal;
  } catch (...) {
    restore(before);
    clearFrameContext(*this);
    throw;
  }
}

}  // namespace orvane
