#include "orvane/multi_tracker.hpp"

#include "engine/counters.hpp"
#include "front/frame_intake.hpp"
#include "front/front_state.hpp"
#include "front/results.hpp"

#include <stdexcept>
#include <utility>

namespace orvane {

MultiTracker::MultiTracker(const std::string& profile) : MultiTracker(makeEngineConfig(profile)) {}

MultiTracker::MultiTracker(const EngineConfig& config) : impl_(std::make_unique<Impl>()) {
  impl_->core.config = config;
}

MultiTracker::MultiTracker(MultiTracker&&) noexcept = default;
MultiTracker& MultiTracker::operator=(MultiTracker&&) noexcept = default;
MultiTracker::~MultiTracker() = default;

// A moved-from tracker has no implementation: no targets, never locked.
std::size_t MultiTracker::size() const noexcept {
  return impl_ ? impl_->core.slots.size() : 0;
}

bool MultiTracker::locked() const noexcept {
  return impl_ && impl_->front.locked;
}

void MultiTracker::requireLocked() const {
  if (!locked()) throw std::runtime_error("call lock() before update()");
}

void MultiTracker::lock(const cv::Mat& frame, const std::vector<cv::Rect>& boxes) {
  FrontState& front = impl_->front;
  checkDepth(frame);
  checkLockBoxes(boxes);
  const cv::Mat& image = continuousFrame(frame, front.contiguous);
  const cv::Mat grey = greyFrame(image, front.grey);
  // The new targets are built aside and replace the old ones only when every engine took its box.
  lockTargets(impl_->core, image, grey, boxes);
  front.locked = true;
  front.frameCounter = 0;
  front.lastTick = steadyNowNs();
}

std::vector<TrackResult> MultiTracker::update(const cv::Mat& frame, std::optional<double> dt) {
  requireLocked();
  FrontState& front = impl_->front;
  checkDepth(frame);
  // Refused before the clock is read, so a bad frame leaves the targets and numbering alone.
  if (frame.empty()) throw std::invalid_argument("frame must not be empty");
  const cv::Mat& image = continuousFrame(frame, front.contiguous);
  // Converted straight into the frame buffer that all the targets' engines share.
  const cv::Mat& grey = greyOf(impl_->core, image);
  std::int64_t tick = front.lastTick;
  const double seconds = resolveFrameDt(dt.value_or(-1.0), tick);

  std::vector<TargetResult> records = updateAll(impl_->core, image, grey, seconds);

  std::vector<TrackResult> out;
  out.reserve(records.size());
  for (TargetResult& r : records) out.push_back(narrowResult(front.frameCounter, r));
  front.lastTick = tick;
  countUp(front.frameCounter);
  return out;
}

}  // namespace orvane
