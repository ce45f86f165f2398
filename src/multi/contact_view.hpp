// Where targets touch, each engine measures a view of the frame in which its neighbours are
// hidden: round each neighbour, the pixels on the neighbour's side of the line where the two
// engines' predictions part are painted with the sky beyond it. A blob that two touching targets
// share is so split between them along that line, and neither can take the other's object.
#pragma once

#include "multi/multi_target.hpp"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

// Where a slot's engine expects its target: its track centre moved on by its velocity, and its
// track box size. An engine in lost mode predicts nothing: its target is expected on its free
// motion carried on (TargetSlot) for at most a second after it was last seen free, and `held` is
// false after that or without a free motion.
struct EnginePrediction {
  cv::Point2f center{0.0f, 0.0f};
  cv::Size2f size{0.0f, 0.0f};
  bool held = false;
};

// Every slot's engine prediction after dt seconds (at least 1/240 s).
std::vector<EnginePrediction> enginePredictions(const std::vector<TargetSlot>& slots,
                                                double dtSeconds);

// For each slot, the slots it touches and is split from: both engines hold a prediction, neither
// target was locked as a duplicate of the other, their predicted boxes interact (boxesInteract),
// and the predictions lie at least a quarter of the smaller target's larger side apart (closer,
// they are one object seen twice). Symmetric; empty lists when no two targets touch.
std::vector<std::vector<std::size_t>> touchingSlots(const MultiTargetParams& params,
                                                    const std::vector<TargetSlot>& slots,
                                                    const std::vector<EnginePrediction>& predicted);

// The drawn boxes of a lock as predictions: each box's centre and size.
std::vector<EnginePrediction> drawnPredictions(const std::vector<cv::Rect>& boxes);

// touchingSlots for targets about to be locked on `boxes` (`drawn` = drawnPredictions(boxes)):
// two equal boxes are one target drawn twice and are not split.
std::vector<std::vector<std::size_t>> touchingBoxes(const MultiTargetParams& params,
                                                    const std::vector<cv::Rect>& boxes,
                                                    const std::vector<EnginePrediction>& drawn);

// The region painted round neighbour `other` in another target's view: the neighbour's predicted
// box grown by half its larger side, clipped to the frame.
cv::Rect hiddenRegion(const EnginePrediction& other, cv::Size frame);

// Where two touching targets part, on the way from `own` to `other`: each keeps a share of the
// way in proportion to its larger side, so that a large target is not cut by a small one's
// midline (the midpoint for two of one size).
cv::Point2f partingPoint(const EnginePrediction& own, const EnginePrediction& other);

// Paints, in `view` (one or more channels), the pixels of `region` that lie beyond the parting
// line (through `parting`, square to the way from `own` to `other`) on the side of `other`, with
// the per-channel median of the pixels on the region's border on that same side: the sky behind
// the neighbour, away from the target. Pixels are taken at their centres; nothing is painted
// when `own` and `other` coincide. `samples` is the caller's buffer for the border pixels.
void hideNeighbour(cv::Mat& view, const cv::Rect& region, cv::Point2f own, cv::Point2f other,
                   cv::Point2f parting, std::vector<std::uint8_t>& samples);

// Paints in `view` every neighbour of target i listed in `touching` (touching[i] of the pairs
// above), each as hideNeighbour does round its hiddenRegion.
void hideNeighbours(cv::Mat& view, const std::vector<EnginePrediction>& predicted, std::size_t i,
                    const std::vector<std::size_t>& touching, std::vector<std::uint8_t>& samples);

// The views one cycle's targets measure in, one target at a time. The grey view is the update's
// own grey buffer, painted in place for the target measuring and put back exactly before the next
// one (and before anything else reads it): only the painted windows are ever copied. A colour
// frame, which belongs to the caller, is copied once per cycle and painted in the copy; a frame
// that is the grey image itself is seen through the painted grey buffer.
class ContactViews {
 public:
  // `grey` is the buffer to paint in; `colourIsGrey` says that `colour` holds the very pixels of
  // `grey` (the frame was grey), so that no copy of it is needed.
  ContactViews(ContactScratch& scratch, const cv::Mat& colour, cv::Mat& grey, bool colourIsGrey,
               std::vector<EnginePrediction> predicted,
               std::vector<std::vector<std::size_t>> touching);

  // The previous grey frame the engines difference against, painted like each view for the
  // time of its proposal so that a hidden neighbour leaves no trace between the two frames;
  // `keeps[i]` says whether target i's engine holds that very frame.
  void alsoPaintPrevious(cv::Mat& previous, std::vector<bool> keeps);
  ~ContactViews() { restore(); }
  ContactViews(const ContactViews&) = delete;
  ContactViews& operator=(const ContactViews&) = delete;

  bool anyContact() const { return anyContact_; }
  bool touches(std::size_t i) const { return !touching_[i].empty(); }

  // The pairs of touching targets whose proposals (one per slot, in slot order) each observed
  // their target on its own side of the parting line between the two predictions; a lost
  // proposal is apart from nothing.
  SeparatedPairs separatedPairs(const std::vector<TemplateTrackerProposal>& proposals) const;

  // The images target i measures in: the frame's own when it touches nobody, else the views with
  // its neighbours hidden. Valid until the next call or `restore`.
  const cv::Mat& frameFor(std::size_t i);
  const cv::Mat& greyFor(std::size_t i);

  // Puts back every pixel painted for the last target: the grey buffer is the frame again.
  void restore();

 private:
  void prepare(std::size_t i);

  ContactScratch& scratch_;
  const cv::Mat& colour_;
  cv::Mat& grey_;
  // The colour frame is the caller's and is painted in a copy (false for a grey frame).
  bool copyColour_;
  std::vector<EnginePrediction> predicted_;
  std::vector<std::vector<std::size_t>> touching_;
  cv::Mat* previous_ = nullptr;
  std::vector<bool> keepsPrevious_;
  bool paintedPrevious_ = false;
  bool anyContact_ = false;
  std::size_t prepared_ = static_cast<std::size_t>(-1);
};

}  // namespace orvane
