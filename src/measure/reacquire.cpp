/*
 * Decides what happens on a frame where the target was not measured. Two routes run the contrast
 * search round the predicted or last position, pass a hit through acceptsReacquisition and either
 * hand it to acceptReacquisition or coast the track and report it lost. The third, skySearch,
 * segments blobs in up to four windows and only returns a measurement, leaving the track itself to
 * its caller. The contrast routes write the track only after their search has failed, apart from
 * the motion and streak resets of a scene cut. Image buffers of the sky search live in the
 * engine's scratch and are overwritten for each window and blob.
 */
#include "measure/reacquire.hpp"

#include "engine/counters.hpp"
#include "engine/time_step.hpp"
#include "geometry/geometry.hpp"
#include "measure/apply.hpp"
#include "measure/byte_image_ops.hpp"
#include "measure/contrast.hpp"
#include "measure/foreground.hpp"
#include "measure/image_scale.hpp"
#include "measure/mask_contours.hpp"
#include "measure/mask_morphology.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>

namespace orvane {
namespace {

// The product is taken in 64 bits, after clipping, so it can be compared with a 64-bit area limit.
std::int64_t windowArea(const cv::Rect& box, int margin, cv::Size frame) {
  const cv::Rect w = growAndClip(box, margin, frame.width, frame.height);
  return std::int64_t{w.width} * w.height;
}

// The contrast search, for the known polarity first and then for either sign.
std::optional<Measurement> contrastEitherSign(TemplateTracker& engine, const cv::Mat& frame,
                                              const cv::Mat& grey, const cv::Rect& reference,
                                              int pad, double dtSeconds, bool fullFrame) {
  auto found = measureContrast(engine, frame, grey, reference, pad, dtSeconds, engine.lock.polarity,
                               false, fullFrame);
  // With polarity 0 the first call already searched without a sign, and a second would only repeat
  // it.
  if (!found && engine.lock.polarity != 0) {
    found = measureContrast(engine, frame, grey, reference, pad, dtSeconds, 0, false, fullFrame);
  }
  return found;
}

// The size the lost target is expected to have; empty when there is none.
cv::Size expectedSize(const TemplateTracker& engine) {
  // A hint that is not finite or is under 2 pixels on either side is ignored as a whole, and the
  // last box size is used as if no hint had been given.
  if (engine.context.sizeHint) {
    const float w = engine.context.sizeHint->width;
    const float h = engine.context.sizeHint->height;
    if (std::isfinite(w) && std::isfinite(h) && w >= 2.0f && h >= 2.0f) {
      // Bounded before rounding so that an absurd hint cannot overflow the pixel arithmetic.
      constexpr float kLargest = 1.0e6f;
      return cv::Size(std::max(static_cast<int>(std::lroundf(std::min(w, kLargest))), 2),
                      std::max(static_cast<int>(std::lroundf(std::min(h, kLargest))), 2));
    }
  }
  return engine.track.box.size();
}

// Narrows a margin computed in 64 bits; only the upper end is bounded, so callers pass
// non-negative values.
int saturatedMargin(std::int64_t m) {
  return static_cast<int>(std::min<std::int64_t>(m, INT_MAX));
}

// Colour likeness of the frame under `box` to the colour template, from the Lab a/b planes only
// (lighting changes move L most).
double skyColorScore(TemplateTracker& engine, const cv::Mat& frame, const cv::Rect& box) {
  ReacquireScratch& s = engine.scratch.reacquire;
  const cv::Rect c = intersection(box, cv::Rect(0, 0, frame.cols, frame.rows));
  // A box wholly outside the frame scores 0, the same as the worst colour match.
  if (c.width <= 0 || c.height <= 0) return 0.0;
  cv::Mat patch = frame(c);
  if (patch.size() != engine.models.colorTemplateLab.size()) {
    // The planes must match the template's size for absdiff. The resized copy goes to scratch
    // because `patch` is still a view into the frame.
    cv::resize(patch, s.patch, engine.models.colorTemplateLab.size(), 0.0, 0.0, cv::INTER_AREA);
    patch = s.patch;
  }
  cv::cvtColor(patch, s.lab, cv::COLOR_BGR2Lab);
  cv::split(s.lab, s.labPlanes);
  cv::absdiff(s.labPlanes[1], engine.models.colorTemplatePlanes[1], s.planeDiff);
  const double da = cv::mean(s.planeDiff)[0];
  cv::absdiff(s.labPlanes[2], engine.models.colorTemplatePlanes[2], s.planeDiff);
  const double db = cv::mean(s.planeDiff)[0];
  // Mean differences of 16 in a and 32 in b average 24, giving 1 - 24/64 = 0.625; an average of 64
  // or more gives 0.
  return std::clamp(1.0 - (da + db) * 0.5 / 64.0, 0.0, 1.0);
}

}  // namespace

// Binary search for the largest margin whose clipped window stays within `maxArea`, relying on the
// area never shrinking as the margin grows. A limit of 0 or less means no limit. If even the bare
// box is too large the result is 0, so the limit can still be exceeded.
int limitWindowMargin(const cv::Rect& box, int margin, std::int64_t maxArea, cv::Size frame) {
  if (margin <= 0 || maxArea <= 0 || windowArea(box, margin, frame) <= maxArea) return margin;
  int lo = 0;
  int hi = margin;
  while (lo < hi) {
    // Rounded up so that `lo = mid` makes progress: with lo 3 and hi 4, rounding down would try 3
    // forever.
    const int mid = lo + (hi - lo + 1) / 2;
    if (windowArea(box, mid, frame) <= maxArea) {
      lo = mid;
      if (mid >= hi) break;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

// Overlap with an owned region rejects a candidate whatever its confidence. The appearance test
// applies to full-frame hits alone.
bool acceptsReacquisition(const TemplateTracker& engine, const Measurement& candidate,
                          bool fullFrame) {
  if (engine.overlapsOwnedRegion(candidate)) return false;
  if (fullFrame && candidate.appearance < 0.35) return false;
  // A search over the whole frame sees far more clutter, so it must be surer.
  const double floor = fullFrame ? std::max(0.6, engine.config.minReacquireConfidence)
                                 : engine.config.minReacquireConfidence;
  return candidate.confidence >= floor;
}

TrackEstimate handleMiss(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey,
                         double dtSeconds, const char* lostReason) {
  const EngineConfig& cfg = engine.config;
  const cv::Size frameSize = grey.size();
  // The number of this miss, counted before it is recorded: `track.misses` is raised only once the
  // search has failed.
  const std::int64_t k = std::int64_t{engine.track.misses} + 1;
  const float dtc = clampedStepF(dtSeconds);
  // The prediction is kept local, so the track has not yet been moved when a candidate is
  // accepted.
  const cv::Point2f p(engine.track.center.x + dtc * engine.track.velocity.x,
                      engine.track.center.y + dtc * engine.track.velocity.y);
  const cv::Rect pb = boxFromCenter(p, engine.track.box.size(), frameSize);

  // The area limits test the size at lock, so later changes of the box do not switch the schedule.
  const std::int64_t a0 =
      std::int64_t{engine.lock.initialSize.width} * engine.lock.initialSize.height;
  // A zero or negative area limit is off, and the limits are inclusive. Once this holds, the wide
  // search below is no longer reached.
  const bool fullSchedule = cfg.fullReacquireAfterMisses > 0 &&
                            (cfg.fullReacquireMinArea <= 0 || a0 >= cfg.fullReacquireMinArea) &&
                            (cfg.fullReacquireMaxArea <= 0 || a0 <= cfg.fullReacquireMaxArea) &&
                            k >= cfg.fullReacquireAfterMisses;

  std::optional<Measurement> candidate;
  bool fullFrame = false;
  if (fullSchedule) {
    // Between full-frame searches nothing is searched at all, not even the wide window.
    if (cfg.fullReacquirePeriod > 0 &&
        (k - cfg.fullReacquireAfterMisses) % cfg.fullReacquirePeriod == 0) {
      const int pad = std::max(frameSize.width, frameSize.height);
      candidate = contrastEitherSign(engine, frame, grey, pb, pad, dtSeconds, true);
      fullFrame = true;
    }
  } else if (cfg.wideReacquirePeriod > 0 && k >= cfg.wideReacquireAfterMisses &&
             (k - cfg.wideReacquireAfterMisses) % cfg.wideReacquirePeriod == 0) {
    // The area limit is applied last, so it can push the margin below both configured values.
    int d = std::max(cfg.searchMarginMax, cfg.wideReacquireRadius);
    d = limitWindowMargin(pb, d, cfg.wideReacquireMaxWindowArea, frameSize);
    candidate = contrastEitherSign(engine, frame, grey, pb, d, dtSeconds, false);
  }

  if (candidate) {
    candidate->method = fullFrame ? MeasureMethod::reacquireFull : MeasureMethod::reacquireWide;
    if (acceptsReacquisition(engine, *candidate, fullFrame)) {
      return acceptReacquisition(engine, frame, grey, *candidate, dtSeconds);
    }
  }

  // Reached with no candidate or a rejected one alike; either breaks a run of reacquisitions.
  engine.track.reacquireStreak = 0;
  engine.predictStep(dtSeconds, frameSize.width, frameSize.height);
  countUp(engine.track.misses);
  engine.track.candidateScore = 0.0;
  engine.track.confidence = 0.0;
  engine.track.reason = lostReason;
  return engine.emitEstimate(TrackState::lost);
}

TrackEstimate reacquireAfterSceneCut(TemplateTracker& engine, const cv::Mat& frame,
                                     const cv::Mat& grey, double dtSeconds) {
  const cv::Size frameSize = grey.size();
  // Motion from before the cut is cleared first, so that neither the search nor predictStep works
  // from it.
  engine.track.velocity = cv::Point2f(0.0f, 0.0f);
  engine.track.lastStep = cv::Point2f(0.0f, 0.0f);
  // Cleared before the search, unlike in handleMiss, so an accepted candidate starts from a streak
  // of 0.
  engine.track.reacquireStreak = 0;
  const cv::Rect pb = boxFromCenter(engine.track.center, engine.track.box.size(), frameSize);
  const int pad = std::max(frameSize.width, frameSize.height);
  std::optional<Measurement> candidate =
      contrastEitherSign(engine, frame, grey, pb, pad, dtSeconds, true);
  if (candidate) {
    candidate->method = MeasureMethod::reacquireFull;
    if (acceptsReacquisition(engine, *candidate, true)) {
      return acceptReacquisition(engine, frame, grey, *candidate, dtSeconds);
    }
  }
  engine.predictStep(dtSeconds, frameSize.width, frameSize.height);
  if (engine.config.maxMisses > 0) {
    // One failed search after a cut uses up the whole miss allowance: with a limit of 30, a count
    // of 3 jumps to 30, while 45 stays 45.
    engine.track.misses = std::max(engine.track.misses, engine.config.maxMisses);
  } else {
    countUp(engine.track.misses);
  }
  engine.track.candidateScore = 0.0;
  engine.track.confidence = 0.0;
  engine.track.reason = "lost-scene-cut";
  return engine.emitEstimate(TrackState::lost);
}

// Windows are tried in turn, and the first whose best blob passes is returned without looking at
// the rest. Only that best blob is compared with the templates; if it fails, the next window is
// tried, not the runner-up.
std::optional<Measurement> skySearch(TemplateTracker& engine, const cv::Mat& frame,
                                     const cv::Mat& grey, double dtSeconds) {
  const cv::Size expected = expectedSize(engine);
  const int w = expected.width;
  const int h = expected.height;
  const double n = static_cast<double>(w) * static_cast<double>(h);
  if (n < 1.0) return std::nullopt;

  ReacquireScratch& s = engine.scratch.reacquire;
  const cv::Size frameSize = grey.size();
  // Every window of an empty frame is empty; returning here also keeps the reference point's
  // clamp below from getting an upper bound under its lower one.
  if (frameSize.width <= 0 || frameSize.height <= 0) return std::nullopt;
  const std::int64_t side = std::max(w, h);
  const double aspect = h > 0 ? static_cast<double>(w) / h : 1.0;
  const int longest = std::max(frameSize.width, frameSize.height);
  const cv::Rect base = boxFromCenter(engine.track.center, expected, frameSize);

  // Coasting can carry the centre out of the frame, while blobs lie inside it, so distances are
  // measured from the nearest point in the frame.
  const cv::Point2f ref(
      std::clamp(engine.track.center.x, 0.0f, static_cast<float>(frameSize.width - 1)),
      std::clamp(engine.track.center.y, 0.0f, static_cast<float>(frameSize.height - 1)));
  // The allowed distance grows with the square root of the misses: a step of 20 pixels gives 60
  // after 9 misses. The lower bound of 1 keeps it from collapsing to 0 when no miss is counted.
  const double reach =
      std::max(clampedStep(dtSeconds) * engine.config.maxSpeed, engine.config.minGateRadius) *
      std::sqrt(static_cast<double>(std::max(engine.track.misses, 1)));

  const bool useColor = frame.channels() >= 3 && !engine.models.colorTemplateLab.empty() &&
                        engine.models.colorTemplatePlanes.size() >= 3;

  // A 40 x 20 target in a 1280 x 720 frame gives 80, 200, 640 and 1280. For a large target the
  // frame-based margins can be smaller than the ones before them.
  const int margins[] = {saturatedMargin(2 * side), saturatedMargin(5 * side), longest / 2,
                         longest};
  for (const int margin : margins) {
    const cv::Rect window = growAndClip(base, margin, frameSize.width, frameSize.height);
    if (window.width <= 0 || window.height <= 0) continue;

    const cv::Mat patch = grey(window);
    cv::Scalar mu;
    cv::Scalar sigma;
    cv::meanStdDev(patch, mu, sigma);
    s.filled.create(patch.size(), patch.type());
    s.filled.setTo(mu);
    // The signed differences saturate at 0 on 8-bit pixels, so only one side of the mean survives:
    // with mean 120 and positive polarity, 150 gives 30 and 90 gives 0.
    if (engine.lock.polarity > 0) {
      cv::subtract(patch, s.filled, s.diff);
    } else if (engine.lock.polarity < 0) {
      cv::subtract(s.filled, patch, s.diff);
    } else {
      cv::absdiff(patch, s.filled, s.diff);
    }
    // In a nearly flat window sigma is tiny, and the configured contrast then keeps noise out of
    // the mask.
    const double threshold =
        std::max(0.8 * sigma[0], static_cast<double>(engine.config.foregroundMinContrast));
    thresholdBinary(s.diff, s.mask, threshold);

    // Large windows are segmented at half resolution: the target only needs to be found here,
    // its box comes from the expected size.
    cv::Mat* mask = &s.mask;
    double scale = 1.0;
    double areaScale = 1.0;
    if (window.width > 200 || window.height > 200) {
      scaleImage(s.mask, s.small, 0.5, cv::INTER_NEAREST);
      mask = &s.small;
      scale = 2.0;
      areaScale = 0.25;
    }
    // The closing says where its non-zero pixels are, so the contour scan need not look.
    const cv::Rect live = morphologyInPlace(*mask, cv::MORPH_CLOSE, engine.morphKernel, s.morph);
    findOuterContours(*mask, s.contours, live);

    // Contour areas are in mask pixels, so the expected area is scaled to match: 400 pixels become
    // 100 at half resolution, and blobs from 5 to 600 pass.
    const double expectedArea = n * areaScale;
    std::optional<Measurement> best;
    double bestScore = -1.0;
    for (const auto& contour : s.contours) {
      const double a = cv::contourArea(contour);
      if (!(0.05 * expectedArea <= a && a <= 6.0 * expectedArea)) continue;
      const cv::Rect r = cv::boundingRect(contour);
      if (r.width <= 0 || r.height <= 0) continue;
      const double rho = static_cast<double>(r.width) / r.height;
      // Tested both ways round, so an expected aspect of 2 admits 0.4 to 10.
      if (rho / aspect > 5.0 || aspect / rho > 5.0) continue;
      const cv::Moments mo = cv::moments(contour);
      if (std::abs(mo.m00) <= 1e-6) continue;
      // From mask to frame coordinates: (30, 12) at half resolution in a window at (100, 50)
      // becomes (160, 74).
      const cv::Point2f g(static_cast<float>(mo.m10 / mo.m00) * static_cast<float>(scale) +
                              static_cast<float>(window.x),
                          static_cast<float>(mo.m01 / mo.m00) * static_cast<float>(scale) +
                              static_cast<float>(window.y));
      if (pointDistance(g, ref) > reach) continue;

      const cv::Rect b = boxFromCenter(g, expected, frameSize);
      double cs = 0.5;
      // Without colour the neutral likeness 0.5 is used, at its weight of 0.65.
      double colorPart = 0.325;
      if (useColor) {
        cs = skyColorScore(engine, frame, b);
        colorPart = 0.65 * cs;
      }
      const double relArea = expectedArea > 1.0 ? a / expectedArea : a;
      // The size term peaks at the expected area, halves at twice that area and is 0 from three
      // times on. Twice the area with a colour likeness of 0.8 scores 0.175 + 0.52 = 0.695.
      const double v = 1.0 - 0.5 * std::abs(1.0 - relArea);
      const double sizePart = v < 0.0 ? 0.0 : (v <= 1.0 ? 0.35 * v : 0.35);
      const double score = sizePart + colorPart;
      if (score > bestScore) {
        bestScore = score;
        Measurement m;
        m.box = b;
        m.center = g;
        m.appearance = cs;
        m.cost = score;
        m.confidence = score;
        m.method = MeasureMethod::skyReacquire;
        best = m;
      }
    }

    // This floor matters only with colour, since the neutral colour part alone is already 0.325.
    if (!best || bestScore < 0.2) continue;
    if (engine.models.templ.empty()) return best;
    double t = templateSimilarity(engine, grey, best->box, engine.models.templ);
    if (!engine.models.anchorTemplate.empty()) {
      // Matching either template is enough, so the better similarity counts.
      t = std::max(t, templateSimilarity(engine, grey, best->box, engine.models.anchorTemplate));
    }
    // A blob of the right size that looks like neither template is sky clutter: widen instead.
    if (t >= 0.25) {
      // Similarity 0.4 and blob score 0.7 give 0.55; `cost` keeps the blob score alone.
      best->confidence = 0.5 * t + 0.5 * bestScore;
      return best;
    }
  }
  return std::nullopt;
}

}  // namespace orvane
