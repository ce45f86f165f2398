// The sky the micro-benchmarks track on: pale blue, brighter towards the top, with a little
// fixed-seed sensor noise.
#pragma once

#include <opencv2/core.hpp>

namespace orvane::bench {

inline cv::Mat paleSky(int width, int height) {
  cv::Mat sky(height, width, CV_8UC3);
  for (int r = 0; r < height; ++r) {
    const double t = double(r) / double(height - 1);
    sky.row(r).setTo(cv::Scalar(230 - 30 * t, 200 - 25 * t, 170 - 30 * t));
  }
  cv::Mat signedSky;
  sky.convertTo(signedSky, CV_16SC3);
  cv::Mat noise(sky.size(), CV_16SC3);
  cv::theRNG().state = 12345;
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
  cv::add(signedSky, noise, signedSky);
  signedSky.convertTo(sky, CV_8UC3);
  return sky;
}

}  // namespace orvane::bench
