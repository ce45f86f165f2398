#include "orvane/tracker.hpp"

#include "engine/counters.hpp"
#include "front/frame_intake.hpp"
#include "front/front_state.hpp"
#include "front/results.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

namespace orvane {

Tracker::Tracker(const std::string& profile) : Tracker(makeEngineConfig(profile)) {}

// The result reports no anchor appearance, so the engine need not measure it.
Tracker::Tracker(const EngineConfig& config) : impl_(std::make_unique<Impl>(config)) {
  impl_->engine.setMeasureAnchorAppearance(false);
}

Tracker::Tracker(Tracker&&) noexcept = default;
Tracker& Tracker::operator=(Tracker&&) noexcept = default;
Tracker::~Tracker() = default;

// A moved-from tracker has no implementation and counts as never locked.
bool Tracker::locked() const noexcept {
  return impl_ && impl_->front.locked;
}

void Tracker::requireLocked() const {
  if (!locked()) throw std::runtime_error("call lock() before update()");
}

void Tracker::lock(const cv::Mat& frame, const cv::Rect& box) {
  FrontState& front = impl_->front;
  checkDepth(frame);
  const cv::Mat& image = continuousFrame(frame, front.contiguous);
  const cv::Mat grey = greyFrame(image, front.grey);
  // The engine refuses such a box as outside the frame too; saying why spares the caller a guess.
  if (box.width <= 0 || box.height <= 0) {
    throw std::invalid_argument(
        "target bbox is outside the frame: width and height must be positive");
  }
  impl_->engine.initialize(image, grey, box);
  front.locked = true;
  front.frameCounter = 0;
  front.lastTick = steadyNowNs();
}

TrackResult Tracker::update(const cv::Mat& frame, std::optional<double> dt) {
  requireLocked();
  FrontState& front = impl_->front;
  TemplateTracker& engine = impl_->engine;
  checkDepth(frame);
  // Refused before the clock is read, so a bad frame leaves the track and its numbering alone.
  if (frame.empty()) throw std::invalid_argument("frame must not be empty");
  const cv::Mat& image = continuousFrame(frame, front.contiguous);
  // Converted straight into the engine's buffer, which commit keeps without a copy.
  const cv::Mat& grey = engine.greyOf(image);
  // The clock is read after the conversion could fail, for the same reason.
  std::int64_t tick = front.lastTick;
  const double seconds = resolveFrameDt(dt.value_or(-1.0), tick);

  static const std::vector<cv::Rect2f> kNoOwnedRegions;
  const TemplateTrackerProposal proposal =
      engine.propose(image, grey, kNoOwnedRegions, std::nullopt, seconds, TargetCount::one);
  const TrackEstimate estimate = engine.commit(proposal, image, grey);

  TargetResult record = singleTargetRecord(estimate, engine);
  TrackResult result = narrowResult(front.frameCounter, record);
  front.lastTick = tick;
  countUp(front.frameCounter);
  return result;
}

}  // namespace orvane
