#include "engine/engine_state.hpp"

#include "engine/drawn_offset.hpp"
#include "engine/lock_part.hpp"
#include "engine/measure_input_of.hpp"
#include "engine/still_memory.hpp"
#include "geometry/geometry.hpp"
#include "measure/contrast.hpp"
#include "measure/featureless_likeness.hpp"
#include "measure/foreground.hpp"
#include "measure/image_scale.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

namespace orvane {
namespace {

// The central half of `b` each way, at least 3 px a side where `b` has them.
cv::Rect middleOf(const cv::Rect& b) {
  const int w = std::min(b.width, std::max(3, b.width / 2));
  const int h = std::min(b.height, std::max(3, b.height / 2));
  return cv::Rect(b.x + (b.width - w) / 2, b.y + (b.height - h) / 2, w, h);
}

// The least departure from the sky ring, grey levels, that gives the target a sign.
constexpr double kLeastSignContrast = 12.0;

// The target's sign at the lock, and whether a part of it inside the box decided it.
struct SignReading {
  std::int32_t polarity = 0;
  bool byPart = false;
  double background = 0.0;  // the sky ring's mean level
};

// +1 when the target is brighter than the sky ring round it, -1 when darker (also on a tie), 0
// when the ring is too thin to judge or the contrast is under 12 grey levels. Read from the middle
// of the box with `polarityFromMiddle`, unless a part of the target inside the box says otherwise
// (`lockOnInnerPart`).
SignReading ringPolarity(const EngineConfig& config, const cv::Mat& grey, const cv::Rect& b) {
  const bool fromMiddle = config.polarityFromMiddle;
  const int pad = std::max(static_cast<int>(std::lround(0.45 * std::max(b.width, b.height))), 8);
  const cv::Rect ring = growAndClip(b, pad, grey.cols, grey.rows);
  if (ring.width <= 0 || ring.height <= 0) return {};

  cv::Mat mask(ring.size(), CV_8UC1, cv::Scalar(255));
  cv::rectangle(mask, cv::Rect(b.x - ring.x, b.y - ring.y, b.width, b.height), cv::Scalar(0), -1,
                cv::LINE_8, 0);
  const std::int64_t area = std::int64_t{ring.width} * ring.height;
  const std::int64_t required = area <= 135 ? 16 : (area >> 3);
  if (cv::countNonZero(mask) < required) return {};

  const double background = cv::mean(grey(ring), mask)[0];
  double lo = 0.0;
  double hi = 0.0;
  cv::minMaxLoc(grey(fromMiddle ? middleOf(b) : b), &lo, &hi);
  const double bright = hi - background;
  const double dark = background - lo;
  if (fromMiddle) {
    const std::int32_t part =
        innerPartPolarity(config, grey, b, background, std::max(bright, dark), kLeastSignContrast);
    if (part != 0) return {part, true, background};
  }
  if (std::max(bright, dark) < kLeastSignContrast) return {0, false, background};
  return {bright > dark ? 1 : -1, false, background};
}

// Box and centre after the one refinement step that fits the target.
struct Refined {
  cv::Rect box;
  cv::Point2f center;
  cv::Rect object;  // the measured object's own box; empty when nothing was measured
};

Refined refineOnce(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                   const cv::Rect& b, bool large) {
  const cv::Point2f c(static_cast<float>(b.x) + 0.5f * static_cast<float>(b.width),
                      static_cast<float>(b.y) + 0.5f * static_cast<float>(b.height));
  if (engine.config.useCorrelation) return {b, c, cv::Rect()};

  if (large) {
    // The grey image may differ from the frame; the boundary works on the grey one.
    const cv::Rect g = clipToFrame(b, grey.size());
    if (g.width > 0 && g.height > 0) {
      const int m = std::max(g.width, g.height);
      const int pad = std::max(static_cast<int>(std::lround(0.35 * m)), 12);
      const cv::Rect window = growAndClip(g, pad, grey.cols, grey.rows);
      const auto found =
          measureBoundary(measureInputOf(engine), frame, grey, window, g.size(),
                          static_cast<double>(std::max(m, 12)), 0.0, c, SpeedGate::off);
      if (found) return {found->box, found->center, found->box};
    }
    return {b, c, cv::Rect()};
  }

  const auto found = measureForeground(measureInputOf(engine), frame, grey, b, c);
  if (!found) return {b, c, cv::Rect()};
  return {boxFromCenter(found->center, b.size(), frame.size()), found->center, found->box};
}

// The track on a part inside the drawn box, `object` its measured box: the part is what is
// measured from here on, and the drawn offset reports the box round it.
Refined onPart(const cv::Rect& object, cv::Size frame) {
  const cv::Rect part = partBox(object, frame);
  return {part, boxCenter(part), object};
}

// The refinement, unless it moved the centre beyond `maxLockShift` of the drawn box. A part that
// decided the target's sign (`sign`) is what the contrast measurement will find from then on, so
// the track starts on it.
Refined refine(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey, const cv::Rect& b,
               bool large, const SignReading& sign) {
  if (sign.byPart) {
    const std::optional<cv::Rect> part = extremePart(grey, b, sign.polarity, sign.background);
    if (part && takesInnerPart(engine.config, *part, b)) return onPart(*part, grey.size());
  }
  const Refined r = refineOnce(engine, frame, grey, b, large);
  const double limit = engine.config.maxLockShift;
  if (!(limit < 1.0)) return r;
  const cv::Point2f c(static_cast<float>(b.x) + 0.5f * static_cast<float>(b.width),
                      static_cast<float>(b.y) + 0.5f * static_cast<float>(b.height));
  const bool near = std::abs(r.center.x - c.x) <= limit * 0.5 * b.width &&
                    std::abs(r.center.y - c.y) <= limit * 0.5 * b.height;
  if (near) return r;
  if (takesInnerPart(engine.config, r.object, b)) return onPart(r.object, grey.size());
  return {b, c, cv::Rect()};
}

// The grey, half-size and anchor templates cut from `box`, and on colour frames the colour
// template (at most 32 px a side) with its Lab planes.
AppearanceModels cutModels(const cv::Mat& frame, const cv::Mat& grey, const cv::Rect& box) {
  AppearanceModels m;
  m.templ = grey(box).clone();
  scaleImage(m.templ, m.halfTemplate, 0.5, cv::INTER_AREA);
  m.anchorTemplate = m.templ.clone();
  if (frame.channels() >= 3) {
    m.colorTemplate = frame(box).clone();
    const int side = std::max(m.colorTemplate.cols, m.colorTemplate.rows);
    if (side > 32) scaleImage(m.colorTemplate, m.colorTemplate, 32.0 / side, cv::INTER_AREA);
    m.colorAnchorTemplate = m.colorTemplate.clone();
    cv::cvtColor(m.colorTemplate, m.colorTemplateLab, cv::COLOR_BGR2Lab);
    cv::split(m.colorTemplateLab, m.colorTemplatePlanes);
  }
  return m;
}

// A fresh track on the locked box: reported where it is, at rest, one hit, full confidence.
void startTrack(EngineState& engine) {
  engine.placeReportedOnTrack();
  TrackSnapshot& track = engine.track;
  track.lastStep = cv::Point2f(0.0f, 0.0f);
  track.velocity = cv::Point2f(0.0f, 0.0f);
  track.hits = 1;
  track.misses = 0;
  track.reacquireStreak = 0;
  track.assistCountdown = 0;
  track.targetScore = 1.0;
  track.candidateScore = 0.0;
  track.confidence = 1.0;
  track.reason = "init";
  // What the previous target gave is no measure of this one.
  track.anchorReference = 0.0;
  track.holds = 0;
  track.innovationSquare = -1.0;
}

}  // namespace

void EngineState::initialize(const cv::Mat& frame, const cv::Mat& grey, const cv::Rect& bbox) {
  const cv::Rect b = clipToFrame(bbox, frame.size());
  if (b.width < 1 || b.height < 1) {
    throw std::invalid_argument("target bbox is outside the frame");
  }

  // Everything is worked out on locals and assigned at the end, so an exception at any step
  // leaves the previous track intact. Only the polarity has to be on the engine early, because the
  // refinement methods read it; it is put back if anything throws.
  const std::int32_t oldPolarity = lock.polarity;
  try {
    const SignReading sign = ringPolarity(config, grey, b);
    lock.polarity = sign.polarity;
    const bool large =
        static_cast<double>(b.width) * static_cast<double>(b.height) >= config.largeTargetArea;
    const Refined r = refine(*this, frame, grey, b, large, sign);

    AppearanceModels newModels = cutModels(frame, grey, r.box);
    cv::Mat newPrevious = grey.clone();
    LockEvidence newEvidence = measureLockEvidence(grey, r.box);
    newEvidence.drawnBox = b;
    const double newNoise = newEvidence.valid ? newEvidence.skyNoise : 0.0;
    const bool newFeatureless =
        showsOnlyItsLevel(newModels.anchorTemplate, newNoise, newEvidence.centreContrast);

    Correlator newCorrelator(correlator.regularization);
    if (config.useCorrelation) newCorrelator.init(grey, r.box, config.correlationSearchSize);

    // Nothing below throws.
    lock.largeTarget = large;
    track.box = r.box;
    track.center = r.center;
    lock.initialSize = r.box.size();
    lock.userSize = b.size();
    lock.drawnOffset = drawnOffsetOf(b, r.center);
    models = std::move(newModels);
    evidence = newEvidence;
    lock.skyNoise = newNoise;
    lock.featureless = newFeatureless;
    previousGrey = std::move(newPrevious);
    if (config.useCorrelation) {
      correlator = std::move(newCorrelator);
    } else {
      correlator.reset();
    }
  } catch (...) {
    lock.polarity = oldPolarity;
    throw;
  }

  lockDrawnPatch(*this, grey, b);
  initialized = true;
  startTrack(*this);
  startStillMemory(*this);
  pendingUpdate = ModelUpdate{};
  revision += 1;
}

}  // namespace orvane
