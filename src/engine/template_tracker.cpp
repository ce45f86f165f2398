/*
 * Forwards each call to one heap-allocated EngineState, so users of the public header can compile
 * against a forward declaration alone. The steps go to the state's methods of the same name, while
 * the setters and views touch its fields directly. A caller initializes first, then for each frame
 * either proposes and commits or coasts.
 */
#include "engine/template_tracker.hpp"

#include "engine/engine_state.hpp"

#include <memory>

namespace orvane {

TemplateTracker::TemplateTracker(const EngineConfig& config)
    : state_(std::make_unique<EngineState>(config)) {}

// Defined here because unique_ptr can delete EngineState only where the type is complete; the
// header merely declares it.
TemplateTracker::~TemplateTracker() = default;

void TemplateTracker::initialize(const cv::Mat& frame, const cv::Mat& grey, const cv::Rect& bbox) {
  state_->initialize(frame, grey, bbox);
}

TemplateTrackerProposal TemplateTracker::propose(const cv::Mat& frame, const cv::Mat& grey,
                                                 const std::vector<cv::Rect2f>& ownedRegions,
                                                 const std::optional<cv::Size2f>& sizeHint,
                                                 double dtSeconds, TargetCount targets) {
  return state_->propose(frame, grey, ownedRegions, sizeHint, dtSeconds, targets);
}

TrackEstimate TemplateTracker::commit(const TemplateTrackerProposal& proposal, const cv::Mat& frame,
                                      const cv::Mat& grey, const CommitOptions& options) {
  return state_->commit(proposal, frame, grey, options);
}

TrackEstimate TemplateTracker::coast(const cv::Mat& grey, const std::string& reason,
                                     double dtSeconds) {
  return state_->coast(grey, reason, dtSeconds);
}

const cv::Mat& TemplateTracker::greyOf(const cv::Mat& frame) {
  return state_->greyOf(frame);
}

void TemplateTracker::handOverGrey(const cv::Mat& grey) {
  // Assigning a cv::Mat shares its pixels and raises their reference count, so the buffer outlives
  // the caller's own handle.
  state_->nextGrey = grey;
}

void TemplateTracker::releaseHandedGrey() {
  // Drops this engine's reference alone; other engines given the same frame keep theirs.
  state_->nextGrey.release();
}

void TemplateTracker::shareSceneCut(SharedSceneCut* shared) {
  // A borrowed raw pointer: its target must stay alive until another call replaces it here.
  state_->sharedSceneCut = shared;
}

void TemplateTracker::setMeasureAnchorAppearance(bool on) {
  state_->measureAnchorAppearance = on;
}

const EngineConfig& TemplateTracker::config() const {
  return state_->config;
}

bool TemplateTracker::initialized() const {
  return state_->initialized;
}

std::uint64_t TemplateTracker::revision() const {
  return state_->revision;
}

const TrackSnapshot& TemplateTracker::track() const {
  return state_->track;
}

const TargetLock& TemplateTracker::lock() const {
  return state_->lock;
}

const AppearanceModels& TemplateTracker::models() const {
  return state_->models;
}

const cv::Mat& TemplateTracker::previousGrey() const {
  return state_->previousGrey;
}

EngineState& engineState(TemplateTracker& engine) {
  return *engine.state_;
}

const EngineState& engineState(const TemplateTracker& engine) {
  return *engine.state_;
}

}  // namespace orvane
