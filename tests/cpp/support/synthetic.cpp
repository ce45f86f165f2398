/*
 * Builds 8-bit test images: the sky makers return a new image, while the blob and noise painters
 * change the caller's image in place.
 */
#include "support/synthetic.hpp"

#include <opencv2/imgproc.hpp>

#include <random>

namespace orvane::testing {

cv::Mat uniformSky(int width, int height, int level) {
  return cv::Mat(height, width, CV_8UC1, cv::Scalar(level));
}

cv::Mat gradientSky(int width, int height, int top, int bottom) {
  cv::Mat sky(height, width, CV_8UC1);
  for (int r = 0; r < height; ++r) {
    // A single row would divide by zero, so it stays at `top`; three rows from 200 to 180 get 200,
    // 190 and 180.
    const double t = height > 1 ? double(r) / double(height - 1) : 0.0;
    sky.row(r).setTo(cv::Scalar(cvRound(top + (bottom - top) * t)));
  }
  return sky;
}

cv::Mat toBgr(const cv::Mat& grey) {
  cv::Mat bgr;
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  return bgr;
}

void drawBlob(cv::Mat& image, cv::Point2f center, cv::Size2f size, int level) {
  // Sub-pixel placement through the shift argument keeps moving blobs smooth.
  constexpr int shift = 4;
  constexpr float scale = 1 << shift;
  // Coordinates are in sixteenths of a pixel: 10.3 becomes 165, drawn at 10.3125.
  const cv::Point c(cvRound(center.x * scale), cvRound(center.y * scale));
  const cv::Size axes(cvRound(size.width * 0.5f * scale), cvRound(size.height * 0.5f * scale));
  cv::ellipse(image, c, axes, 0.0, 0.0, 360.0, cv::Scalar::all(level), cv::FILLED, cv::LINE_8, shift);
}

void addNoise(cv::Mat& image, double sigma, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> dist(0.0, sigma);
  const int n = image.rows * image.cols * image.channels();
  // The flat walk needs 8-bit pixels with no gaps between rows, so do not pass a region of a wider
  // image.
  uchar* p = image.ptr<uchar>();
  for (int i = 0; i < n; ++i) {
    p[i] = cv::saturate_cast<uchar>(p[i] + dist(rng));
  }
}

}  // namespace orvane::testing
