// The multi-target coordinator: one slot per selected target, each with its own engine, and the
// per-frame cycle that decides which target owns an observation when two of them claim it.
//
// Contract:
// - `lockTargets(tracker, frame, grey, boxes)` seeds one slot per box, ids 1, 2, ... in box order.
//   With `separateTouchingTargets`, a box that touches others (touchingBoxes) is locked in a copy
//   of the frame with those neighbours hidden, as the update's contact views hide them.
//   It refuses, in this order: an empty frame, std::invalid_argument "frame must not be empty"; no
//   boxes, std::invalid_argument "MultiTracker requires at least one target bbox"; and any error of
//   an engine's `initialize` (for example "target bbox is outside the frame"). A refused lock
//   leaves the tracker's previous slots exactly as they were: the new slots are built aside and
//   replace the old ones only when every engine initialised.
// - `checkLockBoxes(boxes)` refuses a box with width or height <= 0 with std::invalid_argument
//   "bbox width and height must be positive"; the caller runs it before anything else.
// - `updateAll(tracker, frame, grey, dt)` advances every slot's engine by exactly one step and
//   returns one TargetResult per slot, in slot order. It refuses a tracker without slots with
//   std::runtime_error "call initialize() before update()", and passes on the engines' errors; an
//   exception leaves the slots' motion memory untouched (engines already stepped stay stepped).
//   The grey frame is copied once into the tracker's own buffer, unless it is that buffer
//   already (see `greyOf`), and the engines keep that one frame between them.
// - Results are identical run to run for the same frames and dt. Nothing here is locked: one
//   tracker is used by one thread at a time.
#pragma once

#include "engine/template_tracker.hpp"
#include "orvane/engine_config.hpp"

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// Fixed thresholds of the coordinator; no profile changes them.
struct MultiTargetParams {
  // Boxes interact at this intersection-over-union or more (0 to 1; 0 or less: off).
  double interactionIou = 0.4;
  // Boxes interact when their centres are this close, px (0 or less: off); twice it
  // (at least 6 px) is the radius of a target's own prediction in the claim analysis.
  double interactionDistance = 18.0;
  // Boxes interact when their centres are within this x max(4 px, largest side) (0 or less: off).
  double interactionDistanceScale = 1.25;
  // Frames the interaction flag stays on after the last contact.
  std::int32_t interactionHoldFrames = 3;
  // Targets join one cluster at this intersection-over-union or more (0 or less: off).
  double clusterIou = 0.65;
  // Targets join when their centres are within max(3 px, this x max(4 px, smallest side)).
  double clusterDistanceScale = 0.35;
  // A cluster is ambiguous when its best owner score leads the second by less (score units).
  double ownerScoreMargin = 0.12;
  // Weight (0 to 1) of the anchor appearance in the owner score.
  double anchorWeight = 0.65;
  // A cluster is ambiguous when its best member's anchor appearance is below this (0 to 1);
  // a reacquisition below it is weak.
  double minOwnerAnchor = 0.45;
  // A cluster is ambiguous when its best anchor appearance leads the others' by less (0 to 1).
  double ownerAnchorMargin = 0.1;
  // Clip the geometry of confirmed, non-interacting targets to their ownership cells.
  bool useOwnershipCells = true;
  // Gap kept from the midline to each neighbour, px; the claim tie margin is max(3, 2 x this).
  double cellMargin = 1.0;
  // A cell keeps at least this fraction (0 to 1) of the measured width and of the height.
  double minCellFraction = 0.45;
  // A geometry measurement's aspect ratio stays within this factor of the lock box's.
  double aspectTolerance = 1.35;
  // Targets join one cluster when their centres are this close, px, and each box holds the
  // other's centre (0 or less: off).
  double clusterDistance = 18.0;
  // A lost target with at most this many misses (frames) is still reported from its prediction.
  std::int32_t maxPredictionMisses = 30;
};

