// Foreground blob measurement against the ring of sky round a reference box, and the appearance
// score of a box against the engine's templates. None of these throws on its own account.
#pragma once

#include "measure/measure_input.hpp"

#include <optional>

namespace orvane {

// Where measureForeground looks and which blobs it admits, for a reference box in a frame.
struct ForegroundGeometry {
  cv::Rect box;          // the reference box clipped to the frame, frame coordinates
  cv::Rect window;       // the clipped box grown by `pad`, clipped to the frame
  cv::Rect innerWindow;  // the clipped box grown by pad / 2, window coordinates
  int pad = 0;
  double minArea = 0.0;
  double maxArea = 0.0;
  double refArea = 0.0;
  double maxDist = 0.0;
};

// The window and blob limits for `reference`; empty when the box misses the frame.
std::optional<ForegroundGeometry> foregroundGeometry(const cv::Rect& reference, cv::Size frame,
                                                     int polarity);

// The blob that stands out from the ring round `reference` nearest to `expected`, merged with
// its fragments, as a padded box with reason "foreground".
std::optional<Measurement> measureForeground(const MeasureInput& in, const cv::Mat& frame,
                                             const cv::Mat& grey, const cv::Rect& reference,
                                             cv::Point2f expected);

// Similarity of `box` to the grey template, blended with the colour template on colour frames;
// in [-1, 1]. A box reaching out of the frame is measured on its part inside (0 when none is).
double appearanceScore(const MeasureInput& in, const cv::Mat& frame, const cv::Mat& grey,
                       const cv::Rect& box);

// Normalised correlation of the grey patch under `box` with `templ`; in [-1, 1], 0 for an empty
// template. A flat patch or template, for which correlation is undefined, scores by the mean
// absolute difference instead.
double templateSimilarity(const MeasureInput& in, const cv::Mat& grey, const cv::Rect& box,
                          const cv::Mat& templ);

// Colour correlation blended with the Lab a/b distance; in [-1, 1], 0 without colour.
double colorSimilarity(const MeasureInput& in, const cv::Mat& frame, const cv::Rect& box,
                       const cv::Mat& colorTemplate, const cv::Mat& colorTemplateLab);

}  // namespace orvane
