/*
 * Handles frames where the target has no accepted measurement: it searches a wider area by
 * contrast, or reports the track lost. The three entry points (a scheduled miss, lost mode, a
 * scene cut) share one path: contrastEitherSign proposes a candidate, its method is set,
 * takesReacquisition tests it and acceptReacquisition takes it. They differ in where and how
 * widely they search, and in whether the candidate is compared with the place of the loss. When
 * nothing is taken, two of them report the track lost themselves, while reacquireLostByAnchor
 * returns nothing and leaves the outcome to its caller.
 */
#include "engine/reacquire.hpp"

#include "engine/apply.hpp"
#include "engine/evidence.hpp"
#include "engine/identity.hpp"
#include "engine/lost_step.hpp"
#include "engine/measure_input_of.hpp"
#include "engine/reacquire_vouch.hpp"
#include "engine/still_memory.hpp"
#include "geometry/geometry.hpp"
#include "geometry/time_step.hpp"
#include "measure/contrast.hpp"

#include <algorithm>
#include <cstdint>

namespace orvane {
namespace {

// A search over the whole frame sees far more clutter, so what it finds must look like the target
// and be surer than what the wide window finds.
constexpr double kWholeFrameMinAppearance = 0.35;
constexpr double kWholeFrameMinConfidence = 0.6;

// The product is formed in 64 bits, so a large frame cannot overflow it. Because of the clipping,
// the area stops growing once the window fills the frame.
std::int64_t windowArea(const cv::Rect& box, int margin, cv::Size frame) {
  const cv::Rect w = growAndClip(box, margin, frame.width, frame.height);
  return std::int64_t{w.width} * w.height;
}

// The contrast search, for the known polarity first and then for either sign.
std::optional<Measurement> contrastEitherSign(EngineState& engine, const cv::Mat& frame,
                                              const cv::Mat& grey, const cv::Rect& reference,
                                              int pad, double dtSeconds, SearchArea area) {
  const std::int32_t polarity = engine.lock.polarity;
  auto found = measureContrast(measureInputOf(engine), frame, grey, reference, pad, dtSeconds,
                               {polarity, SpeedGate::off, area});
  // Polarity 0 already asks for either sign, so a second search would only repeat the first.
  if (!found && polarity != 0) {
    found = measureContrast(measureInputOf(engine), frame, grey, reference, pad, dtSeconds,
                            {0, SpeedGate::off, area});
  }
  return found;
}

}  // namespace

// A binary search, which works because the clipped area never shrinks as the margin grows. For a
// 20 x 20 box far from the borders, margin 100 and maxArea 10000, with the margin added on each
// side, it tries 50, 25, 37, 43, 40 and 41 and returns 40, a window of 100 x 100.
int limitWindowMargin(const cv::Rect& box, int margin, std::int64_t maxArea, cv::Size frame) {
  if (margin <= 0 || maxArea <= 0 || windowArea(box, margin, frame) <= maxArea) return margin;
  int lo = 0;
  int hi = margin;
  while (lo < hi) {
    // Rounded up so that mid lies above lo: with lo 4 and hi 5, rounding down would give 4 again
    // and the loop would not end.
    const int mid = lo + (hi - lo + 1) / 2;
    if (windowArea(box, mid, frame) <= maxArea) {
      lo = mid;
      if (mid >= hi) break;
    } else {
      hi = mid - 1;
    }
  }
  // Margin 0 is not tried in the loop, so 0 comes back even when the box alone exceeds maxArea.
  return lo;
}

bool acceptsReacquisition(const EngineState& engine, const Measurement& candidate,
                          SearchArea area) {
  const bool fullFrame = area == SearchArea::wholeFrame;
  if (engine.overlapsOwnedRegion(candidate)) return false;
  if (fullFrame && candidate.appearance < kWholeFrameMinAppearance) return false;
  // Over the whole frame the stricter floor holds: a configured 0.4 is raised to 0.6, while 0.7
  // stays.
  const double floor =
      fullFrame ? std::max(kWholeFrameMinConfidence, engine.config.minReacquireConfidence)
                : engine.config.minReacquireConfidence;
  return candidate.confidence >= floor;
}

namespace {

// Every test a reacquisition candidate passes before it is taken: the search's own floors (or, over
// the whole frame, the likeness to the lock's appearance), standing out of the sky, and looking
// like the selected target (more than the place it was lost at, when `lostAt` is given).
bool takesReacquisition(EngineState& engine, const cv::Mat& grey, const Measurement& candidate,
                        SearchArea area, std::optional<cv::Point2f> lostAt) {
  // Vouching stands in only for the confidence and appearance floors. Overlap with an owned region
  // still refuses the candidate, as vouchedByAnchor checks it too.
  return (acceptsReacquisition(engine, candidate, area) ||
          (area == SearchArea::wholeFrame && vouchedByAnchor(engine, grey, candidate))) &&
         standsOut(engine, grey, candidate.center) &&
         !alreadyThere(engine, grey, candidate.center) &&
         reacquisitionLooksRight(engine, grey, candidate, lostAt);
}

}  // namespace

TrackEstimate handleMiss(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                         double dtSeconds, const char* lostReason) {
  const EngineConfig& cfg = engine.config;
  const cv::Size frameSize = grey.size();
  // Counts the present miss as well: with 4 misses on record, this is the fifth.
  const std::int64_t k = std::int64_t{engine.track.misses} + 1;
  const float dtc = clampedStepF(dtSeconds);
  // The search is centred on the position carried forward by one clamped step; the track itself is
  // not moved here.
  const cv::Point2f p(engine.track.center.x + dtc * engine.track.velocity.x,
                      engine.track.center.y + dtc * engine.track.velocity.y);
  const cv::Rect pb = boxFromCenter(p, engine.track.box.size(), frameSize);

  // Taken from the size at the lock, so a box that changes during tracking does not switch the
  // schedule.
  const std::int64_t a0 =
      std::int64_t{engine.lock.initialSize.width} * engine.lock.initialSize.height;
  // An area bound of 0 or less is ignored, while a miss threshold of 0 or less turns full-frame
  // searching off.
  const bool fullSchedule = cfg.fullReacquireAfterMisses > 0 &&
                            (cfg.fullReacquireMinArea <= 0 || a0 >= cfg.fullReacquireMinArea) &&
                            (cfg.fullReacquireMaxArea <= 0 || a0 <= cfg.fullReacquireMaxArea) &&
                            k >= cfg.fullReacquireAfterMisses;

  std::optional<Measurement> candidate;
  SearchArea area = SearchArea::window;
  if (fullSchedule) {
    // Between full-frame searches nothing is searched at all, not even the wide window.
    if (cfg.fullReacquirePeriod > 0 &&
        (k - cfg.fullReacquireAfterMisses) % cfg.fullReacquirePeriod == 0) {
      // From a box inside the frame, a margin of the longer side reaches every border. With
      // fullReacquireAfterMisses 10 and a period of 5, this runs on misses 10, 15 and 20.
      const int pad = std::max(frameSize.width, frameSize.height);
      area = SearchArea::wholeFrame;
      candidate = contrastEitherSign(engine, frame, grey, pb, pad, dtSeconds, area);
    }
  } else if (cfg.wideReacquirePeriod > 0 && k >= cfg.wideReacquireAfterMisses &&
             (k - cfg.wideReacquireAfterMisses) % cfg.wideReacquirePeriod == 0) {
    int d = std::max(cfg.searchMarginMax, cfg.wideReacquireRadius);
    // The area limit is applied last and wins, so the margin may end up below searchMarginMax.
    d = limitWindowMargin(pb, d, cfg.wideReacquireMaxWindowArea, frameSize);
    candidate = contrastEitherSign(engine, frame, grey, pb, d, dtSeconds, SearchArea::window);
  }

  if (candidate) {
    candidate->method = area == SearchArea::wholeFrame ? MeasureMethod::reacquireFull
                                                       : MeasureMethod::reacquireWide;
    // The centre passed is the uncarried one, so the candidate is compared with the place where
    // the track last stood.
    if (takesReacquisition(engine, grey, *candidate, area, engine.track.center)) {
      return acceptReacquisition(engine, frame, grey, *candidate, dtSeconds);
    }
  }

  return reportLost(engine, frameSize, dtSeconds, lostReason);
}

std::optional<TrackEstimate> reacquireLostByAnchor(EngineState& engine, const cv::Mat& frame,
                                                   const cv::Mat& grey, double dtSeconds) {
  // Written as a negation so that a NaN share also turns the search off.
  if (!(engine.config.reacquireAnchorShare > 0.0)) return std::nullopt;
  const cv::Size frameSize = grey.size();
  const cv::Rect pb = boxFromCenter(engine.track.center, engine.track.box.size(), frameSize);
  const int pad = std::max(frameSize.width, frameSize.height);
  std::optional<Measurement> candidate =
      contrastEitherSign(engine, frame, grey, pb, pad, dtSeconds, SearchArea::wholeFrame);
  if (!candidate) return std::nullopt;
  candidate->method = MeasureMethod::reacquireFull;
  if (!takesReacquisition(engine, grey, *candidate, SearchArea::wholeFrame, std::nullopt)) {
    return std::nullopt;
  }
  return acceptReacquisition(engine, frame, grey, *candidate, dtSeconds);
}

TrackEstimate reacquireAfterSceneCut(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                                     double dtSeconds) {
  const cv::Size frameSize = grey.size();
  // Motion from the old view says nothing about the new one, and clearing the streak keeps finds
  // from before the cut from counting towards later ones. This comes before the search, whose
  // input is built from the engine.
  engine.track.velocity = cv::Point2f(0.0f, 0.0f);
  engine.track.lastStep = cv::Point2f(0.0f, 0.0f);
  engine.track.reacquireStreak = 0;
  const cv::Rect pb = boxFromCenter(engine.track.center, engine.track.box.size(), frameSize);
  const int pad = std::max(frameSize.width, frameSize.height);
  std::optional<Measurement> candidate =
      contrastEitherSign(engine, frame, grey, pb, pad, dtSeconds, SearchArea::wholeFrame);
  if (candidate) {
    candidate->method = MeasureMethod::reacquireFull;
    // The place of the loss belongs to the old view, so no comparison with it is asked for.
    if (takesReacquisition(engine, grey, *candidate, SearchArea::wholeFrame, std::nullopt)) {
      return acceptReacquisition(engine, frame, grey, *candidate, dtSeconds);
    }
  }
  return reportLost(engine, frameSize, dtSeconds, "lost-scene-cut", MissCount::intoLostMode);
}

}  // namespace orvane
