// The blob measurements read a contour's area, box and centre without OpenCV's per-call dispatch:
// the same bits as cv::contourArea, cv::boundingRect and cv::moments, for every contour of noisy
// masks of any size and position, and the pixel count and centroid they are built into.
#include "measure/blob_area.hpp"

#include "support/noisy_mask.hpp"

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

TEST(BlobArea, SameAreaBoxAndMomentsAsOpenCv) {
  cv::RNG rng(11);
  int contours = 0;
  for (int t = 0; t < 400; ++t) {
    const cv::Mat mask = orvane::testing::noisyMask(rng, 120, t % 2 == 0);
    std::vector<std::vector<cv::Point>> found;
    // Contours far from the origin, as in a frame of a few thousand pixels.
    const cv::Point offset(rng.uniform(0, 4000), rng.uniform(0, 4000));
    cv::findContours(mask, found, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, offset);
    for (const std::vector<cv::Point>& c : found) {
      ++contours;
      SCOPED_TRACE(::testing::Message() << "case " << t << ", " << c.size() << " points");
      const cv::Moments expected = cv::moments(c, false);
      const PolygonMoments got = contourMoments(c);
      ASSERT_TRUE(sameBits(got.m00, expected.m00));
      ASSERT_TRUE(sameBits(got.m10, expected.m10));
      ASSERT_TRUE(sameBits(got.m01, expected.m01));
      ASSERT_TRUE(sameBits(contourPolygonArea(c), cv::contourArea(c, false)));
      ASSERT_EQ(contourBounds(c), cv::boundingRect(c));
    }
  }
  EXPECT_GT(contours, 10000);
}

TEST(BlobArea, PixelCountAndCentreOfThinBlobs) {
  struct Case {
    std::vector<cv::Point> contour;
    double pixels;
    cv::Point2d centre;
  };
  const Case cases[] = {
      {{{5, 7}}, 1.0, {5.0, 7.0}},                           // a lone pixel
      {{{2, 3}, {6, 3}}, 5.0, {4.0, 3.0}},                   // a row of five
      {{{2, 3}, {2, 4}, {3, 4}, {3, 3}}, 4.0, {2.5, 3.5}},   // a 2 x 2 square
      {{{0, 0}, {0, 4}, {4, 4}, {4, 0}}, 25.0, {2.0, 2.0}},  // a 5 x 5 square
  };
  for (const Case& c : cases) {
    const double area = contourPolygonArea(c.contour);
    EXPECT_EQ(blobPixelArea(c.contour, area), c.pixels);
    const cv::Point2d centre = blobCentroid(contourMoments(c.contour), contourBounds(c.contour));
    EXPECT_DOUBLE_EQ(centre.x, c.centre.x);
    EXPECT_DOUBLE_EQ(centre.y, c.centre.y);
  }
  EXPECT_EQ(contourPolygonArea({}), 0.0);
  EXPECT_EQ(contourBounds({}), cv::Rect());
}

}  // namespace
}  // namespace orvane
