/*
 * Keeps touching targets apart by painting a target's neighbours over with the background before
 * its engine looks at the frame. Predictions, taken from the engines or from drawn boxes, are
 * paired into symmetric lists of touching indices, and the same index means the same target in
 * slots, predictions, lists and proposals. ContactViews paints one target's view at a time into
 * shared images, and restore undoes that paint before the next view is made. Once proposals exist,
 * separatedPairs tells which touching pairs were each observed on their own side of the parting
 * line.
 */
#include "multi/contact_view.hpp"

#include "geometry/geometry.hpp"
#include "geometry/time_step.hpp"
#include "multi/ownership.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace orvane {

namespace {

// Touching targets are split only when their predictions lie at least this share of the smaller
// target's larger side apart.
constexpr double kLeastSplit = 0.25;

// How long a target in lost mode is still split from its neighbours on its free motion carried
// on (s): long enough for look-alikes merged at a shallow crossing, short of a guess.
constexpr double kLostSplitSeconds = 1.0;

// A limit of 0 or less switches lost mode off, however many misses have been counted.
bool inLostMode(const TemplateTracker& engine) {
  const std::int32_t maxMisses = engine.config().maxMisses;
  return maxMisses > 0 && engine.track().misses >= maxMisses;
}

cv::Rect2f predictedBox(const EnginePrediction& p) {
  return {p.center.x - 0.5f * p.size.width, p.center.y - 0.5f * p.size.height, p.size.width,
          p.size.height};
}

// Positive beyond the line through `parting` square to the way from `own` to `other`, on the
// side of `other`.
float sideOf(cv::Point2f q, cv::Point2f own, cv::Point2f other, cv::Point2f parting) {
  const cv::Point2f u = other - own;
  // Only the sign is meaningful, as the value grows with the distance between the two centres.
  // With own (0, 0), other (10, 0) and parting (5, 0), the point (7, 3) gives 2 * 10 = 20, on the
  // side of the other.
  return (q.x - parting.x) * u.x + (q.y - parting.y) * u.y;
}

cv::Point2f pixelCentre(int x, int y) {
  return {static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
}

// `to` = a copy of `from`. A whole colour frame is bound by memory bandwidth, so it is copied in
// row bands of about 32 KB on OpenCV's threads.
void copyInBands(const cv::Mat& from, cv::Mat& to) {
  to.create(from.size(), from.type());
  struct Copy {
    const cv::Mat& from;
    cv::Mat& to;
    std::size_t rowBytes;
  };
  const Copy copy{from, to, static_cast<std::size_t>(from.cols) * from.elemSize()};
  // A 1920x1080 frame of 3 bytes a pixel asks for about 190 bands. There is at least one band and
  // at most one a row.
  const double bands = std::clamp(static_cast<double>(copy.rowBytes) * from.rows / 32768.0, 1.0,
                                  static_cast<double>(from.rows));
  // One pointer in the band body: the std::function that carries it needs no allocation.
  const Copy* job = &copy;
  // The call returns only when the bands are done, so the pointer to the local job stays valid.
  // Rows are copied singly because either image may have padding between them.
  cv::parallel_for_(
      cv::Range(0, from.rows),
      [job](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
          std::memcpy(job->to.ptr(y), job->from.ptr(y), job->rowBytes);
        }
      },
      bands);
}

}  // namespace

// Carries each engine's track on by the clamped time step, with results in slot order. Only
// predictions marked held take part in pairing, so an uninitialised engine, an empty box or a
// centre that is not finite leaves its target out.
std::vector<EnginePrediction> enginePredictions(const std::vector<TargetSlot>& slots,
                                                double dtSeconds) {
  const float dtc = clampedStepF(dtSeconds);
  std::vector<EnginePrediction> out(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const TemplateTracker& engine = *slots[i].engine;
    const TrackSnapshot& track = engine.track();
    out[i].center = track.center + track.velocity * dtc;
    out[i].size =
        cv::Size2f(static_cast<float>(track.box.width), static_cast<float>(track.box.height));
    out[i].held = engine.initialized() && !inLostMode(engine) && track.box.width > 0 &&
                  track.box.height > 0 && std::isfinite(out[i].center.x) &&
                  std::isfinite(out[i].center.y);
    // An engine that lost its bird in a merge still has a neighbour beside it: its motion from
    // before, carried on for a short while, keeps the two split.
    const TargetSlot& slot = slots[i];
    // With 0.90 s of free motion behind it and a step of 0.04 s the target is still split at 0.94
    // s; at 0.97 s the same step passes the limit and it is left unheld.
    const double carried = slot.freeSeconds + static_cast<double>(dtc);
    if (!out[i].held && engine.initialized() && slot.hasFreeMotion && slot.freeSeconds > 0.0 &&
        carried <= kLostSplitSeconds && track.box.width > 0 && track.box.height > 0) {
      // The whole carried time is applied to the stored free centre, not just this step. The size
      // still comes from the engine's track.
      out[i].center = slot.freeCenter + slot.freeVelocity * static_cast<float>(carried);
      out[i].held = std::isfinite(out[i].center.x) && std::isfinite(out[i].center.y);
    }
  }
  return out;
}

