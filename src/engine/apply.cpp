#include "engine/apply.hpp"

#include "engine/box_growth.hpp"
#include "engine/counters.hpp"
#include "engine/innovation.hpp"
#include "engine/jump_gate.hpp"
#include "engine/jump_velocity.hpp"
#include "engine/measure_input_of.hpp"
#include "geometry/geometry.hpp"
#include "geometry/time_step.hpp"
#include "measure/foreground.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace orvane {
namespace {

// Methods whose box is measured from the target's own pixels.
bool measuresGeometry(MeasureMethod method) {
  return method == MeasureMethod::motion || method == MeasureMethod::foreground ||
         method == MeasureMethod::boundary || method == MeasureMethod::contrast ||
         method == MeasureMethod::templateMatch;
}

// Rounding of a size limit, saturated to the int range.
int ceilToInt(double v) {
  const double c = std::ceil(v);
  if (!(c > INT_MIN)) return INT_MIN;
  if (!(c < INT_MAX)) return INT_MAX;
  return static_cast<int>(c);
}
int floorToInt(double v) {
  const double f = std::floor(v);
  if (!(f > INT_MIN)) return INT_MIN;
  if (!(f < INT_MAX)) return INT_MAX;
  return static_cast<int>(f);
}

// The growth factor of the box relative to the initial size: small targets may grow much more
// than the configured scale, because their measured boxes are dominated by a few pixels of blur.
double growthFactor(const EngineConfig& cfg, cv::Size initial) {
  const double r = std::max(cfg.maxScale, cfg.minScale);
  const double a0 = static_cast<double>(initial.width) * static_cast<double>(initial.height);
  if (a0 <= 150.0) return std::max(12.0, r);
  if (a0 <= 1200.0) return std::max(5.0, r);
  return r;
}

// One side of the new box: the measured side held within the scale bounds round the initial side
// and, unless `free`, within one step of the current side.
int limitSide(int measured, int initial, int current, int frame, double lo, double hi, double step,
              bool free) {
  const int base = std::max(initial, 1);
  int minSide = std::max(floorToInt(lo * base), 1);
  int maxSide = std::max(ceilToInt(base * hi), minSide);
  if (!free && current > 0 && step > 1.0) {
    minSide = std::max(minSide, floorToInt(current / step));
    maxSide = std::min(maxSide, ceilToInt(current * step));
  }
  maxSide = std::min(maxSide, frame);
  maxSide = std::max(maxSide, minSide);
  return std::min(std::max(std::max(measured, 1), minSide), maxSide);
}

// The correlation assist: a foreground blob search round the prediction whose blob replaces the
// correlation peak's box. Returns the chosen blob, if any.
std::optional<Measurement> assistSearch(EngineState& engine, const cv::Mat& frame,
                                        const cv::Mat& grey, const Measurement& m, cv::Point2f p,
                                        cv::Size frameSize) {
  const EngineConfig& cfg = engine.config;
  const int tries = engine.context.multiTarget ? 4 : 1;
  const double f = growthFactor(cfg, engine.lock.initialSize);
  const int capW = std::max(ceilToInt(engine.lock.initialSize.width * f), 2);
  const int capH = std::max(ceilToInt(engine.lock.initialSize.height * f), 2);
  const double b = std::max(engine.track.box.width, engine.track.box.height);

  std::optional<Measurement> best;
  cv::Size s = engine.track.box.size();
  for (int i = 0; i < tries; ++i) {
    const cv::Rect window = boxFromCenter(p, s, frameSize);
    const auto blob = measureForeground(measureInputOf(engine), frame, grey, window, p);
    if (blob && !engine.overlapsOwnedRegion(*blob) && blob->confidence >= cfg.assistMinConfidence) {
      const double t = std::max(s.width, s.height);
      const double g1 = std::max(t * cfg.jumpGateFactor * 0.5,
                                 std::max(std::max(cfg.jumpGateFactor, 0.0) * b, 6.0));
      const double g2 = std::max(t * cfg.geometryShiftFactor * 0.5,
                                 std::max(std::max(cfg.geometryShiftFactor, 0.0) * b, 6.0));
      if (pointDistance(blob->center, p) <= g1 && pointDistance(blob->center, m.center) <= g2) {
        if (!best || blob->box.area() > best->box.area()) best = blob;
        if (!blob->touchesWindowEdge) break;
      }
    }
    if (i + 1 == tries) break;
    const int h = std::min(std::max(ceilToInt(1.8 * s.height), s.height + 1), capH);
    const int w = std::min(std::max(ceilToInt(1.8 * s.width), s.width + 1), capW);
    if (w == s.width && h == s.height) break;
    s = cv::Size(w, h);
  }
  return best;
}

// The estimate of a frame that applied a measurement: no misses, so the age is the hit count.
TrackEstimate hitEstimate(const EngineState& engine, TrackState state) {
  TrackEstimate e;
  e.targetId = 1;
  e.state = state;
  e.box = cv::Rect2f(engine.track.reportedTopLeft.x, engine.track.reportedTopLeft.y,
                     engine.track.reportedSize.width, engine.track.reportedSize.height);
  e.center = engine.track.reportedCenter;
  e.velocity = engine.track.velocity;
  e.speed = speedOf(engine.track.velocity);
  e.age = engine.track.hits;
  e.hits = engine.track.hits;
  e.misses = 0;
  return e;
}

// Where an accepted measurement puts the track: its own centre, the assist blob's, or (a
// correlation peak too far from the prediction) the prediction itself.
struct Placement {
  std::optional<Measurement> assist;  // the foreground blob that replaced a correlation peak
  bool guarded = false;               // the jump guard held the track on the prediction
  cv::Point2f prediction{0.0f, 0.0f};
  cv::Point2f center{0.0f, 0.0f};
};

Placement placeMeasurement(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                           const Measurement& m, bool reacquired, double dtSeconds) {
  const EngineConfig& cfg = engine.config;
  TrackSnapshot& track = engine.track;
  const float dtc = clampedStepF(dtSeconds);
  Placement placement;
  placement.prediction =
      cv::Point2f(track.center.x + dtc * track.velocity.x, track.center.y + dtc * track.velocity.y);

  // A triggered assist re-arms the countdown; the search runs again once it has run out.
  if (track.assistCountdown >= 1) --track.assistCountdown;
  const bool isCorrelation = m.method == MeasureMethod::correlation;
  if (cfg.useCorrelationAssist && track.assistCountdown == 0 && isCorrelation &&
      m.correlationPsr >= cfg.assistMinPsr && m.confidence >= cfg.minConfidence) {
    track.assistCountdown = std::max(cfg.correlationAssistInterval, 0);
    placement.assist = assistSearch(engine, frame, grey, m, placement.prediction, grey.size());
  }

  // The jump guard measures from the unclamped prediction, so it also acts at the frame edges.
  if (cfg.useCorrelationAssist && isCorrelation && !reacquired && !placement.assist) {
    placement.guarded =
        pointDistance(m.center, placement.prediction) > jumpGateRadius(cfg, track.box);
  }

  if (placement.assist) {
    placement.center = placement.assist->center;
  } else {
    placement.center = placement.guarded ? placement.prediction : m.center;
  }
  return placement;
}

// The velocity blends towards the step to `center` (a reacquisition starts from rest), and the
// track moves there.
void moveTrack(EngineState& engine, cv::Point2f center, bool reacquired, double dtSeconds) {
  TrackSnapshot& track = engine.track;
  if (reacquired) {
    track.velocity = cv::Point2f(0.0f, 0.0f);
    track.lastStep = cv::Point2f(0.0f, 0.0f);
  } else {
    const float dtc = clampedStepF(dtSeconds);
    const float perSecond = static_cast<float>(1.0 / clampedStep(dtSeconds));
    const float gain = static_cast<float>(std::clamp(engine.config.velocityGain, 0.0, 1.0));
    const cv::Point2f from = track.center;
    const cv::Point2f predicted = from + track.velocity * dtc;
    noteInnovation(engine, center, predicted);
    if (!jumpKeepsVelocity(engine, center, predicted)) {
      track.velocity.x = (1.0f - gain) * track.velocity.x + gain * (center.x - from.x) * perSecond;
      track.velocity.y = (1.0f - gain) * track.velocity.y + gain * (center.y - from.y) * perSecond;
    }
    track.lastStep = track.velocity * dtc;
  }
  track.center = center;
}

// The track box round the new centre: the assist blob's box, a confident measured box, or the
// current size, each side held within the scale bounds and one scale step of the current side.
void resizeTrack(EngineState& engine, const Measurement& m, const Placement& placement,
                 bool reacquired, cv::Size frameSize) {
  const EngineConfig& cfg = engine.config;
  TrackSnapshot& track = engine.track;
  const cv::Size initial = engine.lock.initialSize;
  cv::Rect source;
  if (placement.assist) {
    source = placement.assist->box;
  } else if (m.confidence >= cfg.minBoxConfidence && !placement.guarded) {
    source = m.box;
  } else {
    source = boxFromCenter(placement.center, track.box.size(), frameSize);
  }
  const cv::Rect clipped = intersection(source, cv::Rect(0, 0, frameSize.width, frameSize.height));
  cv::Size observed = clipped.size();
  if (clipped.width <= 0 || clipped.height <= 0) {
    observed = track.box.width >= 1 && track.box.height >= 1 ? track.box.size() : initial;
  }

  const double lo = std::max(cfg.minScale, 0.05);
  const double hi =
      std::max(growthLimit(cfg, engine.evidence, std::max(growthFactor(cfg, initial), lo)), lo);
  const double step = std::max(cfg.maxScaleStep, 1.0);
  // A reacquisition with a known expected size may take any size within the scale bounds.
  const bool free = reacquired && engine.context.sizeHint.has_value();
  const int width = limitSide(observed.width, initial.width, track.box.width, frameSize.width, lo,
                              hi, step, free);
  const int height = limitSide(observed.height, initial.height, track.box.height, frameSize.height,
                               lo, hi, step, free);
  track.box = boxFromCenter(track.center, cv::Size(width, height), frameSize);
}

void recordScores(EngineState& engine, const Measurement& m, const Placement& placement) {
  TrackSnapshot& track = engine.track;
  track.targetScore = m.appearance;
  track.candidateScore = m.cost;
  track.confidence = m.confidence;
  if (placement.assist) {
    track.reason = "correlation+foreground-box";
  } else if (placement.guarded) {
    track.reason = "correlation-guarded";
  } else {
    track.reason = reasonWord(m.method);
  }
}

cv::Rect2f toRect2f(const cv::Rect& r) {
  return cv::Rect2f(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                    static_cast<float>(r.height));
}

// What commit may learn from the frame, and the measured geometry it may report.
void requestLearning(EngineState& engine, const Measurement& m, const Placement& placement,
                     bool reacquired, bool confirms) {
  const EngineConfig& cfg = engine.config;
  const bool guarded = placement.guarded;
  const std::optional<Measurement>& assist = placement.assist;
  ModelUpdate& u = engine.pendingUpdate;
  u = ModelUpdate{};
  u.active = true;
  u.learnAppearance = confirms && !guarded && m.confidence >= cfg.minLearnConfidence;
  u.reacquired = reacquired;
  u.confirms = confirms;
  u.updateCorrelation = !guarded;
  u.confidence = m.confidence;
  u.correlationPsr = m.correlationPsr;
  u.center = guarded ? placement.prediction : m.center;
  u.lastStep = engine.track.lastStep;
  u.velocity = engine.track.velocity;
  u.method = m.method;
  if (measuresGeometry(m.method) && cfg.reportGeometry && m.confidence >= cfg.minBoxConfidence &&
      !guarded) {
    u.hasGeometry = true;
    u.geometryBox = toRect2f(assist ? assist->box : m.box);
    u.geometryConfidence = assist ? assist->confidence : m.confidence;
  } else if (assist) {
    u.hasGeometry = true;
    u.geometryBox = toRect2f(assist->box);
    u.geometryConfidence = assist->confidence;
  }
}

}  // namespace

