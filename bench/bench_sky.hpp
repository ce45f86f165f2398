// The sky the micro-benchmarks track on: pale blue, brighter towards the top, with a little
// fixed-seed sensor noise.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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

// Soft grey clouds of fixed seed `seed`: uniform noise blurred to blobs of a few px, scaled to 20
// grey levels of standard deviation round `level`.
inline cv::Mat softClouds(cv::Size size, unsigned seed, double level) {
  cv::Mat noise(size, CV_32F);
  cv::theRNG().state = seed;
  cv::randu(noise, 0.0f, 1.0f);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 4.0);
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(noise, mean, deviation);
  const double scale = 20.0 / deviation[0];
  cv::Mat grey;
  noise.convertTo(grey, CV_8U, scale, level - scale * mean[0]);
  return grey;
}

}  // namespace orvane::bench
