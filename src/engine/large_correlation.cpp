#include "engine/large_correlation.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// Coherence from which the texture is taken for a line. Trails measure 0.90-0.98, airframes and
// drones 0.1-0.7.
constexpr double kLineCoherence = 0.8;

// Share of the target's gradient from which the background round it counts as textured: open sky
// measures 0.02-0.2, a target's own trail or haze up to 0.4, ground clutter 0.8-1.
constexpr double kTexturedSurround = 0.5;

}  // namespace

double gradientCoherence(const cv::Mat& grey, const cv::Rect& box) {
  const cv::Rect r = box & cv::Rect(0, 0, grey.cols, grey.rows);
  if (r.width < 3 || r.height < 3) return 1.0;
  cv::Mat gx;
  cv::Mat gy;
  cv::Sobel(grey(r), gx, CV_32F, 1, 0, 3);
  cv::Sobel(grey(r), gy, CV_32F, 0, 1, 3);
  // The outermost rows and columns are left out: at the frame's edge they see a mirrored border.
  const cv::Rect inner(1, 1, r.width - 2, r.height - 2);
  const double xx = gx(inner).dot(gx(inner));
  const double yy = gy(inner).dot(gy(inner));
  const double xy = gx(inner).dot(gy(inner));
  const double trace = xx + yy;
  if (trace <= 0.0) return 1.0;
  return std::sqrt((xx - yy) * (xx - yy) + 4.0 * xy * xy) / trace;
}

double surroundTextureShare(const cv::Mat& grey, const cv::Rect& box) {
  const cv::Rect frame(0, 0, grey.cols, grey.rows);
  const cv::Rect inner = box & frame;
  if (inner.width < 3 || inner.height < 3) return 1.0;
  const int side = std::max(inner.width, inner.height);
  const cv::Rect outer =
      cv::Rect(inner.x - side, inner.y - side, inner.width + 2 * side, inner.height + 2 * side) &
      frame;
  const double ringArea = static_cast<double>(outer.area()) - static_cast<double>(inner.area());
  if (ringArea <= 0.0) return 1.0;
  // The window's gradient is taken whole, so that the box's edge sees its real neighbours.
  cv::Mat gx;
  cv::Mat gy;
  cv::Sobel(grey(outer), gx, CV_32F, 1, 0, 3);
  cv::Sobel(grey(outer), gy, CV_32F, 0, 1, 3);
  cv::Mat magnitude;
  cv::magnitude(gx, gy, magnitude);
  const cv::Rect innerInWindow(inner.x - outer.x, inner.y - outer.y, inner.width, inner.height);
  const double insideSum = cv::sum(magnitude(innerInWindow))[0];
  const double ringSum = cv::sum(magnitude)[0] - insideSum;
  const double insideMean = insideSum / static_cast<double>(inner.area());
  if (insideMean <= 0.0) return 1.0;
  return (ringSum / ringArea) / insideMean;
}

bool followsTexture(const EngineConfig& config, const cv::Mat& grey, const cv::Rect& drawn) {
  if (config.correlationFromSide <= 0.0) return false;
  if (static_cast<double>(std::max(drawn.width, drawn.height)) < config.correlationFromSide) {
    return false;
  }
  return gradientCoherence(grey, drawn) < kLineCoherence &&
         surroundTextureShare(grey, drawn) < kTexturedSurround;
}

}  // namespace orvane
