// The mean under a mask and under a filled contour give cv::mean's bits, and the byte fill clears
// regions of a larger mask exactly as setTo does, leaving the pixels round them alone.
#include "measure/contour_mean.hpp"

#include "measure/fill_bytes.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

namespace orvane {
namespace {

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Masks that are empty, full, sparse, of any non-zero level, and regions of larger images; counts
// whose reciprocal is inexact.
TEST(ContourMean, MeanUnderAMaskIsOpenCvs) {
  cv::RNG rng(5);
  for (int t = 0; t < 500; ++t) {
    cv::Mat parent(rng.uniform(1, 60), rng.uniform(1, 60), CV_8UC1);
    rng.fill(parent, cv::RNG::UNIFORM, 0, 256);
    const cv::Rect part(rng.uniform(0, parent.cols), rng.uniform(0, parent.rows), 0, 0);
    const cv::Rect region(part.x, part.y, rng.uniform(1, parent.cols - part.x + 1),
                          rng.uniform(1, parent.rows - part.y + 1));
    const cv::Mat image = parent(region);
    cv::Mat mask(image.size(), CV_8UC1);
    const int kind = t % 4;
    if (kind == 0) {
      mask.setTo(0);
    } else if (kind == 1) {
      mask.setTo(255);
    } else {
      rng.fill(mask, cv::RNG::UNIFORM, 0, kind == 2 ? 4 : 256);
      cv::threshold(mask, mask, kind == 2 ? 2 : 128, kind == 2 ? 1 : 255, cv::THRESH_TOZERO);
    }
    SCOPED_TRACE(testing::Message() << "case " << t << " " << region);
    EXPECT_TRUE(sameBits(meanUnderMask(image, mask), cv::mean(image, mask)[0]));
  }
}

TEST(ContourMean, MeanUnderAContourIsThatOfItsDrawnFill) {
  cv::RNG rng(9);
  cv::Mat fill;  // reused from call to call, as the measurements reuse it
  for (int t = 0; t < 200; ++t) {
    cv::Mat image(rng.uniform(2, 80), rng.uniform(2, 80), CV_8UC1);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::Mat mask;
    cv::threshold(image, mask, rng.uniform(100, 250), 255, cv::THRESH_BINARY);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (std::size_t i = 0; i < contours.size(); ++i) {
      cv::Mat drawn(image.size(), CV_8UC1, cv::Scalar(0));
      cv::drawContours(drawn, contours, static_cast<int>(i), cv::Scalar(255), cv::FILLED);
      const double got = meanUnderContour(image, contours, i, cv::boundingRect(contours[i]), fill);
      EXPECT_TRUE(sameBits(got, cv::mean(image, drawn)[0])) << "case " << t << " contour " << i;
    }
  }
}

TEST(ContourMean, ByteFillOfARegionIsSetTo) {
  cv::RNG rng(13);
  for (const int channels : {1, 3}) {
    cv::Mat a(20, 30, CV_MAKETYPE(CV_8U, channels));
    rng.fill(a, cv::RNG::UNIFORM, 0, 256);
    cv::Mat b = a.clone();
    for (const cv::Rect r :
         {cv::Rect(3, 4, 10, 7), cv::Rect(0, 0, 30, 1), cv::Rect(29, 0, 1, 20)}) {
      cv::Mat ra = a(r);
      fillBytes(ra, 7);
      b(r).setTo(cv::Scalar::all(7));
      EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0) << channels << " channels " << r;
    }
  }
}

}  // namespace
}  // namespace orvane