void applyMeasurement(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                      const Measurement& m, Sighting sighting, double dtSeconds) {
  const bool reacquired = sighting != Sighting::tracked;
  const bool confirms = sighting != Sighting::reacquiring;
  engine.track.holds = 0;
  const Placement placement = placeMeasurement(engine, frame, grey, m, reacquired, dtSeconds);
  moveTrack(engine, placement.center, reacquired, dtSeconds);
  resizeTrack(engine, m, placement, reacquired, grey.size());
  // A reacquired target is reported where it was found, with nothing to smooth from.
  if (reacquired) engine.placeReportedOnTrack();
  recordScores(engine, m, placement);
  requestLearning(engine, m, placement, reacquired, confirms);
}

TrackEstimate acceptReacquisition(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                                  const Measurement& m, double dtSeconds) {
  const std::int32_t needed = std::max(engine.config.reacquireConfirmFrames, 1);
  engine.track.reacquireStreak += 1;
  const bool done = engine.track.reacquireStreak >= needed;
  applyMeasurement(engine, frame, grey, m, done ? Sighting::reacquired : Sighting::reacquiring,
                   dtSeconds);
  engine.track.misses = 0;
  countUp(engine.track.hits);
  if (done) engine.track.reacquireStreak = 0;
  engine.smoothReported();
  return hitEstimate(engine, done ? TrackState::confirmed : TrackState::tentative);
}

TrackEstimate acceptMeasurement(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                                const Measurement& m, double dtSeconds) {
  if (engine.track.reacquireStreak >= 1) {
    return acceptReacquisition(engine, frame, grey, m, dtSeconds);
  }
  applyMeasurement(engine, frame, grey, m, Sighting::tracked, dtSeconds);
  engine.track.misses = 0;
  engine.track.reacquireStreak = 0;
  countUp(engine.track.hits);
  engine.smoothReported();
  return hitEstimate(engine, TrackState::confirmed);
}

}  // namespace orvane
