// Normalised correlation of a small template with a small window, for matches that run on every
// frame: cv::matchTemplate's transforms cost more than the sums themselves at these sizes.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace orvane {

// A window prepared for scoring: its pixels in 16 bits (one continuous block) and the running
// sums of them and their squares. Buffers reused from frame to frame.
struct ZeroMeanWindow {
  cv::Mat wide;
  cv::Mat sums;
  cv::Mat squares;
};

// A template (CV_16S `values`) laid out for one window width: its rows `stride` apart with zeros
// between them, so that a placement's products are one run over the window's memory.
struct ZeroMeanTemplate {
  cv::Mat values;
  std::vector<std::int16_t> laid;
  int stride = 0;
  std::int64_t sum = 0;
  // The sum of products of any 8-bit window fits in 32 bits.
  bool narrow = false;
};

// Fills `w` from an 8-bit window.
void prepareWindow(const cv::Mat& window, ZeroMeanWindow& w);
// Lays `t.values` out for windows `stride` px wide (at least its width) and sums it.
void prepareTemplate(ZeroMeanTemplate& t, int stride);

// For the template placed with its top-left corner at (u, v) of the window (inside it): the sum
// of the window's deviations from their own mean times the template, over the norm of those
// deviations. With the template's values scaled by k from a unit-norm zero-mean pattern, that is k
// times the normalised correlation coefficient. A flat placement scores 0. Exact integer sums.
float zeroMeanScore(const ZeroMeanWindow& w, const ZeroMeanTemplate& t, int u, int v);

// The score of every placement, (W - w + 1) x (H - h + 1), CV_32F.
void zeroMeanMatch(const ZeroMeanWindow& w, const ZeroMeanTemplate& t, cv::Mat& out);

}  // namespace orvane
