#include "orvane/tracker.hpp"

#include "engine/counters.hpp"
#include "front/frame_intake.hpp"
#include "front/results.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

namespace orvane {

Tracker::Tracker(const std::string& profile) : Tracker(makeEngineConfig(profile)) {}

// The result reports no anchor appearance, so the engine need not measure it.
Tracker::Tracker(const EngineConfig& config) : engine_(std::make_unique<TemplateTracker>(config)) {
  engine_->setMeasureAnchorAppearance(false);
}

Tracker::Tracker(Tracker&&) noexcept = default;
Tracker& Tracker::operator=(Tracker&&) noexcept = default;
Tracker::~Tracker() = default;

void Tracker::requireLocked() const {
  if (!locked_) throw std::runtime_error("call lock() before update()");
}

void Tracker::lock(const cv::Mat& frame, const cv::Rect& box) {
  checkDepth(frame);
  const cv::Mat& image = continuousFrame(frame, contiguous_);
  const cv::Mat grey = greyFrame(image, grey_);
  engine_->initialize(image, grey, box);
  locked_ = true;
  frameCounter_ = 0;
  lastTick_ = steadyNowNs();
}

TrackResult Tracker::update(const cv::Mat& frame, std::optional<double> dt) {
  requireLocked();
  checkDepth(frame);
  // Refused before the clock is read, so a bad frame leaves the track and its numbering alone.
  if (frame.empty()) throw std::invalid_argument("frame must not be empty");
  const cv::Mat& image = continuousFrame(frame, contiguous_);
  // Converted straight into the engine's buffer, which commit keeps without a copy.
  const cv::Mat& grey = engine_->greyOf(image);
  // The clock is read after the conversion could fail, for the same reason.
  std::int64_t tick = lastTick_;
  const double seconds = resolveFrameDt(dt.value_or(-1.0), tick);

  static const std::vector<cv::Rect2f> kNoOwnedRegions;
  const TemplateTrackerProposal proposal =
      engine_->propose(image, grey, kNoOwnedRegions, std::nullopt, seconds, TargetCount::one);
  const TrackEstimate estimate = engine_->commit(proposal, image, grey);

  TrackResult result = singleTargetResult(frameCounter_, estimate, *engine_);
  lastTick_ = tick;
  countUp(frameCounter_);
  return result;
}

}  // namespace orvane