namespace {

// The touching pairs among `predicted`, leaving out those `twins` says are one target locked
// twice.
template <typename Twins>
std::vector<std::vector<std::size_t>> touchingPairs(const MultiTargetParams& params,
                                                    const std::vector<EnginePrediction>& predicted,
                                                    Twins twins) {
  const std::size_t n = predicted.size();
  // Each pair is entered in both lists, and the loop order leaves every list ascending, which is
  // also the order in which neighbours are painted over.
  std::vector<std::vector<std::size_t>> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!predicted[i].held) continue;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (!predicted[j].held || twins(i, j)) continue;
      const cv::Rect2f a = predictedBox(predicted[i]);
      const cv::Rect2f b = predictedBox(predicted[j]);
      if (!boxesInteract(params, a, b)) continue;
      // Two predictions on one spot are one object seen twice, not two to split.
      const double apart = std::min(std::max(a.width, a.height), std::max(b.width, b.height));
      // For boxes of 40x20 and 24x16 the smaller one's larger side is 24, so centres less than 6
      // px apart are not split.
      if (centerDistance(a, b) < kLeastSplit * apart) continue;
      out[i].push_back(j);
      out[j].push_back(i);
    }
  }
  return out;
}

}  // namespace

std::vector<std::vector<std::size_t>> touchingSlots(
    const MultiTargetParams& params, const std::vector<TargetSlot>& slots,
    const std::vector<EnginePrediction>& predicted) {
  // The duplicate mark may stand on either slot of a pair, so both directions are tested.
  return touchingPairs(params, predicted, [&](std::size_t i, std::size_t j) {
    return slots[j].duplicateOf == slots[i].id || slots[i].duplicateOf == slots[j].id;
  });
}

// Gives drawn boxes the form of engine predictions so that the same pairing and hiding work on
// them. An empty box is not held and so touches nothing.
std::vector<EnginePrediction> drawnPredictions(const std::vector<cv::Rect>& boxes) {
  std::vector<EnginePrediction> out(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const cv::Rect& b = boxes[i];
    out[i].center = cv::Point2f(static_cast<float>(b.x) + 0.5f * static_cast<float>(b.width),
                                static_cast<float>(b.y) + 0.5f * static_cast<float>(b.height));
    out[i].size = cv::Size2f(static_cast<float>(b.width), static_cast<float>(b.height));
    out[i].held = b.width > 0 && b.height > 0;
  }
  return out;
}

std::vector<std::vector<std::size_t>> touchingBoxes(const MultiTargetParams& params,
                                                    const std::vector<cv::Rect>& boxes,
                                                    const std::vector<EnginePrediction>& drawn) {
  return touchingPairs(params, drawn,
                       [&](std::size_t i, std::size_t j) { return boxes[i] == boxes[j]; });
}

// Paints straight into the view and saves nothing, unlike ContactViews::prepare. A later
// neighbour's fill may be sampled from pixels painted for an earlier one.
void hideNeighbours(cv::Mat& view, const std::vector<EnginePrediction>& predicted, std::size_t i,
                    const std::vector<std::size_t>& touching, std::vector<std::uint8_t>& samples) {
  const cv::Size size(view.cols, view.rows);
  for (const std::size_t j : touching) {
    hideNeighbour(view, hiddenRegion(predicted[j], size), predicted[i].center, predicted[j].center,
                  partingPoint(predicted[i], predicted[j]), samples);
  }
}

// Adds half the larger side all round: a 40x20 prediction grows by 20 px a side to 80x60. The
// extra pixel in each size makes up for rounding the corner down, which could otherwise uncover
// the right and bottom edges.
cv::Rect hiddenRegion(const EnginePrediction& other, cv::Size frame) {
  const float grow = 0.5f * std::max(other.size.width, other.size.height);
  const float w = other.size.width + 2.0f * grow;
  const float h = other.size.height + 2.0f * grow;
  const cv::Rect region(static_cast<int>(std::floor(other.center.x - 0.5f * w)),
                        static_cast<int>(std::floor(other.center.y - 0.5f * h)),
                        static_cast<int>(std::ceil(w)) + 1, static_cast<int>(std::ceil(h)) + 1);
  return clipToFrame(region, frame);
}

