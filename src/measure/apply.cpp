/*
 * Turns one accepted measurement into the engine's new track state, and later teaches the models
 * from it. The accept functions work out whether the measurement confirms the track, have the
 * state rewritten, advance the counters, smooth the reported box and only then build the estimate
 * from it. Rewriting the state also leaves a learning request in the engine, which learnModels
 * expects to receive afterwards, because it cuts its patch from the track box as it stands by
 * then. A correlation peak gets extra care: a foreground blob may replace its box, or a jump guard
 * may hold the track at the prediction.
 */
#include "measure/apply.hpp"

#include "engine/counters.hpp"
#include "engine/time_step.hpp"
#include "geometry/geometry.hpp"
#include "measure/foreground.hpp"
#include "measure/image_scale.hpp"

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
  // The negated test is also true for NaN, which therefore gives INT_MIN; casting NaN or an
  // out-of-range double to int would be undefined.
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
  // Taking the larger of the two scales keeps the result usable when they are configured the wrong
  // way round. By area, a 12 x 12 target (144) may grow at least 12 times, a 30 x 40 one (1200) at
  // least 5 times, and a 31 x 40 one (1240) only by the configured scale.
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
  // Example: initial 40, lo 0.5 and hi 2 allow 20 to 80; a current side of 30 with step 1.25
  // narrows that to 24 to 38, so a measured 50 becomes 38.
  int minSide = std::max(floorToInt(lo * base), 1);
  int maxSide = std::max(ceilToInt(base * hi), minSide);
  if (!free && current > 0 && step > 1.0) {
    minSide = std::max(minSide, floorToInt(current / step));
    maxSide = std::min(maxSide, ceilToInt(current * step));
  }
  maxSide = std::min(maxSide, frame);
  // The lower bound wins any conflict. A side far above its scale limit thus shrinks by one step
  // per call instead of snapping down, and in a frame smaller than minSide the result exceeds the
  // frame until boxFromCenter limits it.
  maxSide = std::max(maxSide, minSide);
  return std::min(std::max(std::max(measured, 1), minSide), maxSide);
}

// The correlation assist: a foreground blob search round the prediction whose blob replaces the
// correlation peak's box. Returns the chosen blob, if any.
std::optional<Measurement> assistSearch(TemplateTracker& engine, const cv::Mat& frame,
                                        const cv::Mat& grey, const Measurement& m, cv::Point2f p,
                                        cv::Size frameSize) {
  const EngineConfig& cfg = engine.config;
  // With several targets the window may grow up to three times when no blob lies wholly inside it;
  // otherwise only the first window, the size of the current box, is searched.
  const int tries = engine.context.multiTarget ? 4 : 1;
  const double f = growthFactor(cfg, engine.lock.initialSize);
  const int capW = std::max(ceilToInt(engine.lock.initialSize.width * f), 2);
  const int capH = std::max(ceilToInt(engine.lock.initialSize.height * f), 2);
  const double b = std::max(engine.track.box.width, engine.track.box.height);

  std::optional<Measurement> best;
  cv::Size s = engine.track.box.size();
  for (int i = 0; i < tries; ++i) {
    const cv::Rect window = boxFromCenter(p, s, frameSize);
    const auto blob = measureForeground(engine, frame, grey, window, p);
    if (blob && !engine.overlapsOwnedRegion(*blob) && blob->confidence >= cfg.assistMinConfidence) {
      // Both gates scale with the track box, never fall below 6 px, and widen with the window once
      // its longer side passes twice the box's. With a longer side of 20 and a jump factor of 1,
      // windows of 20 and 36 give g1 = 20, and one of 65 gives 32.5.
      const double t = std::max(s.width, s.height);
      const double g1 = std::max(t * cfg.jumpGateFactor * 0.5,
                                 std::max(std::max(cfg.jumpGateFactor, 0.0) * b, 6.0));
      const double g2 = std::max(t * cfg.geometryShiftFactor * 0.5,
                                 std::max(std::max(cfg.geometryShiftFactor, 0.0) * b, 6.0));
      // The blob must lie near both the prediction and the correlation peak, so a neighbouring
      // object that suits only one of them is refused.
      if (pointDistance(blob->center, p) <= g1 && pointDistance(blob->center, m.center) <= g2) {
        if (!best || blob->box.area() > best->box.area()) best = blob;
        // A blob clear of the window's edge is complete, so a larger window has nothing to add;
        // one that touches it may continue outside and is kept only as the best so far.
        if (!blob->touchesWindowEdge) break;
      }
    }
    if (i + 1 == tries) break;
    const int h = std::min(std::max(ceilToInt(1.8 * s.height), s.height + 1), capH);
    const int w = std::min(std::max(ceilToInt(1.8 * s.width), s.width + 1), capW);
    // Both sides have reached their caps, so another try would repeat the same search.
    if (w == s.width && h == s.height) break;
    s = cv::Size(w, h);
  }
  return best;
}

