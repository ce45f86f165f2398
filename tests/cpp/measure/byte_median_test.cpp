#include "measure/byte_median.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <vector>

namespace orvane {
namespace {

TEST(ByteMedian, LowerMedianOfThePixels) {
  struct Case {
    std::vector<std::uint8_t> pixels;
    int median;
  };
  const Case cases[] = {
      {{7}, 7},
      {{9, 3, 5}, 5},
      {{1, 2, 200, 255}, 2},         // an even count takes the lower middle value
      {{60, 60, 60, 255, 255}, 60},  // a bright minority does not move it
      {{0, 0, 255, 255, 255}, 255},
  };
  for (const Case& c : cases) {
    const cv::Mat row(1, static_cast<int>(c.pixels.size()), CV_8UC1,
                      const_cast<std::uint8_t*>(c.pixels.data()));
    EXPECT_EQ(byteMedian(row), c.median);
    EXPECT_EQ(byteMedian(row.t()), c.median);  // a column, one pixel per row
  }
  // A view into a larger image reads only its own pixels.
  cv::Mat image(4, 4, CV_8UC1, cv::Scalar(10));
  image(cv::Rect(1, 1, 2, 2)).setTo(90);
  EXPECT_EQ(byteMedian(image(cv::Rect(1, 1, 2, 2))), 90);
  EXPECT_EQ(byteMedian(cv::Mat()), 0);
}

TEST(ByteMedian, OutsideAHoleCountsOnlyTheBandRoundIt) {
  // A bright 2 x 2 middle in a dark 4 x 4 image: left out, the band's 12 dark pixels decide.
  cv::Mat image(4, 4, CV_8UC1, cv::Scalar(10));
  image(cv::Rect(1, 1, 2, 2)).setTo(200);
  image.at<std::uint8_t>(0, 0) = 30;
  EXPECT_EQ(byteMedianOutside(image, cv::Rect(1, 1, 2, 2)), 10);
  EXPECT_EQ(byteMedianOutside(image, cv::Rect()), byteMedian(image));  // no hole: every pixel
  EXPECT_EQ(byteMedianOutside(image, cv::Rect(0, 0, 4, 4)), 0);        // nothing left
  // A hole reaching past the image leaves what lies outside it within the image.
  EXPECT_EQ(byteMedianOutside(image, cv::Rect(-2, -2, 5, 5)), 10);
}

}  // namespace
}  // namespace orvane