// Divides the way between the centres in proportion to the larger sides: with 30 for own and 10
// for the other, the point lies 0.75 of the way to the other. Swapping the two gives the same
// point up to rounding, so one point serves both directions. Without sizes it is the middle.
cv::Point2f partingPoint(const EnginePrediction& own, const EnginePrediction& other) {
  const float a = std::max(own.size.width, own.size.height);
  const float b = std::max(other.size.width, other.size.height);
  const float share = a + b > 0.0f ? a / (a + b) : 0.5f;
  return own.center + share * (other.center - own.center);
}

void hideNeighbour(cv::Mat& view, const cv::Rect& region, cv::Point2f own, cv::Point2f other,
                   cv::Point2f parting, std::vector<std::uint8_t>& samples) {
  if (region.width <= 0 || region.height <= 0) return;
  // Coinciding centres give no direction for the parting line, so there is no side to paint.
  if (std::abs(other.x - own.x) < 0.01f && std::abs(other.y - own.y) < 0.01f) return;
  const int channels = view.channels();
  // The sky behind the neighbour: the region's border pixels on its side of the parting line.
  const cv::Rect ring = clipToFrame(
      cv::Rect(region.x - 1, region.y - 1, region.width + 2, region.height + 2), view.size());
  // The fill is worked out per channel before any pixel is written, so the paint cannot feed into
  // its own samples.
  std::uint8_t fill[4] = {0, 0, 0, 0};
  for (int c = 0; c < std::min(channels, 4); ++c) {
    samples.clear();
    for (int y = ring.y; y < ring.y + ring.height; ++y) {
      const std::uint8_t* row = view.ptr<std::uint8_t>(y);
      const bool edgeRow = y == ring.y || y == ring.y + ring.height - 1;
      for (int x = ring.x; x < ring.x + ring.width; ++x) {
        if (!edgeRow && x != ring.x && x != ring.x + ring.width - 1) continue;
        if (sideOf(pixelCentre(x, y), own, other, parting) <= 0.0f) continue;
        samples.push_back(row[x * channels + c]);
      }
    }
    // The same pixels are chosen for each channel, so an empty set shows up on the first one and
    // the view is left as it was.
    if (samples.empty()) return;
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    // A median keeps a minority of foreign pixels on the border, such as part of another target,
    // from tinting the fill. For an even count it takes the upper middle value.
    std::nth_element(samples.begin(), middle, samples.end());
    fill[c] = *middle;
  }
  for (int y = region.y; y < region.y + region.height; ++y) {
    std::uint8_t* row = view.ptr<std::uint8_t>(y);
    for (int x = region.x; x < region.x + region.width; ++x) {
      // Pixels on the line or on the target's own side are kept even inside the region, so an
      // overlapping neighbour does not erase the target itself.
      if (sideOf(pixelCentre(x, y), own, other, parting) <= 0.0f) continue;
      for (int c = 0; c < channels; ++c) row[x * channels + c] = fill[std::min(c, 3)];
    }
  }
}

// The grey image is painted in place, so its pixels change while a view is prepared. A separate
// colour copy is used only when the colour image is neither the same memory nor grey itself.
ContactViews::ContactViews(ContactScratch& scratch, const cv::Mat& colour, cv::Mat& grey,
                           bool colourIsGrey, std::vector<EnginePrediction> predicted,
                           std::vector<std::vector<std::size_t>> touching)
    : scratch_(scratch),
      colour_(colour),
      grey_(grey),
      copyColour_(colour.data != grey.data && !colourIsGrey),
      predicted_(std::move(predicted)),
      touching_(std::move(touching)) {
  for (const std::vector<std::size_t>& t : touching_) anyContact_ = anyContact_ || !t.empty();
  // The scratch may still list regions of an earlier use; they must not be restored into this
  // frame.
  scratch_.painted.clear();
  // The whole frame is copied once, and only if some pair touches; after that restore repairs just
  // the painted regions.
  if (anyContact_ && copyColour_) copyInBands(colour_, scratch_.frame);
}