// The estimate of a frame that applied a measurement: no misses, so the age is the hit count.
TrackEstimate hitEstimate(const TemplateTracker& engine, TrackState state) {
  TrackEstimate e;
  e.targetId = 1;
  e.state = state;
  // The box and centre come from the reported values, not from track.box, so smoothReported has to
  // run before this.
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

}  // namespace

void applyMeasurement(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey,
                      const Measurement& m, bool reacquired, bool confirms, double dtSeconds) {
  const EngineConfig& cfg = engine.config;
  const cv::Size frameSize = grey.size();

  const float dtc = clampedStepF(dtSeconds);
  // The inverse of the same clamped step: 0.05 s gives 20, and a dt of zero or less gives 240
  // rather than a division by zero.
  const float q = static_cast<float>(1.0 / clampedStep(dtSeconds));
  // Kept because track.center is overwritten before the function ends, while the velocity needs
  // the shift from the old centre.
  const cv::Point2f cOld = engine.track.center;
  const cv::Point2f p(engine.track.center.x + dtc * engine.track.velocity.x,
                      engine.track.center.y + dtc * engine.track.velocity.y);

  // A triggered assist re-arms the countdown; the search runs again once it has run out.
  if (engine.track.assistCountdown >= 1) --engine.track.assistCountdown;
  std::optional<Measurement> assist;
  const bool isCorrelation = m.method == MeasureMethod::correlation;
  if (cfg.useCorrelationAssist && engine.track.assistCountdown == 0 && isCorrelation &&
      m.correlationPsr >= cfg.assistMinPsr && m.confidence >= cfg.minConfidence) {
    // Set even when the search then finds no blob. With an interval of 5 the search can run again
    // on the fifth call after this one, since each call counts down first; 0 and 1 both allow it
    // on every call.
    engine.track.assistCountdown = std::max(cfg.correlationAssistInterval, 0);
    assist = assistSearch(engine, frame, grey, m, p, frameSize);
  }

  // The jump guard measures from the unclamped prediction, so it also acts at the frame edges.
  bool guarded = false;
  // An assist blob has already passed its own distance gates, and a reacquisition is expected to
  // jump, so neither is guarded.
  if (cfg.useCorrelationAssist && isCorrelation && !reacquired && !assist) {
    const double radius = std::max(std::max(engine.track.box.width, engine.track.box.height) *
                                       std::max(cfg.jumpGateFactor, 0.0),
                                   6.0);
    guarded = pointDistance(m.center, p) > radius;
  }

  const cv::Point2f c = assist ? assist->center : (guarded ? p : m.center);

  // The distance from the old centre to a reacquired target is not its motion, so the velocity
  // restarts from zero.
  if (reacquired) {
    engine.track.velocity = cv::Point2f(0.0f, 0.0f);
    engine.track.lastStep = cv::Point2f(0.0f, 0.0f);
  } else {
    const float a = static_cast<float>(std::clamp(cfg.velocityGain, 0.0, 1.0));
    // Blend of old and measured velocity: with a gain of 0.25, an old 100 px/s and a shift of 3 px
    // in 0.05 s (60 px/s), the result is 90 px/s. On a guarded frame c is the prediction, so the
    // measured velocity equals the old one and, rounding aside, nothing changes.
    engine.track.velocity.x = (1.0f - a) * engine.track.velocity.x + a * (c.x - cOld.x) * q;
    engine.track.velocity.y = (1.0f - a) * engine.track.velocity.y + a * (c.y - cOld.y) * q;
    engine.track.lastStep = engine.track.velocity * dtc;
  }
  engine.track.center = c;

  // Box source: the assist blob, a confident measured box, or the current size round the centre.
  cv::Rect source;
  if (assist) {
    source = assist->box;
  } else if (m.confidence >= cfg.minBoxConfidence && !guarded) {
    source = m.box;
  } else {
    source = boxFromCenter(c, engine.track.box.size(), frameSize);
  }
  const cv::Rect clipped = intersection(source, cv::Rect(0, 0, frameSize.width, frameSize.height));
  // Only the size of the source box is used from here on; its position is dropped, and the new box
  // is placed round track.center.
  cv::Size observed = clipped.size();
  if (clipped.width <= 0 || clipped.height <= 0) {
    // The source lies wholly outside the frame, so the size falls back to the current box, or to
    // the initial size if that is empty.
    observed = engine.track.box.width >= 1 && engine.track.box.height >= 1
                   ? engine.track.box.size()
                   : engine.lock.initialSize;
  }

  const double lo = std::max(cfg.minScale, 0.05);
  const double hi = std::max(growthFactor(cfg, engine.lock.initialSize), lo);
  // A configured step of 1 or less becomes exactly 1, which limitSide takes as no step limit at
  // all.
  const double step = std::max(cfg.maxScaleStep, 1.0);
  // A reacquisition with a known expected size may take any size within the scale bounds.
  const bool free = reacquired && engine.context.sizeHint.has_value();
  const int width = limitSide(observed.width, engine.lock.initialSize.width, engine.track.box.width,
                              frameSize.width, lo, hi, step, free);
  const int height = limitSide(observed.height, engine.lock.initialSize.height,
                               engine.track.box.height, frameSize.height, lo, hi, step, free);
  // Both sides must be computed before this assignment, as they are limited against the previous
  // box. Near a frame edge the box is slid inwards, so its middle can differ from track.center.
  engine.track.box = boxFromCenter(engine.track.center, cv::Size(width, height), frameSize);

  // A reacquisition sets the reported box directly, so that smoothing starts at the new place
  // instead of gliding over from the old one.
  if (reacquired) {
    engine.track.reportedSize = cv::Size2f(static_cast<float>(engine.track.box.width),
                                           static_cast<float>(engine.track.box.height));
    engine.track.reportedCenter = engine.track.center;
    engine.track.reportedTopLeft =
        cv::Point2f(static_cast<float>(engine.track.box.x), static_cast<float>(engine.track.box.y));
    if (cfg.keepUserBoxScale) engine.placeReportedAtTarget();
  }

  engine.track.targetScore = m.appearance;
  engine.track.candidateScore = m.cost;
  engine.track.confidence = m.confidence;
  if (assist) {
    engine.track.reason = "correlation+foreground-box";
  } else if (guarded) {
    engine.track.reason = "correlation-guarded";
  } else {
    engine.track.reason = reasonWord(m.method);
  }

  ModelUpdate& u = engine.pendingUpdate;
  // Clears any request left from an earlier frame, so none of its fields leak into this one.
  u = ModelUpdate{};
  u.active = true;
  // A tentative reacquisition, a guarded peak or a weak match must not alter the templates, or
  // they could drift towards something that is not the target.
  u.learnAppearance = confirms && !guarded && m.confidence >= cfg.minLearnConfidence;
  u.reacquired = reacquired;
  u.confirms = confirms;
  u.updateCorrelation = !guarded;
  u.confidence = m.confidence;
  u.correlationPsr = m.correlationPsr;
  u.center = guarded ? p : m.center;
  u.lastStep = engine.track.lastStep;
  u.velocity = engine.track.velocity;
  u.method = m.method;
  if (measuresGeometry(m.method) && cfg.reportGeometry && m.confidence >= cfg.minBoxConfidence &&
      !guarded) {
    const cv::Rect g = assist ? assist->box : m.box;
    u.hasGeometry = true;
    u.geometryBox = cv::Rect2f(static_cast<float>(g.x), static_cast<float>(g.y),
                               static_cast<float>(g.width), static_cast<float>(g.height));
    u.geometryConfidence = assist ? assist->confidence : m.confidence;
  } else if (assist) {
    // The correlation method is not one that measures geometry, so an assisted peak arrives here
    // and hands on the blob's box with the blob's own confidence.
    u.hasGeometry = true;
    u.geometryBox =
        cv::Rect2f(static_cast<float>(assist->box.x), static_cast<float>(assist->box.y),
                   static_cast<float>(assist->box.width), static_cast<float>(assist->box.height));
    u.geometryConfidence = assist->confidence;
  }
}

