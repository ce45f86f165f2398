/*
 * Builds, grows, intersects and clips pixel boxes, and measures distance, overlap and speed,
 * without keeping state. Integer edges are summed in 64 bits, where position plus size cannot
 * overflow, and go back to int only once bounded. Boxes with nothing left come back as all zeros.
 */
#include "geometry/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvane {
namespace {

// lroundf with the result brought into 64 bits; a value beyond the range of long (or NaN) lands
// far outside every frame, and the callers clamp it.
std::int64_t roundToPixel(float v) {
  // Written as a negation so that NaN, which fails every comparison, enters the branch too; it
  // takes the negative value and boxFromCenter clamps it to 0.
  if (!(v > -1e15f && v < 1e15f))
    return v > 0.0f ? std::int64_t{1} << 50 : -(std::int64_t{1} << 50);
  return static_cast<std::int64_t>(lroundf(v));
}

cv::Rect toRect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return {static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace

// Shifts the box into the frame instead of cutting it, so its centre may differ from the one asked
// for. Centre (5, 50) with size 20x10 in a 100x100 frame gives x = -5, moved to 0, and y = 45,
// still 20x10.
cv::Rect boxFromCenter(cv::Point2f center, cv::Size size, cv::Size frame) {
  const int w = std::min(size.width <= 0 ? 1 : size.width, frame.width);
  const int h = std::min(size.height <= 0 ? 1 : size.height, frame.height);
  std::int64_t x = roundToPixel(center.x - 0.5f * static_cast<float>(w));
  std::int64_t y = roundToPixel(center.y - 0.5f * static_cast<float>(h));
  x = std::max<std::int64_t>(std::min<std::int64_t>(x, std::max(frame.width - w, 0)), 0);
  y = std::max<std::int64_t>(std::min<std::int64_t>(y, std::max(frame.height - h, 0)), 0);
  return toRect(x, y, w, h);
}

// The size is measured from the clipped corner, so padding lost at an edge is not added elsewhere:
// x 2, width 10, pad 4 spans -2 to 16 and yields x 0, width 16.
cv::Rect growAndClip(int x, int y, int width, int height, int pad, int frameWidth,
                     int frameHeight) {
  const std::int64_t y0 = std::max<std::int64_t>(std::int64_t{y} - pad, 0);
  const std::int64_t h = std::min<std::int64_t>(frameHeight, std::int64_t{y} + height + pad) - y0;
  if (h <= 0) return {};
  const std::int64_t x0 = std::max<std::int64_t>(std::int64_t{x} - pad, 0);
  const std::int64_t w = std::min<std::int64_t>(frameWidth, std::int64_t{x} + width + pad) - x0;
  if (w <= 0) return {};
  return toRect(x0, y0, w, h);
}

// Boxes that merely touch share no pixel: x 0, width 10 against x 10 gives width 0, hence empty.
cv::Rect intersection(int x, int y, int width, int height, const cv::Rect& other) {
  const std::int64_t x0 = std::max(x, other.x);
  const std::int64_t w =
      std::min(std::int64_t{x} + width, std::int64_t{other.x} + other.width) - x0;
  if (w <= 0) return {};
  const std::int64_t y0 = std::max(y, other.y);
  const std::int64_t h =
      std::min(std::int64_t{y} + height, std::int64_t{other.y} + other.height) - y0;
  if (h <= 0) return {};
  return toRect(x0, y0, w, h);
}

double pointDistance(cv::Point2f a, cv::Point2f b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return std::sqrt(static_cast<double>(dx * dx + dy * dy));
}

double centerDistance(const cv::Rect2f& a, const cv::Rect2f& b) {
  const float dx = (a.x + 0.5f * a.width) - (b.x + 0.5f * b.width);
  const float dy = (a.y + 0.5f * a.height) - (b.y + 0.5f * b.height);
  return std::sqrt(static_cast<double>(dx * dx + dy * dy));
}

// Two 10x10 boxes offset by 5 in x overlap by 50 of a union of 150, giving 1/3. Negative sizes
// count as zero area.
double boxIou(const cv::Rect2f& a, const cv::Rect2f& b) {
  const float ox = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const float oy = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  const double overlap = (ox > 0.0f && oy > 0.0f) ? static_cast<double>(ox) * oy : 0.0;
  const double areaA = static_cast<double>(std::max(a.width, 0.0f)) * std::max(a.height, 0.0f);
  const double areaB = static_cast<double>(std::max(b.width, 0.0f)) * std::max(b.height, 0.0f);
  const double unionArea = areaA + areaB - overlap;
  // Catches a NaN union as well as zero, so two empty boxes score 0 rather than dividing by zero.
  if (!(unionArea > 0.0)) return 0.0;
  return overlap / unionArea;
}

float speedOf(cv::Point2f velocity) {
  return std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y);
}

cv::Rect clipToFrame(const cv::Rect& b, cv::Size frame) {
  const std::int64_t x0 = std::max<std::int64_t>(b.x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(b.y, 0);
  const std::int64_t w = std::min<std::int64_t>(std::int64_t{b.x} + b.width, frame.width) - x0;
  const std::int64_t h = std::min<std::int64_t>(std::int64_t{b.y} + b.height, frame.height) - y0;
  if (w < 1 || h < 1) return cv::Rect();
  return cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(w),
                  static_cast<int>(h));
}

// Unlike the integer overload, this keeps slivers narrower than one pixel.
cv::Rect2f clipToFrame(const cv::Rect2f& b, cv::Size frame) {
  const float cols = static_cast<float>(frame.width);
  const float rows = static_cast<float>(frame.height);
  const float x0 = std::max(b.x, 0.0f);
  const float y0 = std::max(b.y, 0.0f);
  const float w = std::min(b.x + b.width, cols) - x0;
  const float h = std::min(b.y + b.height, rows) - y0;
  // The negated tests reject NaN sizes. An infinite width has already been cut to the frame's edge
  // and passes.
  if (!(w > 0.0f) || !(h > 0.0f) || !std::isfinite(x0) || !std::isfinite(y0)) {
    return cv::Rect2f(0.0f, 0.0f, 0.0f, 0.0f);
  }
  return cv::Rect2f(x0, y0, w, h);
}

}  // namespace orvane