SeparatedPairs ContactViews::separatedPairs(
    const std::vector<TemplateTrackerProposal>& proposals) const {
  SeparatedPairs out;
  if (!anyContact_) return out;
  const std::size_t n = touching_.size();
  out.count = n;
  out.bits.assign(n * n, false);
  // A target without a proposal, or with a lost one, cannot confirm a separation.
  const auto observed = [&](std::size_t k) {
    return proposals[k] && proposals[k]->estimate.state != TrackState::lost;
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!observed(i)) continue;
    for (const std::size_t j : touching_[i]) {
      if (j <= i || !observed(j)) continue;
      const cv::Point2f pi = predicted_[i].center;
      const cv::Point2f pj = predicted_[j].center;
      const cv::Point2f parting = partingPoint(predicted_[i], predicted_[j]);
      // For equal sizes predicted at x = 10 and 30 the line is at 20. Observations at 14 and 27
      // separate the pair, but 14 and 18 do not, as the second has crossed. A point exactly on the
      // line does not count as separated.
      if (sideOf(proposals[i]->observationCenter, pi, pj, parting) < 0.0f &&
          sideOf(proposals[j]->observationCenter, pj, pi, parting) < 0.0f) {
        out.bits[i * n + j] = true;
        out.bits[j * n + i] = true;
      }
    }
  }
  return out;
}

// For touching targets the result is a shared image that shows target i's view only until another
// one is prepared or restore runs.
const cv::Mat& ContactViews::frameFor(std::size_t i) {
  if (!touches(i)) return colour_;
  prepare(i);
  return copyColour_ ? scratch_.frame : grey_;
}

const cv::Mat& ContactViews::greyFor(std::size_t i) {
  if (!touches(i)) return grey_;
  prepare(i);
  return grey_;
}

void ContactViews::alsoPaintPrevious(cv::Mat& previous, std::vector<bool> keeps) {
  // Must come before the pointer changes: restore writes saved pixels back into the previous image
  // that was painted. It also forgets the prepared target, so the next prepare paints both images.
  restore();
  previous_ = &previous;
  keepsPrevious_ = std::move(keeps);
}

void ContactViews::restore() {
  // Last painted first: regions that overlap were saved over each other's paint.
  for (std::size_t k = scratch_.painted.size(); k-- > 0;) {
    const cv::Rect& r = scratch_.painted[k];
    // If regions A and then B overlap, B's saved pixels contain A's paint. Putting B back first
    // and A second recovers the original; the other order would leave A's paint behind.
    scratch_.covered[k].copyTo(grey_(r));
    if (paintedPrevious_) scratch_.coveredBefore[k].copyTo((*previous_)(r));
    // The colour copy needs no saved pixels, since its source is not painted.
    if (copyColour_) colour_(r).copyTo(scratch_.frame(r));
  }
  scratch_.painted.clear();
  paintedPrevious_ = false;
  // The largest size_t stands for no target, so the next prepare cannot mistake its index for one
  // already painted.
  prepared_ = static_cast<std::size_t>(-1);
}

void ContactViews::prepare(std::size_t i) {
  // Lets frameFor and greyFor for the same target share one painting.
  if (prepared_ == i) return;
  restore();
  // Set after restore, which resets it.
  prepared_ = i;
  const cv::Size size(grey_.cols, grey_.rows);
  // The previous image is painted only for targets flagged for it, and only when it matches the
  // grey image, because the regions are computed from the grey image's size.
  paintedPrevious_ = previous_ != nullptr && i < keepsPrevious_.size() && keepsPrevious_[i] &&
                     previous_->size() == grey_.size() && previous_->type() == grey_.type();
  for (const std::size_t j : touching_[i]) {
    const cv::Rect region = hiddenRegion(predicted_[j], size);
    if (region.width <= 0 || region.height <= 0) continue;
    const std::size_t k = scratch_.painted.size();
    // The buffers are kept between targets and only grow in number; the length of the painted list
    // tells how many are in use.
    if (scratch_.covered.size() <= k) scratch_.covered.emplace_back();
    if (scratch_.coveredBefore.size() <= k) scratch_.coveredBefore.emplace_back();
    // The pixels must be saved before hideNeighbour changes them, and under the same index as the
    // region, or restore would put them back in the wrong place.
    grey_(region).copyTo(scratch_.covered[k]);
    scratch_.painted.push_back(region);
    const cv::Point2f parting = partingPoint(predicted_[i], predicted_[j]);
    hideNeighbour(grey_, region, predicted_[i].center, predicted_[j].center, parting,
                  scratch_.samples);
    // Each image is filled from its own border samples, so a change of brightness between frames
    // does not carry over.
    if (paintedPrevious_) {
      (*previous_)(region).copyTo(scratch_.coveredBefore[k]);
      hideNeighbour(*previous_, region, predicted_[i].center, predicted_[j].center, parting,
                    scratch_.samples);
    }
    if (copyColour_) {
      hideNeighbour(scratch_.frame, region, predicted_[i].center, predicted_[j].center, parting,
                    scratch_.samples);
    }
  }
}

}  // namespace orvane
