/*
 * Locks an engine from a grey image alone, leaving its colour templates empty.
 */
#include "support/locked_engine.hpp"

#include "support/track_fixture.hpp"

namespace orvane::testing {

void lockOnBox(EngineState& engine, const cv::Mat& grey, const cv::Rect& box) {
  lockOn(engine, grey, grey, box, 0);
  engine.lock.userSize = box.size();
  // Inclusive bound: an area equal to the threshold counts as large.
  engine.lock.largeTarget = static_cast<double>(box.area()) >= engine.config.largeTargetArea;
  engine.models.colorTemplate.release();
  engine.models.colorTemplateLab.release();
  engine.models.colorTemplatePlanes.clear();
}

}  // namespace orvane::testing
