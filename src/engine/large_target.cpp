/*
 * Compares box and window sides in frame pixels, strictly and without keeping state, to accept or
 * refuse one measurement.
 */
#include "engine/large_target.hpp"

#include "orvane/engine_config.hpp"

namespace orvane {

bool runsOutOfWindow(const cv::Rect& box, const cv::Rect& window, cv::Size frame) {
  const bool left = window.x > 0 && box.x < window.x;
  const bool top = window.y > 0 && box.y < window.y;
  // In a 640 px wide frame with a window from 100 to 300, a box ending at 300 passes and one
  // ending at 301 runs out.
  const bool right =
      window.x + window.width < frame.width && box.x + box.width > window.x + window.width;
  const bool bottom =
      window.y + window.height < frame.height && box.y + box.height > window.y + window.height;
  return left || top || right || bottom;
}

bool boundaryFitsWindow(const EngineConfig& config, const Measurement& m, const cv::Rect& window,
                        cv::Size frame) {
  return !config.boundaryInsideWindow || !runsOutOfWindow(m.box, window, frame);
}

}  // namespace orvane
