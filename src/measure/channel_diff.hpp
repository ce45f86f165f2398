// The per-pixel colour difference shared by the foreground and contrast measurements.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace orvane {

// out = per-pixel maximum over the first three channels of |a - b|. `absDiff` and `planes` are
// the caller's reused buffers.
inline void maxChannelAbsDiff(const cv::Mat& a, const cv::Mat& b, cv::Mat& absDiff,
                              std::vector<cv::Mat>& planes, cv::Mat& out) {
  cv::absdiff(a, b, absDiff);
  cv::split(absDiff, planes);
  cv::max(planes[0], planes[1], out);
  cv::max(out, planes[2], out);
}

}  // namespace orvane
