#include "orvane/multi_tracker.hpp"

#include "engine/counters.hpp"
#include "front/frame_intake.hpp"
#include "front/results.hpp"

#include <stdexcept>
#include <utility>

namespace orvane {

MultiTracker::MultiTracker(const std::string& profile) : MultiTracker(makeEngineConfig(profile)) {}

MultiTracker::MultiTracker(const EngineConfig& config) {
  core_.config = config;
}

void MultiTracker::requireLocked() const {
  if (!locked_) throw std::runtime_error("call lock() before update()");
}

void MultiTracker::lock(const cv::Mat& frame, const std::vector<cv::Rect>& boxes) {
  checkDepth(frame);
  checkLockBoxes(boxes);
  const cv::Mat& image = continuousFrame(frame, contiguous_);
  const cv::Mat grey = greyFrame(image, grey_);
  // The new targets are built aside and replace the old ones only when every engine took its box.
  lockTargets(core_, image, grey, boxes);
  locked_ = true;
  frameCounter_ = 0;
  lastTick_ = steadyNowNs();
}

std::vector<TrackResult> MultiTracker::update(const cv::Mat& frame, std::optional<double> dt) {
  requireLocked();
  checkDepth(frame);
  // Refused before the clock is read, so a bad frame leaves the targets and numbering alone.
  if (frame.empty()) throw std::invalid_argument("frame must not be empty");
  const cv::Mat& image = continuousFrame(frame, contiguous_);
  // Converted straight into the frame buffer that all the targets' engines share.
  const cv::Mat& grey = greyOf(core_, image);
  std::int64_t tick = lastTick_;
  const double seconds = resolveFrameDt(dt.value_or(-1.0), tick);

  std::vector<TargetResult> records = updateAll(core_, image, grey, seconds);

  std::vector<TrackResult> out;
  out.reserve(records.size());
  for (TargetResult& r : records) out.push_back(multiTargetResult(frameCounter_, r));
  lastTick_ = tick;
  countUp(frameCounter_);
  return out;
}

}  // namespace orvane
