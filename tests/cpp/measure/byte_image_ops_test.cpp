// The direct 8-bit image operations give OpenCV's results exactly, on whole images, regions and
// in place, at every threshold including the ones OpenCV treats specially.
#include "measure/byte_image_ops.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

namespace orvane {
namespace {

void expectSame(const cv::Mat& a, const cv::Mat& b) {
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.type(), b.type());
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

// Images of awkward widths (under, at and just over sixteen pixels), whole or cut from a larger
// one.
std::vector<cv::Mat> images(cv::RNG& rng) {
  std::vector<cv::Mat> out;
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(15, 3), cv::Size(16, 2), cv::Size(17, 5),
                              cv::Size(40, 33), cv::Size(136, 132)}) {
    cv::Mat m(size, CV_8UC1);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    out.push_back(m);
    cv::Mat parent(size.height + 4, size.width + 9, CV_8UC1);
    rng.fill(parent, cv::RNG::UNIFORM, 0, 256);
    out.push_back(parent(cv::Rect(cv::Point(5, 2), size)));
  }
  return out;
}

TEST(ByteImageOps, ThresholdMatchesOpenCvAtEveryKindOfLevel) {
  cv::RNG rng(21);
  const double levels[] = {-300.0, -1.0,  -0.5,  0.0,   0.5,   17.99, 18.0,
                           10.8,   127.5, 254.0, 254.5, 255.0, 300.0};
  for (const cv::Mat& src : images(rng)) {
    for (const double t : levels) {
      SCOPED_TRACE(testing::Message() << src.size() << " at " << t);
      cv::Mat expected;
      cv::threshold(src, expected, t, 255, cv::THRESH_BINARY);
      cv::Mat out;
      thresholdBinary(src, out, t);
      expectSame(out, expected);
      // In place, and into a region of a larger mask that must keep its other pixels.
      cv::Mat inPlace = src.clone();
      thresholdBinary(inPlace, inPlace, t);
      expectSame(inPlace, expected);
      cv::Mat mask(src.rows + 2, src.cols + 3, CV_8UC1, cv::Scalar(7));
      cv::Mat region = mask(cv::Rect(cv::Point(1, 1), src.size()));
      thresholdBinary(src, region, t);
      expectSame(region, expected);
      EXPECT_EQ(mask.at<std::uint8_t>(0, 0), 7);
    }
  }
}

TEST(ByteImageOps, DifferencesCountsAndMaximaMatchOpenCv) {
  cv::RNG rng(22);
  const std::vector<cv::Mat> all = images(rng);
  for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
    const cv::Mat& a = all[i];
    const cv::Mat& b = all[i + 1];  // the same size, cut from a larger image
    SCOPED_TRACE(a.size());
    cv::Mat expected;
    cv::Mat out;
    cv::subtract(a, b, expected);
    subtractSaturated(a, b, out);
    expectSame(out, expected);
    cv::absdiff(a, b, expected);
    absoluteDifference(b, a, out);
    expectSame(out, expected);

    for (const int level : {0, 1, 128, 254, 255}) {
      const cv::Mat filled(a.size(), CV_8UC1, cv::Scalar(level));
      cv::subtract(a, filled, expected);
      differenceFromLevel(a, static_cast<std::uint8_t>(level), false, false, out);
      expectSame(out, expected);
      cv::subtract(filled, b, expected);
      differenceFromLevel(b, static_cast<std::uint8_t>(level), true, false, out);
      expectSame(out, expected);
      cv::absdiff(a, filled, expected);
      differenceFromLevel(a, static_cast<std::uint8_t>(level), false, true, out);
      expectSame(out, expected);
    }

    cv::Mat sparse;
    cv::threshold(b, sparse, 200, 255, cv::THRESH_BINARY);
    EXPECT_EQ(countNonZeroPixels(sparse), cv::countNonZero(sparse));
    double expectedMax = 0.0;
    cv::minMaxLoc(b, nullptr, &expectedMax);
    EXPECT_EQ(maxPixel(b), expectedMax);
  }
  const cv::Mat zeros(9, 40, CV_8UC1, cv::Scalar(0));
  EXPECT_EQ(countNonZeroPixels(zeros), 0);
  EXPECT_EQ(maxPixel(zeros), 0.0);
}

// The whole-frame statistics and the half-scale mask of the sky search: OpenCV's bits on images
// and regions of every shape, odd sides (rounded half to even) and single rows included.
TEST(ByteImageOps, MeanDeviationAndHalvingMatchOpenCv) {
  cv::RNG rng(23);
  for (int t = 0; t < 300; ++t) {
    cv::Mat image(rng.uniform(1, 300), rng.uniform(1, 500), CV_8UC1);
    rng.fill(image, cv::RNG::UNIFORM, 0, rng.uniform(1, 257));
    const cv::Mat region =
        image(cv::Rect(0, 0, rng.uniform(1, image.cols + 1), rng.uniform(1, image.rows + 1)));
    SCOPED_TRACE(testing::Message() << region.size() << " case " << t);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(region, mean, deviation);
    double m = 0.0;
    double d = 0.0;
    byteMeanStdDev(region, m, d);
    EXPECT_EQ(m, mean[0]);
    EXPECT_EQ(d, deviation[0]);
    if (cv::saturate_cast<int>(region.cols * 0.5) < 1 ||
        cv::saturate_cast<int>(region.rows * 0.5) < 1) {
      continue;
    }
    cv::Mat expected;
    cv::resize(region, expected, cv::Size(), 0.5, 0.5, cv::INTER_NEAREST);
    cv::Mat out;
    halveNearest(region, out);
    expectSame(out, expected);
  }
  // Whole bright images, summed as one long row: more than 65536 pixels of 255 would overflow
  // 32-bit lanes of squares that were never moved to 64 bits.
  for (const cv::Size size : {cv::Size(500, 300), cv::Size(1280, 720)}) {
    cv::Mat image(size, CV_8UC1, cv::Scalar(255));
    rng.fill(image(cv::Rect(0, 0, size.width, 7)), cv::RNG::UNIFORM, 0, 256);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(image, mean, deviation);
    double m = 0.0;
    double d = 0.0;
    byteMeanStdDev(image, m, d);
    EXPECT_EQ(m, mean[0]) << size;
    EXPECT_EQ(d, deviation[0]) << size;
  }
}

