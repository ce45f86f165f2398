// Local-contrast measurements: the boundary of a large target and the contrast blobs of small
// ones. None of these throws on its own account.
#pragma once

#include "measure/measure_input.hpp"

#include <cstdint>
#include <optional>

namespace orvane {

// Side of the box filter that contrastImage uses for a target size k: odd and at least 15.
inline int contrastBlurSize(int k) {
  return (k | 1) > 15 ? (k | 1) : 15;
}

// Side of measureBoundary's closing kernel for a target size k: grows by 2 every 30 pixels.
inline int boundaryClosingSize(int k) {
  return k / 30 > 0 ? 3 + 2 * (k / 30) : 3;
}

// Each pixel's departure from its neighbourhood mean (box filter of about k), signed by `polarity`
// when it is not 0; an 8-bit image of the window's size (a header on engine scratch). The window
// is clipped to the frame; an empty image when nothing is left.
cv::Mat contrastImage(const MeasureInput& in, const cv::Mat& frame, const cv::Mat& grey,
                      const cv::Rect& window, int k, int polarity);

// The blob of the contrast image that best fits the expected centre and size, with its fragments
// merged, reason "boundary". A window reaching out of the frame is clipped to it. The closing
// kernel is cached in the engine's scratch and rebuilt only when its size changes.
std::optional<Measurement> measureBoundary(const MeasureInput& in, const cv::Mat& frame,
                                           const cv::Mat& grey, const cv::Rect& window,
                                           cv::Size targetSize, double maxDistance,
                                           double dtSeconds, cv::Point2f expected, SpeedGate gate);

// What measureContrast looks for and where.
struct ContrastSearch {
  // The sign of contrast that counts: +1 brighter, -1 darker, 0 either.
  std::int32_t polarity = 0;
  SpeedGate gate = SpeedGate::on;
  SearchArea area = SearchArea::window;
};

// The best contrast blob of the expected size round `reference` grown by `pad` (or over the whole
// frame), re-measured by the foreground method, reason "contrast". A blob whose expected-size box
// would be cut by the frame edge is refused.
std::optional<Measurement> measureContrast(const MeasureInput& in, const cv::Mat& frame,
                                           const cv::Mat& grey, const cv::Rect& reference, int pad,
                                           double dtSeconds, const ContrastSearch& search);

}  // namespace orvane
