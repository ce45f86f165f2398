#include "multi/parting.hpp"

#include "geometry/geometry.hpp"
#include "geometry/time_step.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace orvane {

namespace {

// How much wider than the gap seen the carried-on gap of a pair that crossed may be: the birds'
// speeds and headings drift a little while they touch.
constexpr float kLongestStretch = 2.0f;

// A free motion carried on to now.
cv::Point2f carriedOn(const TargetSlot& slot) {
  const float t = static_cast<float>(slot.freeSeconds);
  return slot.freeCenter + slot.freeVelocity * t;
}

bool observes(const TargetResult& r) {
  return !r.suppressed && !r.predictionOnly && !r.interacting &&
         r.estimate.state != TrackState::lost;
}

float dot(cv::Point2f a, cv::Point2f b) {
  return a.x * b.x + a.y * b.y;
}

float largerSide(const TargetResult& r) {
  return std::max(r.estimate.box.width, r.estimate.box.height);
}

// The seen order runs against the expected one, each gap over half the targets' mean size.
bool reversed(cv::Point2f expected, cv::Point2f seen, float size) {
  const float expectedLength = std::sqrt(dot(expected, expected));
  const float seenLength = std::sqrt(dot(seen, seen));
  if (!(expectedLength > 0.5f * size) || !(seenLength > 0.5f * size)) return false;
  return dot(expected, seen) < -0.5f * expectedLength * seenLength;
}

// The two observations lie the other way round to where the pair's free motions put its birds.
// Birds that crossed part as fast as they met, so the carried-on gap is about the one seen; then
// the pair swapped when the observations lie reversed across the line between the carried-on
// places and a swap brings both nearer by a clear margin. A carried-on gap far wider than the one
// seen says the pair stopped closing in and flew together meanwhile. Targets seen on their own all
// along followed their birds; where either was not, the pair keeps the sides it had when it met,
// and swapped when it is seen the other way round to them.
bool partedCrossed(const TargetSlot& a, const TargetSlot& b, const TargetResult& ra,
                   const TargetResult& rb) {
  const cv::Point2f da = carriedOn(a);
  const cv::Point2f db = carriedOn(b);
  const cv::Point2f ea = ra.estimate.center;
  const cv::Point2f eb = rb.estimate.center;
  const cv::Point2f expected = db - da;
  const cv::Point2f seen = eb - ea;
  const float size = 0.5f * (largerSide(ra) + largerSide(rb));
  const float expectedLength = std::sqrt(dot(expected, expected));
  const float seenLength = std::sqrt(dot(seen, seen));
  if (!(expectedLength <= kLongestStretch * seenLength + size)) {
    if (!a.doubtSinceFree && !b.doubtSinceFree) return false;
    // The common motion moves both places alike: the sides are those of the free centres.
    const cv::Point2f common = 0.5f * (a.freeVelocity + b.freeVelocity);
    const cv::Point2f sides = (b.freeCenter + common * static_cast<float>(b.freeSeconds)) -
                              (a.freeCenter + common * static_cast<float>(a.freeSeconds));
    return reversed(sides, seen, size);
  }
  if (!reversed(expected, seen, size)) return false;
  const double keep = pointDistance(ea, da) + pointDistance(eb, db);
  const double swapped = pointDistance(ea, db) + pointDistance(eb, da);
  return swapped + size < keep;
}

void swapResults(TargetResult& a, TargetResult& b) {
  std::swap(a, b);
  std::swap(a.slotId, b.slotId);
  std::swap(a.estimate.targetId, b.estimate.targetId);
}

}  // namespace

void updateFreeMotion(std::vector<TargetSlot>& slots, const std::vector<TargetResult>& results,
                      double dtSeconds, double maxSeconds) {
  const double dtc = static_cast<double>(clampedStepF(dtSeconds));
  // Targets whose free motion is kept from before a contact or a loss, still recent enough to
  // tell a pair apart when it comes back.
  const auto pending = [dtc, maxSeconds](const TargetSlot& s) {
    return s.hasFreeMotion && s.freeSeconds > 0.0 && s.freeSeconds + dtc <= maxSeconds;
  };
  const auto kept = static_cast<std::size_t>(std::count_if(slots.begin(), slots.end(), pending));
  for (std::size_t i = 0; i < slots.size(); ++i) {
    TargetSlot& slot = slots[i];
    const TargetResult& r = results[i];
    // A reacquisition may have found the neighbour's bird, and starts from rest.
    const bool reacquired = r.method && isReacquisition(*r.method);
    // A target back from a contact or a loss keeps the motion from before it while another
    // target that may have crossed it is not yet seen again: renewed meanwhile, a pair that came
    // back crossed could no longer be told from one that did not.
    const bool awaited = !slot.motionChecked && kept > 1 && pending(slot);
    const bool ownSighting = !r.suppressed && !r.predictionOnly &&
                             r.estimate.state == TrackState::confirmed && !reacquired;
    if (ownSighting && !r.interacting && !awaited) {
      slot.hasFreeMotion = true;
      slot.freeCenter = r.estimate.center;
      slot.freeVelocity = r.estimate.velocity;
      slot.freeSeconds = 0.0;
      slot.doubtSinceFree = false;
    } else {
      slot.freeSeconds += dtc;
      slot.doubtSinceFree = slot.doubtSinceFree || !ownSighting;
    }
    slot.wasInteracting = r.interacting;
    slot.motionChecked = false;
  }
}

int matchPartedPairs(std::vector<TargetSlot>& slots, std::vector<TargetResult>& results,
                     std::vector<TemplateTrackerProposal>& proposals, double dtSeconds,
                     double maxSeconds) {
  const double dtc = static_cast<double>(clampedStepF(dtSeconds));
  const std::size_t n = slots.size();
  const auto parting = [&](std::size_t k) {
    const TargetSlot& s = slots[k];
    return s.hasFreeMotion && s.freeSeconds > 0.0 && s.freeSeconds + dtc <= maxSeconds &&
           observes(results[k]) && proposals[k];
  };
  int swaps = 0;
  std::vector<bool> done(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (done[i] || !parting(i)) continue;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (done[j] || !parting(j)) continue;
      // Carried on to this frame, as the results are.
      slots[i].freeSeconds += dtc;
      slots[j].freeSeconds += dtc;
      const bool crossed = partedCrossed(slots[i], slots[j], results[i], results[j]);
      slots[i].freeSeconds -= dtc;
      slots[j].freeSeconds -= dtc;
      slots[i].motionChecked = true;
      slots[j].motionChecked = true;
      if (!crossed) continue;
      std::swap(slots[i].engine, slots[j].engine);
      std::swap(slots[i].observedCenter, slots[j].observedCenter);
      swapResults(results[i], results[j]);
      std::swap(proposals[i], proposals[j]);
      done[i] = true;
      done[j] = true;
      ++swaps;
      break;
    }
  }
  return swaps;
}

}  // namespace orvane
