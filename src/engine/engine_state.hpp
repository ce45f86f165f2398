// The single-target engine's state and the operations on it. TemplateTracker (the public
// engine) holds one of these privately and forwards its operations here; the measurement methods
// see it only through a MeasureInput, and the engine's own steps (propose, apply, reacquire,
// learn) take it whole. The contracts of the operations are those of TemplateTracker
// (engine/template_tracker.hpp).
#pragma once

#include "engine/drawn_match.hpp"
#include "engine/evidence.hpp"
#include "engine/shared_scene_cut.hpp"
#include "engine/still_memory.hpp"
#include "engine/template_tracker.hpp"
#include "measure/correlator.hpp"
#include "measure/engine_scratch.hpp"
#include "orvane/engine_config.hpp"

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct EngineState {
  explicit EngineState(const EngineConfig& config);

  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  void initialize(const cv::Mat& frame, const cv::Mat& grey, const cv::Rect& bbox);

  TemplateTrackerProposal propose(const cv::Mat& frame, const cv::Mat& grey,
                                  const std::vector<cv::Rect2f>& ownedRegions,
                                  const std::optional<cv::Size2f>& sizeHint, double dtSeconds,
                                  TargetCount targets);

  TrackEstimate commit(const TemplateTrackerProposal& proposal, const cv::Mat& frame,
                       const cv::Mat& grey, const CommitOptions& options = CommitOptions{});

  TrackEstimate coast(const cv::Mat& grey, const std::string& reason, double dtSeconds);

  // The engine's own buffer for the BGR conversion is `nextGrey`.
  const cv::Mat& greyOf(const cv::Mat& frame);

  // Prediction-only step: moves the centre by the velocity, decays the velocity, rebuilds the box.
  void predictStep(double dtSeconds, int frameWidth, int frameHeight);
  // Whether `point` is reachable from `center` within one frame of dt seconds.
  bool speedGate(cv::Point2f point, double dtSeconds) const;
  // Moves the reported box towards the track box with a half-pixel dead band.
  void smoothReported();
  // The size the reported box moves towards: the track box, or with `keepUserBoxScale` the
  // user's box, grown by as much as the track box has outgrown its size at the lock.
  cv::Size2f reportedTargetSize() const;
  // Puts the reported box at once on the track centre with the target size (a lock or a
  // reacquisition, where there is nothing to smooth from).
  void placeReportedAtTarget();
  // Puts the reported box at once on the track box, or with `keepUserBoxScale` at the target
  // size round the track centre (a lock or a reacquisition).
  void placeReportedOnTrack();
  TrackEstimate emitEstimate(TrackState state);
  // Whether a candidate lies on another target's box from `ownedRegions`.
  bool overlapsOwnedRegion(const Measurement& m) const;

  TrackSnapshot snapshot() const;
  void restore(const TrackSnapshot& s);

  // Configuration and life.
  EngineConfig config;
  bool initialized = false;
  bool proposalActive = false;
  std::uint64_t revision = 0;

  TargetLock lock;
  // What the lock frame showed of the target; never updated.
  LockEvidence evidence;
  TrackSnapshot track;
  AppearanceModels models;
  // The drawn box's appearance that places the reported box (`reportedMatchShare`).
  DrawnPatch drawnPatch;
  Correlator correlator;

  cv::Mat previousGrey;
  // When `commit` or `coast` is given this buffer's pixels as the grey frame, it swaps it with
  // `previousGrey` instead of copying (the caller hands the buffer over and must not write to it
  // afterwards); a multi-target tracker hands all its engines one shared frame this way.
  cv::Mat nextGrey;
  cv::Mat morphKernel;
  // Older frames and where the track was in them (`stillMemoryFrames`).
  StillMemory stillMemory;

  // Per-frame context given by the caller of propose, and the step's learning request.
  FrameContext context;
  ModelUpdate pendingUpdate;

  // Whether a proposal measures its anchor appearance (the observation box against
  // `anchorTemplate`). Only the multi-target cycle reads it; an owner that never does may clear
  // this to save the match, and its proposals then carry anchorAppearance 0. Default on.
  bool measureAnchorAppearance = true;

  // The scene-cut verdict the owner lends for the proposals of one frame (see
  // TemplateTracker::shareSceneCut); none by default.
  SharedSceneCut* sharedSceneCut = nullptr;

  EngineScratch scratch;
};

// The state behind a public engine; for the multi-target cycle's tests and the engine itself.
EngineState& engineState(TemplateTracker& engine);
const EngineState& engineState(const TemplateTracker& engine);

}  // namespace orvane
