// The single-target engine: one plain record of track state, its records, and the operations
// that advance it.
//
// Contract:
// - A new engine is uninitialized (`reason` "uninitialized"); `propose` and `coast` refuse to run
//   until `initialize` succeeded.
// - `initialize(frame, grey, bbox)` starts a new track on the box clipped to the frame. It refuses
//   a box that does not overlap the frame with std::invalid_argument "target bbox is outside the
//   frame" and then leaves the engine exactly as it was, as it does for any other exception.
// - `propose(...)` works out what the frame does to the track and returns it as a proposal while
//   leaving the engine as it was (only `ownedRegions`, the correlator's `activeLevel` and scratch
//   buffers change). It refuses, in this order: before initialize, std::logic_error "template
//   tracker proposal requested before initialize"; while another propose runs, std::logic_error
//   "nested template tracker proposal is not supported"; a non-finite dt, std::invalid_argument
//   "dtSeconds must be finite". Any exception restores the engine before it propagates.
// - `commit(proposal, ...)` applies a proposal made by this engine at its current revision; it
//   refuses a proposal of another engine (std::invalid_argument "template tracker proposal belongs
//   to another tracker") and a stale one (std::logic_error "template tracker proposal is stale"),
//   both before anything changes.
// - `coast(grey, reason, dt)` advances the track by its prediction alone. It refuses, in this
//   order: before initialize, std::logic_error "template tracker coast requested before
//   initialize"; an empty grey frame, std::invalid_argument "gray frame must not be empty"; a
//   non-finite dt, std::invalid_argument "dtSeconds must be finite".
// - `commit` and `coast` keep the grey frame for frame differencing: a copy, or the frame's own
//   buffer when it was handed over (see `greyOf` and `handOverGrey`).
// - `initialize`, `commit` and `coast` each advance `revision`, which makes every outstanding
//   proposal stale. Results are identical run to run for the same frames and dt.
// - One engine is used by one thread at a time; nothing here is locked.
#pragma once

#include "measure/track_records.hpp"
#include "orvane/engine_config.hpp"
#include "orvane/track_result.hpp"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The engine's output for one frame.
struct TrackEstimate {
  // Target id: 1 from an engine; the multi-target cycle puts the slot's id here.
  std::int32_t targetId = 1;
  TrackState state = TrackState::tentative;
  // Reported box (top-left corner, width, height) and its centre, px.
  cv::Rect2f box{0.0f, 0.0f, 0.0f, 0.0f};
  cv::Point2f center{0.0f, 0.0f};
  // Velocity, px/s, and its length.
  cv::Point2f velocity{0.0f, 0.0f};
  float speed = 0.0f;
  // hits + misses, frames.
  std::int32_t age = 0;
  // Frames with an applied measurement since initialize (1 right after it).
  std::int32_t hits = 0;
  // Consecutive frames without an applied measurement.
  std::int32_t misses = 0;
};

// "correlation", "template", "motion", "contrast", "foreground", "boundary", "sky-reacquire",
// "reacquire-wide", "reacquire-full"; "unknown" for any other value.
const char* reasonWord(MeasureMethod method);

// Whether the method is one of the searches that re-find a target the local ladder had lost.
constexpr bool isReacquisition(MeasureMethod method) {
  return method == MeasureMethod::skyReacquire || method == MeasureMethod::reacquireWide ||
         method == MeasureMethod::reacquireFull;
}

// The learning request left by applying a measurement, carried out at commit.
struct ModelUpdate {
  bool active = false;
  bool learnAppearance = false;
  bool reacquired = false;
  bool confirms = false;
  bool updateCorrelation = false;
  double confidence = 0.0;
  double correlationPsr = 0.0;
  cv::Point2f center{0.0f, 0.0f};
  cv::Point2f lastStep{0.0f, 0.0f};
  cv::Point2f velocity{0.0f, 0.0f};
  bool hasGeometry = false;
  cv::Rect2f geometryBox{0.0f, 0.0f, 0.0f, 0.0f};
  double geometryConfidence = 0.0;
  // The method of the applied measurement (meaningful only when `active`).
  MeasureMethod method = MeasureMethod::correlation;
};

// What the caller of `propose` says about the frame; cleared after each proposal.
struct FrameContext {
  std::vector<cv::Rect2f> ownedRegions;
  std::optional<cv::Size2f> sizeHint;
  bool multiTarget = false;
};

// Whether an engine's target is one of several tracked together: the correlation assist then
// tries larger windows round a target that outgrew its box, since a neighbour may hold the first.
enum class TargetCount { one, several };

// How `commit` applies a proposal's geometry and learning.
struct CommitOptions {
  // Learn the appearance models and the correlation filter from the frame.
  bool learn = true;
  // Move the reported box to the measured geometry (a single target always does).
  bool applyGeometry = true;
  // The ownership cell the reported box is pulled towards, in the multi-target cycle.
  std::optional<cv::Rect2f> cellBox;
  // The cell did not clip the measured geometry.
  bool unclipped = false;
};