TrackEstimate acceptReacquisition(TemplateTracker& engine, const cv::Mat& frame,
                                  const cv::Mat& grey, const Measurement& m, double dtSeconds) {
  // With 3 required frames, the first two calls return tentative and the third confirmed; a
  // setting of 0 or less confirms at once.
  const std::int32_t needed = std::max(engine.config.reacquireConfirmFrames, 1);
  engine.track.reacquireStreak += 1;
  const bool done = engine.track.reacquireStreak >= needed;
  applyMeasurement(engine, frame, grey, m, true, done, dtSeconds);
  engine.track.misses = 0;
  countUp(engine.track.hits);
  // Closing the streak sends the next accepted measurement down the ordinary path.
  if (done) engine.track.reacquireStreak = 0;
  engine.smoothReported();
  return hitEstimate(engine, done ? TrackState::confirmed : TrackState::tentative);
}

TrackEstimate acceptMeasurement(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey,
                                const Measurement& m, double dtSeconds) {
  // While a reacquisition is open, ordinary candidates count towards its streak too, and are
  // applied with the velocity reset.
  if (engine.track.reacquireStreak >= 1) {
    return acceptReacquisition(engine, frame, grey, m, dtSeconds);
  }
  applyMeasurement(engine, frame, grey, m, false, true, dtSeconds);
  engine.track.misses = 0;
  engine.track.reacquireStreak = 0;
  countUp(engine.track.hits);
  engine.smoothReported();
  return hitEstimate(engine, TrackState::confirmed);
}

