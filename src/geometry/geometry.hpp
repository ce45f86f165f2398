// Box arithmetic shared by every measurement method, the engine and the multi-target cycle.
// Integer boxes are cv::Rect, sub-pixel boxes cv::Rect2f; the zero box means "no box". Pixel
// rounding is lroundf of a single-precision value. Sums such as x + w are taken in 64 bits, so
// boxes near the 32-bit limits do not overflow: they simply lie outside the frame.
#pragma once

#include <opencv2/core/types.hpp>

#include <cstdint>

namespace orvane {

// A box of the given size (each side at least 1 and at most the frame's) placed on `center` and
// slid, not shrunk, to lie inside the frame.
cv::Rect boxFromCenter(cv::Point2f center, cv::Size size, cv::Size frame);

// The box grown by `pad` on every side (shrunk for a negative pad) and clipped to the W x H
// area; the zero box when nothing is left.
cv::Rect growAndClip(int x, int y, int width, int height, int pad, int frameWidth, int frameHeight);
inline cv::Rect growAndClip(const cv::Rect& box, int pad, int frameWidth, int frameHeight) {
  return growAndClip(box.x, box.y, box.width, box.height, pad, frameWidth, frameHeight);
}

// The overlap of the box with `other`, or the zero box.
cv::Rect intersection(int x, int y, int width, int height, const cv::Rect& other);
inline cv::Rect intersection(const cv::Rect& box, const cv::Rect& other) {
  return intersection(box.x, box.y, box.width, box.height, other);
}

// The middle half of a box: half its width and height (at least 1 px each), centred by integer
// division; where a target that fills the box is its plain self, away from its edges.
inline cv::Rect middleHalf(const cv::Rect& box) {
  return {box.x + box.width / 4, box.y + box.height / 4, box.width / 2 > 1 ? box.width / 2 : 1,
          box.height / 2 > 1 ? box.height / 2 : 1};
}

// Distance between the centres of two boxes (single-precision differences, double root).
double centerDistance(const cv::Rect2f& a, const cv::Rect2f& b);

// Intersection over union in [0, 1]; 0 when the union is empty.
double boxIou(const cv::Rect2f& a, const cv::Rect2f& b);

// Centre of a box, (x + 0.5 w, y + 0.5 h) in single precision.
inline cv::Point2f boxCenter(const cv::Rect& box) {
  return {static_cast<float>(box.x) + 0.5f * static_cast<float>(box.width),
          static_cast<float>(box.y) + 0.5f * static_cast<float>(box.height)};
}
inline cv::Point2f boxCenter(const cv::Rect2f& box) {
  return {box.x + 0.5f * box.width, box.y + 0.5f * box.height};
}

// Whether `box` reaches an edge of the frame (or lies beyond one).
inline bool touchesFrameEdge(const cv::Rect& box, cv::Size frame) {
  return box.x <= 0 || box.y <= 0 || std::int64_t{box.x} + box.width >= frame.width ||
         std::int64_t{box.y} + box.height >= frame.height;
}

// Distance between two points: single-precision differences, square root in double.
double pointDistance(cv::Point2f a, cv::Point2f b);

// Length of a velocity, px/s, in single precision.
float speedOf(cv::Point2f velocity);

// The box clipped to the frame; the zero box when they do not overlap. Sums are taken in 64 bits.
cv::Rect clipToFrame(const cv::Rect& box, cv::Size frame);
// The same for a sub-pixel box; the zero box also when nothing finite is left.
cv::Rect2f clipToFrame(const cv::Rect2f& box, cv::Size frame);

}  // namespace orvane
