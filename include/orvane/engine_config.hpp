// The engine's configuration record and the profile factory.
//
// Contract:
// - `makeEngineConfig(name)` starts from the table values below, folds `name` to lower case byte by
//   byte with the C library's `tolower` (nothing is trimmed) and overwrites the fields of the
//   matching profile group. Every group starts from the table, never from another group.
// - Accepted names: those of `profileGroups()`, each group's name and its aliases, and no other.
//   Only the "sky" group sets the fields after `minSkySearchConfidence`.
// - Refuses any other name with std::invalid_argument "unknown profile: " followed by the name
//   exactly as passed.
// - A record may also be changed by hand and given to a Tracker or MultiTracker, which copy it;
//   each field states its meaning and unit ("x" a factor, px pixels, frames frames of the video).
#pragma once

#include "orvane/export.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

struct EngineConfig {
  // Largest search margin round the predicted box, px; also the smallest wide-reacquisition radius.
  std::int32_t searchMarginMax = 220;
  // Smallest threshold of the foreground and contrast measurements, grey levels; also the floor of
  // the motion-difference threshold.
  std::int32_t foregroundMinContrast = 18;
  // Smallest normalised-correlation peak (0 to 1) the template search accepts.
  double minTemplateScore = 0.22;
  // Smallest peak-to-sidelobe ratio of a template peak (ratio, no unit).
  double minTemplatePsr = 2.5;
  // Largest side-lobe-to-peak ratio of a template peak (0 to 1).
  double maxTemplatePeakRatio = 0.95;
  // Run the correlation filter.
  bool useCorrelation = false;
  // Correlation filter window side, px, a power of two >= 32; 0 or less: chosen from the box.
  std::int32_t correlationSearchSize = 0;
  // Smallest peak-to-sidelobe ratio of a correlation measurement.
  double minCorrelationPsr = 3.0;
  // Smallest peak-to-sidelobe ratio of the applied measurement for the filter to learn the frame.
  double minCorrelationUpdatePsr = 4.0;
  // Largest side-lobe-to-peak ratio of a correlation measurement (1: no limit).
  double maxCorrelationPeakRatio = 1.0;
  // Learning rate of the correlation filter per learned frame, clamped to [0, 1].
  double correlationLearningRate = 0.08;
  // Largest target speed the speed gate lets through, px/s.
  double maxSpeed = 1400.0;
  // Smallest radius of the speed gate, px.
  double minGateRadius = 12.0;
  // Gain (0 to 1) of the velocity correction when a measurement is applied.
  double velocityGain = 0.3;
  // Factor (per prediction-only frame) applied to the velocity while the target is not measured.
  double velocityDecay = 0.9;
  // Motion stage: difference threshold = mean + this x standard deviation of the difference.
  double motionStdFactor = 2.0;
  // Motion stage: smallest blob area, as a fraction of the box area.
  double motionMinAreaFraction = 0.005;
  // Motion stage: largest blob area, as a multiple of the box area.
  double motionMaxAreaFactor = 2.5;
  // Lock box area from which a target counts as large, px^2.
  double largeTargetArea = 5000.0;
  // Margin round the boundary measurement's box, fraction of its larger side (at least 4 px).
  double boundaryBoxPadFraction = 0.08;
  // Margin round the foreground measurement's box, fraction of its larger side.
  double foregroundBoxPadFraction = 0.04;
  // Run the correlation assist and the correlation jump gate.
  bool useCorrelationAssist = false;
  // Carry boxes measured from the target's own pixels in proposals (for the ownership cells).
  bool reportGeometry = false;
  // Cool-down of the correlation assist after it triggered, in applied measurements.
  std::int32_t correlationAssistInterval = 4;
  // Smallest confidence (0 to 1) of the blob the correlation assist finds.
  double assistMinConfidence = 0.48;
  // Largest shift of a measured box centre from its reference, x the larger lock side (>= 6 px).
  double geometryShiftFactor = 0.75;
  // Radius of the jump gate round the prediction, x the larger box side (at least 6 px).
  double jumpGateFactor = 0.65;
  // Smallest peak-to-sidelobe ratio of a correlation measurement that triggers the assist.
  double assistMinPsr = 4.0;
  // Largest factor by which a measured box side may change in one frame.
  double maxScaleStep = 1.1;
  // Smallest box size, as a factor of the lock box size.
  double minScale = 0.4;
  // Largest box size, as a factor of the lock box size.
  double maxScale = 1.8;
  // Smallest measurement confidence (0 to 1) that is accepted.
  double minConfidence = 0.2;
  // Smallest confidence (0 to 1) of an applied measurement for the templates to learn.
  double minLearnConfidence = 0.5;
  // Smallest confidence (0 to 1) for a measured box size to be taken (else only the centre moves).
  double minBoxConfidence = 0.35;
  // Misses before the first wide reacquisition search, frames.
  std::int32_t wideReacquireAfterMisses = 3;
  // Period of the wide reacquisition search, in missed frames.
  std::int32_t wideReacquirePeriod = 1;
  // Consecutive good frames that confirm a target found again, frames.
  std::int32_t reacquireConfirmFrames = 2;
  // Radius of the wide reacquisition window, px.
  std::int32_t wideReacquireRadius = 480;
  // Misses before the full-frame reacquisition search, frames; 0 or less: never.
  std::int32_t fullReacquireAfterMisses = 8;
  // Period of the full-frame search, in missed frames.
  std::int32_t fullReacquirePeriod = 2;
  // Smallest lock box area for the full-frame search, px^2 (0: no bound).
  std::int32_t fullReacquireMinArea = 0;
  // Largest lock box area for the full-frame search, px^2 (0: no bound).
  std::int32_t fullReacquireMaxArea = 0;
  // Smallest confidence (0 to 1) of a reacquisition while tracking.
  double minReacquireConfidence = 0.55;
  // Largest area of the wide reacquisition window, px^2 (0: no limit).
  std::int32_t wideReacquireMaxWindowArea = 0;
  // Let the boundary and contrast measurements use colour frames' channels.
  bool useColorContrast = true;
  // Blend colour similarity into the appearance score of colour frames.
  bool useColorAppearance = true;
  // Weight of the clutter term of the contrast measurement (0 or less: off).
  double clutterPenalty = 0.0;
  // Motion stage: radius within which a second blob lowers the chosen one's confidence, px (0:
  // off).
  double motionAmbiguityRadius = 0.0;
  // Learning rate of the grey and colour templates per learned frame (0 to 1).
  double templateLearningRate = 0.04;
  // Misses after which the track searches the whole sky (lost mode), frames; 0 or less: never.
  std::int32_t maxMisses = 8;
  // Smallest confidence (0 to 1) of a lost-mode sky-search candidate.
  double minSkySearchConfidence = 0.4;

