/*
 * Feeds one proposal straight into commit on the same images, with no step between.
 */
#include "support/engine_step.hpp"

#include <optional>
#include <vector>

namespace orvane::testing {

TrackEstimate stepAlone(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                        double dtSeconds) {
  // Static, so the empty list is built only once.
  static const std::vector<cv::Rect2f> kNoRegions;
  const TemplateTrackerProposal p =
      engine.propose(frame, grey, kNoRegions, std::nullopt, dtSeconds, TargetCount::one);
  return engine.commit(p, frame, grey);
}

}  // namespace orvane::testing
