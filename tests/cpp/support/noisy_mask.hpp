// Random binary masks for the tests of the contour kernels: thresholded noise of 1 to `maxSide`
// pixels a side. Closed masks give the large, holed and concave blobs; raw ones the specks and
// lines.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace orvane::testing {

inline cv::Mat noisyMask(cv::RNG& rng, int maxSide, bool closed) {
  const int rows = rng.uniform(1, maxSide);
  const int cols = rng.uniform(1, maxSide);
  cv::Mat noise(rows, cols, CV_8UC1);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat mask;
  cv::threshold(noise, mask, rng.uniform(60, 250), 255, cv::THRESH_BINARY);
  if (closed) {
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
  }
  return mask;
}

}  // namespace orvane::testing