void learnModels(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey,
                 const ModelUpdate& update) {
  if (!update.active) return;
  const cv::Rect r = intersection(engine.track.box, cv::Rect(0, 0, grey.cols, grey.rows));
  if (r.width <= 0 || r.height <= 0) return;

  const EngineConfig& cfg = engine.config;
  if (update.learnAppearance) {
    const double rate = cfg.templateLearningRate;
    const cv::Mat patch = grey(r);
    // A box cut by the frame edge no longer shows the whole target: the grey templates keep
    // what they had rather than learn a shifted, resampled view.
    if (patch.size() == engine.models.templ.size() && patch.type() == engine.models.templ.type()) {
      // A running average: at a rate of 0.1 a template pixel of 100 and a patch pixel of 200 give
      // 110.
      cv::addWeighted(engine.models.templ, 1.0 - rate, patch, rate, 0.0, engine.models.templ);
      // The half-size copy is derived from the template and must be rebuilt with it, or the two
      // would show different states of the target.
      scaleImage(engine.models.templ, engine.models.halfTemplate, 0.5, cv::INTER_AREA);
    }
    // The patch was clipped to the grey image, so its bounds are checked again before cutting the
    // colour frame. Unlike the grey patch, a colour patch of another size is resampled to fit.
    if (frame.channels() >= 3 && !engine.models.colorTemplate.empty() &&
        r.x + r.width <= frame.cols && r.y + r.height <= frame.rows) {
      cv::Mat colorPatch = frame(r);
      if (colorPatch.size() != engine.models.colorTemplate.size()) {
        cv::resize(colorPatch, engine.scratch.learn.colorPatch, engine.models.colorTemplate.size(),
                   0.0, 0.0, cv::INTER_AREA);
        colorPatch = engine.scratch.learn.colorPatch;
      }
      // The type test drops a frame whose pixel format differs from the template's, such as four
      // channels against three, which could not be blended.
      if (colorPatch.size() == engine.models.colorTemplate.size() &&
          colorPatch.type() == engine.models.colorTemplate.type()) {
        cv::addWeighted(engine.models.colorTemplate, 1.0 - rate, colorPatch, rate, 0.0,
                        engine.models.colorTemplate);
        cv::cvtColor(engine.models.colorTemplate, engine.models.colorTemplateLab,
                     cv::COLOR_BGR2Lab);
        cv::split(engine.models.colorTemplateLab, engine.models.colorTemplatePlanes);
      }
    }
  }

  if (!cfg.useCorrelation) return;
  if (update.method == MeasureMethod::correlation &&
      update.correlationPsr >= cfg.minCorrelationUpdatePsr && update.updateCorrelation) {
    // A strong, unguarded correlation peak adapts the filter gradually; weak peaks leave it as it
    // is.
    engine.correlator.update(grey, engine.track.center, cfg.correlationLearningRate);
  } else if (update.reacquired && update.confirms) {
    // The target was found again by other means or with a weak peak, so the filter is trained
    // afresh on the new box, but only once the reacquisition is confirmed.
    engine.correlator.init(grey, engine.track.box, cfg.correlationSearchSize);
  }
}

}  // namespace orvane