// The coordinator's memory of one target between frames, apart from the engine's own state.
struct TargetSlot {
  std::int32_t id = 0;
  std::unique_ptr<TemplateTracker> engine;
  bool hasEstimate = false;
  TrackEstimate estimate;  // last report that was not lost, suppressed or prediction-only
  cv::Size initialSize{0, 0};
  cv::Point2f observedCenter{0.0f, 0.0f};
  cv::Point2f motionCenter{0.0f, 0.0f};
  cv::Point2f motionVelocity{0.0f, 0.0f};
  cv::Size2f motionSize{0.0f, 0.0f};
  TrackState lastState = TrackState::tentative;
  std::int32_t interactionHold = 0;
  // The id of the first target locked on the very same box, 0 when none: the same object
  // selected twice is tracked by the lower id.
  std::int32_t duplicateOf = 0;
  // The target has kept an observation of its own since lock. Until it has, a duplicate that
  // finds nothing is still shadowing the target it duplicates.
  bool ownSighting = false;
  // The target's free motion: where and how fast it was last seen confirmed away from every
  // other target, and the time since (s). While it touches another target its measurement is
  // split from the neighbour's, so this is what tells, once the two part, which bird is whose.
  bool hasFreeMotion = false;
  cv::Point2f freeCenter{0.0f, 0.0f};
  cv::Point2f freeVelocity{0.0f, 0.0f};
  double freeSeconds = 0.0;
  // Since its free motion, the target was not seen confirmed on a measurement of its own on some
  // frame (it waited, was lost or was found again by a search): which bird it is now is in doubt.
  bool doubtSinceFree = false;
  // The target was interacting with another one in the last frame.
  bool wasInteracting = false;
  // This frame's observation was matched against another target's by their free motions.
  bool motionChecked = false;
};

// One target's outcome of one frame. The fields after `estimate` mean what the fields of the same
// names in TrackResult (track_result.hpp) mean; TrackResult narrows the doubles to float.
struct TargetResult {
  // The slot's id, 1, 2, ... in lock box order.
  std::int32_t slotId = 0;
  // The reported estimate; its targetId is the slot's id.
  TrackEstimate estimate;
  double targetScore = 0.0;
  double targetCandidateScore = 0.0;
  double confidence = 0.0;
  double anchorAppearance = 0.0;
  std::string reason;
  // The method of the measurement the engine applied this frame; empty for a frame without one.
  std::optional<MeasureMethod> method;
  bool suppressed = false;
  std::int32_t suppressedById = 0;
  bool interacting = false;
  bool modelLearningSuppressed = false;
  bool geometryUpdateSuppressed = false;
  bool geometryOwnershipConstrained = false;
  double geometryConfidence = 0.0;
  bool predictionOnly = false;
};

// Who keeps the observation of a target's cluster.
struct Ownership {
  bool owns = false;
  bool ambiguous = false;
  std::int32_t ownerId = 0;  // best-ranked member of the cluster; 0 outside every cluster
};

// The pairs of targets that measured apart in their views of a frame (see contact_view.hpp):
// two touching targets whose observations each lie on their own side of the line where they
// part. Such a pair is never one object, however close the two observations are. Empty: none.
struct SeparatedPairs {
  std::size_t count = 0;
  std::vector<bool> bits;  // count x count, symmetric

  bool apart(std::size_t i, std::size_t j) const {
    return count > 0 && i < count && j < count && bits[i * count + j];
  }
};

// Whether a target's observation is clearly, or about as much, another target's.
struct Claim {
  std::int32_t claimedBy = 0;
  bool ambiguousClaim = false;
  bool nearOwnPrediction = false;
  bool predictionOverlap = false;
};

// The box a target's geometry is cut back to, away from its neighbours.
struct CellResult {
  bool ok = false;
  bool clipped = false;
  cv::Rect2f box{0.0f, 0.0f, 0.0f, 0.0f};
};

// What touching targets measure in (see contact_view.hpp), kept between updates so that steady
// tracking allocates nothing: the colour copy, the regions painted for the target measuring now
// and the grey pixels they covered, in painting order.
struct ContactScratch {
  cv::Mat frame;
  std::vector<cv::Rect> painted;
  std::vector<cv::Mat> covered;
  // The pixels painted over in the kept previous frame, region by region as `painted`.
  std::vector<cv::Mat> coveredBefore;
  std::vector<std::uint8_t> samples;
};

// The state of a multi-target tracker: the configuration copied into every engine, the fixed
// parameters and the slots in the order of the lock boxes.
struct MultiTargetState {
  EngineConfig config;
  MultiTargetParams params;
  std::vector<TargetSlot> slots;
  // The grey frames that every engine keeps for frame differencing, shared by all of them: one
  // update writes `greyFrames[greyIndex]` while the engines still hold the other.
  std::array<cv::Mat, 2> greyFrames;
  std::size_t greyIndex = 0;
  ContactScratch contact;
};

void checkLockBoxes(const std::vector<cv::Rect>& boxes);

void lockTargets(MultiTargetState& tracker, const cv::Mat& frame, const cv::Mat& grey,
                 const std::vector<cv::Rect>& boxes);

std::vector<TargetResult> updateAll(MultiTargetState& tracker, const cv::Mat& frame,
                                    const cv::Mat& grey, double dtSeconds);

// The grey image of `frame` for the next `updateAll`: `frame` itself when it has one channel,
// else its BGR conversion made straight in the buffer that update keeps. Use the reference as it
// is: a copy of the header would hold the buffer as if an engine did.
const cv::Mat& greyOf(MultiTargetState& tracker, const cv::Mat& frame);

}  // namespace orvane