class TemplateTracker;
struct EngineState;
struct SharedSceneCut;

// A shared handle on the outcome of one `propose`; copies share one Impl. A default-constructed
// proposal has no Impl and is refused by every consumer.
class TemplateTrackerProposal {
 public:
  struct Impl {
    TrackEstimate estimate;
    TrackSnapshot outcome;
    ModelUpdate pendingUpdate;
    const EngineState* owner = nullptr;
    std::uint64_t revision = 0;
    double targetScore = 0.0;
    double candidateScore = 0.0;
    double confidence = 0.0;
    double anchorAppearance = 0.0;
    cv::Point2f predictedCenter{0.0f, 0.0f};
    cv::Rect2f predictedBox{0.0f, 0.0f, 0.0f, 0.0f};
    cv::Point2f observationCenter{0.0f, 0.0f};
    cv::Rect2f observationBox{0.0f, 0.0f, 0.0f, 0.0f};
    bool hasGeometry = false;
    cv::Rect2f geometryBox{0.0f, 0.0f, 0.0f, 0.0f};
    double geometryConfidence = 0.0;
    std::string reason;
    // The method of the measurement the frame applied; empty for a frame without one.
    std::optional<MeasureMethod> method;
  };

  TemplateTrackerProposal() = default;
  explicit TemplateTrackerProposal(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  explicit operator bool() const { return impl_ != nullptr; }
  const Impl* get() const { return impl_.get(); }
  const Impl& operator*() const { return *impl_; }
  const Impl* operator->() const { return impl_.get(); }

 private:
  std::shared_ptr<Impl> impl_;
};

class TemplateTracker {
 public:
  explicit TemplateTracker(const EngineConfig& config);
  ~TemplateTracker();

  TemplateTracker(const TemplateTracker&) = delete;
  TemplateTracker& operator=(const TemplateTracker&) = delete;

  void initialize(const cv::Mat& frame, const cv::Mat& grey, const cv::Rect& bbox);

  TemplateTrackerProposal propose(const cv::Mat& frame, const cv::Mat& grey,
                                  const std::vector<cv::Rect2f>& ownedRegions,
                                  const std::optional<cv::Size2f>& sizeHint, double dtSeconds,
                                  TargetCount targets);

  TrackEstimate commit(const TemplateTrackerProposal& proposal, const cv::Mat& frame,
                       const cv::Mat& grey, const CommitOptions& options = CommitOptions{});

  TrackEstimate coast(const cv::Mat& grey, const std::string& reason, double dtSeconds);

  // The grey image of `frame` for a step: `frame` itself when it has one channel, else its
  // BGR conversion made in the engine's own buffer, which the step's `commit` or `coast` then
  // keeps as the previous frame by swapping buffers instead of copying the frame.
  const cv::Mat& greyOf(const cv::Mat& frame);

  // Hands `grey` over as the grey frame of the next `commit` or `coast`, which keeps its buffer
  // as the previous frame without a copy; the caller must not write to it afterwards. A
  // multi-target tracker hands all its engines one shared frame this way, and takes it back with
  // `releaseHandedGrey` once the step is done.
  void handOverGrey(const cv::Mat& grey);
  void releaseHandedGrey();

  // Whether a proposal measures its anchor appearance (the observation box against the anchor
  // template). Only the multi-target cycle reads it; an owner that never does may turn it off to
  // save the match, and its proposals then carry anchorAppearance 0. Default on.
  void setMeasureAnchorAppearance(bool on);

  // Lends `shared` (or with nullptr takes it back) to the proposals that follow: a proposal whose
  // previous and current grey frames are the buffers the verdict holds, with the same scene-cut
  // settings, takes its verdict instead of running the test, and one that runs the test leaves
  // its verdict there. The owner lends it only while those buffers keep their pixels, and only to
  // engines measuring in the frame itself.
  void shareSceneCut(SharedSceneCut* shared);

  // Read-only views of the engine.
  const EngineConfig& config() const;
  bool initialized() const;
  // Advanced by `initialize`, `commit` and `coast`; a proposal of an older revision is stale.
  std::uint64_t revision() const;
  // The per-frame state of the track: box, centre, motion, reported box, counters, scores and
  // the reason of the last step.
  const TrackSnapshot& track() const;
  // What the lock fixed: sizes, polarity, whether the target counts as large.
  const TargetLock& lock() const;
  const AppearanceModels& models() const;
  // The grey frame the last step kept for frame differencing.
  const cv::Mat& previousGrey() const;

 private:
  friend EngineState& engineState(TemplateTracker& engine);
  friend const EngineState& engineState(const TemplateTracker& engine);
  std::unique_ptr<EngineState> state_;
};

}  // namespace orvane
