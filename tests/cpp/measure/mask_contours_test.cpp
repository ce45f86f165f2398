// Contours found round a mask's non-zero pixels only are OpenCV's contours of the whole mask: the
// same points in the same order, for blobs anywhere, the mask's edges and corners included.
#include "measure/mask_contours.hpp"
#include "measure/contour_mean.hpp"
#include "measure/mask_morphology.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <vector>

namespace orvane {
namespace {

using Contours = std::vector<std::vector<cv::Point>>;

Contours reference(const cv::Mat& mask) {
  Contours out;
  cv::findContours(mask, out, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  return out;
}

// A few blobs of random size, some with holes, some on the edge; a few lone pixels.
cv::Mat sparseMask(cv::Size size, cv::RNG& rng) {
  cv::Mat m(size, CV_8UC1, cv::Scalar(0));
  const cv::Rect frame(cv::Point(0, 0), size);
  const int blobs = rng.uniform(0, 5);
  for (int b = 0; b < blobs; ++b) {
    const cv::Point p(rng.uniform(-2, size.width), rng.uniform(-2, size.height));
    const cv::Rect r = cv::Rect(p, cv::Size(rng.uniform(1, 9), rng.uniform(1, 9))) & frame;
    if (r.empty()) continue;
    m(r).setTo(255);
    if (r.width > 2 && r.height > 2 && rng.uniform(0, 2) == 0) {
      m.at<uchar>(r.y + 1, r.x + 1) = 0;
    }
  }
  for (int k = rng.uniform(0, 3); k > 0; --k) {
    m.at<uchar>(rng.uniform(0, size.height), rng.uniform(0, size.width)) = 1;
  }
  return m;
}

TEST(MaskContours, SameContoursAsTheWholeMask) {
  cv::RNG rng(31);
  for (int t = 0; t < 500; ++t) {
    const cv::Size size(rng.uniform(1, 80), rng.uniform(1, 60));
    const cv::Mat mask = sparseMask(size, rng);
    SCOPED_TRACE(testing::Message() << size << " case " << t);
    Contours got;
    findOuterContours(mask, got);
    EXPECT_EQ(got, reference(mask));

    // Told where the pixels are, as a closing reports it.
    cv::Mat closed = mask.clone();
    cv::Mat scratch;
    const cv::Rect live =
        morphologyInPlace(closed, cv::MORPH_CLOSE,
                          cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)), scratch);
    const cv::Rect bounds = nonZeroBounds(closed);
    EXPECT_EQ(bounds & live, bounds);  // the box holds every non-zero pixel
    findOuterContours(closed, got, live);
    EXPECT_EQ(got, reference(closed));
  }
}

// The blob contours are OpenCV's contours of the mask less those of single points, in order, and
// the mask is left as it was.
TEST(MaskContours, BlobContoursLeaveOutOnlyLonePixels) {
  cv::RNG rng(41);
  for (int t = 0; t < 400; ++t) {
    const cv::Size size(rng.uniform(1, 90), rng.uniform(1, 70));
    cv::Mat mask;
    if (t % 2 == 0) {
      mask = sparseMask(size, rng);
    } else {
      cv::Mat noise(size, CV_8UC1);
      rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
      cv::threshold(noise, mask, rng.uniform(150, 250), 255, cv::THRESH_BINARY);
    }
    SCOPED_TRACE(testing::Message() << size << " case " << t);
    Contours expected = reference(mask);
    std::erase_if(expected, [](const std::vector<cv::Point>& c) { return c.size() == 1; });
    const cv::Mat before = mask.clone();
    cv::Mat scratch;
    Contours got;
    findBlobContours(mask, got, cv::Rect(0, 0, mask.cols, mask.rows), scratch);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(cv::norm(mask, before, cv::NORM_INF), 0.0);
  }
}

// A filled contour is what drawContours fills, also drawn into the contour's own rectangle.
TEST(MaskContours, FilledContourIsDrawContoursFill) {
  cv::RNG rng(37);
  for (int t = 0; t < 300; ++t) {
    const cv::Size size(rng.uniform(1, 60), rng.uniform(1, 50));
    cv::Mat noise(size, CV_8UC1);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat mask;
    cv::threshold(noise, mask, rng.uniform(100, 250), 255, cv::THRESH_BINARY);
    const Contours contours = reference(mask);
    for (std::size_t i = 0; i < contours.size(); ++i) {
      const cv::Rect r = cv::boundingRect(contours[i]);
      cv::Mat expected(r.size(), CV_8UC1, cv::Scalar(0));
      cv::drawContours(expected, contours, static_cast<int>(i), cv::Scalar(255), cv::FILLED,
                       cv::LINE_8, cv::noArray(), INT_MAX, -r.tl());
      cv::Mat got(r.size(), CV_8UC1, cv::Scalar(0));
      fillContour(got, contours, i, -r.tl());
      ASSERT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0) << "case " << t << " contour " << i;
    }
  }
}

TEST(MaskContours, BoundsOfTheNonZeroPixels) {
  cv::Mat m(30, 40, CV_8UC1, cv::Scalar(0));
  EXPECT_EQ(nonZeroBounds(m), cv::Rect());
  m.at<uchar>(7, 33) = 9;
  EXPECT_EQ(nonZeroBounds(m), cv::Rect(33, 7, 1, 1));
  m.at<uchar>(29, 0) = 255;
  m.at<uchar>(12, 39) = 1;
  EXPECT_EQ(nonZeroBounds(m), cv::Rect(0, 7, 40, 23));
  EXPECT_EQ(nonZeroBounds(m(cv::Rect(1, 1, 35, 20))), cv::Rect(32, 6, 1, 1));
}

}  // namespace
}  // namespace orvane