// The statistics of a window less a box inside it, as the foreground search models the sky round
// a target, grey and colour: OpenCV's bits under the ring mask, for boxes in the middle, on an
// edge, filling a whole row or column, empty, and leaving a single pixel; on regions of a larger
// frame too.
TEST(ByteImageOps, MeanDeviationAroundAHoleMatchesOpenCvUnderARingMask) {
  cv::RNG rng(29);
  cv::Mat frame(120, 160, CV_8UC1);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  cv::Mat colour(120, 160, CV_8UC3);
  rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
  struct Case {
    cv::Rect window;
    cv::Rect hole;  // in window coordinates
  };
  std::vector<Case> cases = {
      {cv::Rect(10, 20, 32, 28), cv::Rect(8, 8, 16, 12)},
      {cv::Rect(0, 0, 40, 33), cv::Rect(0, 0, 20, 33)},
      {cv::Rect(5, 5, 17, 5), cv::Rect(0, 2, 17, 1)},
      {cv::Rect(50, 60, 9, 9), cv::Rect(4, 4, 0, 0)},
      {cv::Rect(3, 3, 2, 1), cv::Rect(1, 0, 1, 1)},
      {cv::Rect(0, 0, 160, 120), cv::Rect(70, 50, 18, 14)},
  };
  for (int t = 0; t < 200; ++t) {
    const int w = rng.uniform(2, 100);
    const int h = rng.uniform(1, 80);
    const cv::Rect window(rng.uniform(0, frame.cols - w + 1), rng.uniform(0, frame.rows - h + 1), w,
                          h);
    const int hw = rng.uniform(0, w);
    const int hh = rng.uniform(0, h + 1);
    cases.push_back(
        {window, cv::Rect(rng.uniform(0, w - hw + 1), rng.uniform(0, h - hh + 1), hw, hh)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window << " less " << c.hole);
    const cv::Mat patch = frame(c.window);
    cv::Mat ring(patch.size(), CV_8UC1, cv::Scalar(255));
    ring(c.hole).setTo(0);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(patch, mean, deviation, ring);
    double m = -1.0;
    double d = -1.0;
    byteMeanStdDevAround(patch, c.hole, m, d);
    EXPECT_EQ(m, mean[0]);
    EXPECT_EQ(d, deviation[0]);

    // And a colour frame, channel by channel.
    const cv::Mat colourPatch = colour(c.window);
    cv::meanStdDev(colourPatch, mean, deviation, ring);
    cv::Scalar cm;
    cv::Scalar cd;
    colourMeanStdDevAround(colourPatch, c.hole, cm, cd);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(cm[k], mean[k]) << k;
      EXPECT_EQ(cd[k], deviation[k]) << k;
    }
  }
}

// The extremes of the 3 x 3 mean with the edges repeated, on the test images and on patches whose
// extreme sums sit just below and above the halves between two means (9 k + 4 and 9 k + 5), where
// a rounding that differs from OpenCV's would show; a spot in a corner tests the repeated edge.
TEST(ByteImageOps, RangeOfTheThreeByThreeMeanMatchesOpenCv) {
  cv::RNG rng(25);
  std::vector<cv::Mat> patches = images(rng);
  for (const int level : {0, 1, 100, 254}) {
    for (const int extra : {4, 5}) {
      // `extra` pixels one level up, all within one 3 x 3 window: the largest sum is 9 level +
      // extra.
      cv::Mat m(12, 16, CV_8UC1, cv::Scalar(level));
      for (int k = 0; k < extra; ++k)
        m.at<std::uint8_t>(5 + k / 3, 6 + k % 3) = static_cast<std::uint8_t>(level + 1);
      patches.push_back(m);
      cv::Mat corner(5, 7, CV_8UC1, cv::Scalar(200));
      corner.at<std::uint8_t>(0, 0) = static_cast<std::uint8_t>(200 - extra);  // counted 4 times
      patches.push_back(corner);
    }
  }
  for (const cv::Mat& patch : patches) {
    SCOPED_TRACE(patch.size());
    cv::Mat smoothed;
    cv::blur(patch, smoothed, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    double lo = 0.0;
    double hi = 0.0;
    cv::minMaxLoc(smoothed, &lo, &hi);
    double least = -1.0;
    double largest = -1.0;
    boxMeanRange3(patch, least, largest);
    EXPECT_EQ(least, lo);
    EXPECT_EQ(largest, hi);
  }
}

}  // namespace
}  // namespace orvane