  // Behaviour beyond the six written groups; every one of them leaves these off.

  // Report the box at the size of the box the user drew, larger only once the measured box outgrows
  // it (by at most `maxScale`), rather than the measured box itself: on a real sky that is often
  // only the target's dark core, while the user's box frames the whole object.
  bool keepUserBoxScale = false;
  // Share (0 to 1) of a sparse pixel grid that must change by more than 8 grey levels from one
  // frame to the next for the frame to count as a cut to another view; unless the target is still
  // found where it was, the track then looks for it over the whole frame (0: off).
  double sceneCutFraction = 0.0;
  // A camera that panned by up to this many px between two frames (the view shifted, not
  // replaced) is no cut to another view (0: every change counts).
  std::int32_t sceneCutPanReach = 0;
  // A camera that panned by up to this share (0 to 1) of the frame's width and height, as the
  // frames' row and column profiles tell, is no cut to another view either, and the shifted view
  // is compared with a tolerance for grain and fractions of a pixel: a camera following a large,
  // fast target moves the view farther than `sceneCutPanReach` (0: off).
  double sceneCutPanShare = 0.0;
  // A measurement that would move the centre farther than the target's own size from the
  // prediction, or out of the drawn box in the first frames after the lock, is taken only where
  // the frame looks at least this much more like the lock's appearance (the anchor) than at the
  // predicted place; otherwise the ladder goes on (below -1: no such check).
  double jumpAnchorMargin = -2.0;
  // While the predicted place still looks like the anchor, at least this share (0 to 1) of the
  // likeness the target showed on the first frame after the lock, a frame nothing was taken in
  // holds the track on its prediction ("hold-anchor", tentative) rather than losing it (0: off).
  double holdAnchorShare = 0.0;
  // A reacquisition is taken only where the frame looks like the anchor, at least this share (0 to
  // 1) of the likeness at the first frame after the lock, and more so than the place the target
  // was lost, by a margin that grows with the distance from it (0: no such check).
  double reacquireAnchorShare = 0.0;
  // A candidate of a search over the whole frame below the confidence floor of such searches is
  // still taken as a reacquisition where it looks like the anchor by at least this share (0 to 1)
  // of the likeness at the first frame after the lock: a large or faint target scores little
  // contrast confidence while its appearance is plain (0: off).
  double reacquireVouchShare = 0.0;
  // Blobs of each lost-mode sky-search window, best scoring first, that are compared with the
  // templates; the one they confirm most surely is taken (1: only the best scoring blob).
  std::int32_t skySearchCandidates = 1;
  // A lost-mode sky-search blob farther from where the target was lost than its speed could
  // carry it is still taken where the templates confirm it by at least this likeness (0 to 1): a
  // target that left the view or was lost in a cut may come back anywhere (0: never).
  double skySearchFarLikeness = 0.0;
  // Segment each 8-bit lost-mode sky-search window by departures from its median rather than its
  // mean: ground, cloud or a sunlit edge filling part of a wide window moves the mean off the sky
  // round a faint target, and the target then no longer departs from it.
  bool skySearchMedianSky = false;
  // Read the target's polarity at the lock from the middle of the drawn box (its central half
  // each way) rather than the whole box: a loose box also holds patches of the background, darker
  // or brighter than the target is.
  bool polarityFromMiddle = false;
  // Right after a sighting, a frame nothing was taken in holds the track on its prediction
  // ("hold-brief", tentative) while something still stands out of the sky there, for at most this
  // many frames in a row, before the track is lost: one weak frame of a faint or flickering target
  // is no evidence that it is gone (0: off).
  std::int32_t briefHoldFrames = 0;
  // Largest shift of the lock's refined centre from the centre of the drawn box, per axis, as a
  // share of half the box's side: a refinement that moves farther found a neighbour, not the
  // target the box is drawn round, and the drawn box is kept (1 or more: no limit).
  double maxLockShift = 1.0;
  // The lock's refinement may still move farther than `maxLockShift` when the object it measured
  // lies wholly inside the drawn box, clear of its edges: the hot part (an engine, the nose) of a
  // faint airframe framed with its trail, while a neighbour reaches the box's edge or beyond.
  bool lockOnInnerPart = false;
  // Report the box where the drawn box sat on the measured target: three quarters of the drawn
  // box's offset from the refined lock centre, a share of its size, carried onto every reported
  // box (the measured core of a target is often off the middle of the whole object the user
  // framed).
  bool keepDrawnOffset = false;
  // A large target's boundary blob that runs on out of the search window (where that is not the
  // frame's edge) is more than the target, a trail or a cloud's edge: the target is then measured
  // by its contrast, as a small one is.
  bool boundaryInsideWindow = false;
  // Among several targets, each one measures in a view of the frame where the targets it touches
  // are hidden on their side of the line where the two part, so that a blob two targets share is
  // split between them rather than taken by one or both (read by the multi-target coordinator).
  bool separateTouchingTargets = false;
  // Among several targets, a target whose engine has lost it is still reported from its motion
  // prediction for at most this many missed frames, since a prediction without sightings soon
  // parts from the target (below 0: the coordinator's own limit of 30).
  std::int32_t predictionMisses = -1;
  // Where the target stood out of the sky round it by less than this many times the pixel noise
  // there at the lock, a small target's box grows no larger than `maxScale` (rather than up to 5 or
  // 12 times the lock box, which allows for blur): on such a sky a blob takes in a streak of noise
  // or a brighter neighbour, a box grown with it lets the next frame's blob take in more, and the
  // centre slides onto the neighbour a pixel at a time (0: off).
  double clutterHoldsScale = 0.0;
  // A jump (as `jumpAnchorMargin` counts one) is taken only where the frame looks like the anchor
  // by at least this share (0 to 1) of the likeness the target showed on the first frame after the
  // lock: a jump lands on another object unless that object looks like the selected target, as a
  // reacquisition must, however unlike the target the predicted place looks for one frame; an
  // anchor that matched its own target then by less than 0.2 sets no floor (0: off).
  double jumpAnchorShare = 0.0;
  // A move from the prediction farther than this many root-mean-square distances of the track's
  // recent measurements from their predictions (but within the target's size) is taken only
  // where the frame looks at least `jumpAnchorMargin` more like the template learnt lately than
  // at the predicted place: a steadily moving target is measured close to its prediction however
  // loose the drawn box, and a step several times larger lands on clutter or a neighbour the
  // target passes (0: no such check). With `jumpAnchorShare` too, a jump that far beyond the
  // scatter is refused while the predicted place still looks like the anchor by that share: of two
  // look-alikes, the motion says which one is followed.
  double jumpInnovationFactor = 0.0;
  // The reported box moves this share (0 to 1) of the way from where the tracking puts it to where
  // the appearance of the box the user drew matches best nearby (the lock's patch and one that
  // follows the target slowly): the measured core's middle wanders over the object as it turns or
  // trails a plume, while the drawn box framed the whole object (0: off).
  double reportedMatchShare = 0.0;
  // A tracked move from the prediction farther than the target's larger side (a jump, onto the
  // target found again or onto something else) moves the track but leaves its velocity as it was:
  // a move the motion does not explain is no sample of the motion, and one wrong jump taken into
  // it sends the next predictions, and a coast after a miss, off in its direction while the
  // target stays.
  bool jumpKeepsVelocity = false;
  // Along an axis where the measured box's side changes from frame to frame by more than this
  // share of it on average (a wing beat), the drawn box's patch does not move the reported box:
  // a fixed picture of a target that keeps changing shape matches the shape it was taken in, not
  // where the target is (0: no such check).
  double reportedMatchMaxSwing = 0.0;
  // A measurement farther than half the target's larger side from the track's last centre is not
  // taken where the patch round it differs from the last frame's by no more than this many times
  // the sky noise measured at the lock (a mean absolute difference): a place the last frame already
  // showed as it is now holds something that stood there while the track was elsewhere, a patch of
  // background or a still object the target passes, not the target that moved to it (0: off).
  double stillPlaceNoise = 0.0;
  // Every this many frames the engine keeps the frame and where the track was in it, the last two
  // of them. The template search's verdict and a reacquisition are not taken on a place such a
  // frame showed as it is now (nothing there changed by half as far as it stands out) while the
  // track was clearly elsewhere: the object there stood still before the target came, a pole top
  // or a warm spot the target passes, and looks like the target only to a template (0: off).
  std::int32_t stillMemoryFrames = 0;
  // For this many frames after the last confirmed sighting, a frame nothing else found the target
  // in looks for it round where its motion was carrying it, in a window that grows with the
  // frames since, by its likeness to the lock's appearance less a penalty for distance; taken
  // (tentatively) where that likeness reaches `recoverNearShare` of the reference (0: off).
  std::int32_t recoverNearFrames = 0;
  double recoverNearShare = 0.0;
};

// Builds the record for a profile name; throws std::invalid_argument "unknown profile: <name>".
ORVANE_EXPORT EngineConfig makeEngineConfig(const std::string& name);

// One group of profile names that select the same record.
struct ProfileGroup {
  std::string name;                  // the group's own name
  std::vector<std::string> aliases;  // older names for the same record
  std::string purpose;               // what the tuning is for, in one sentence
};

// Every profile group, in a fixed order; their names and aliases (in lower case) are exactly the
// names `makeEngineConfig` accepts. The Python module (`TrackerConfig.profiles()`), the command
// line and the tests list profiles from here.
ORVANE_EXPORT std::vector<ProfileGroup> profileGroups();

}  // namespace orvane
