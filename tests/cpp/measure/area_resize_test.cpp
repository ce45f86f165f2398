// The area shrink gives cv::resize's INTER_AREA pixels exactly, on the sizes it computes itself
// and on those it leaves to OpenCV.
#include "measure/area_resize.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace orvane {
namespace {

void expectSameAsOpenCv(const cv::Mat& src, cv::Size size, cv::Mat& out) {
  cv::Mat expected;
  cv::resize(src, expected, size, 0.0, 0.0, cv::INTER_AREA);
  resizeArea(src, out, size);
  ASSERT_EQ(out.size(), expected.size());
  ASSERT_EQ(out.type(), expected.type());
  EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
}

TEST(AreaResize, MatchesOpenCvOnEverySizeOfSmallPatches) {
  // Every source size up to 40 x 30 shrunk to a few template sizes, grey and colour, from a
  // region of a larger frame: whole, fractional and mixed factors, and growth on one axis.
  cv::RNG rng(11);
  cv::Mat frame(80, 90, CV_8UC3);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  cv::Mat out;
  for (const cv::Size templ : {cv::Size(16, 12), cv::Size(7, 5), cv::Size(1, 1), cv::Size(13, 1)}) {
    for (int h = 1; h <= 30; ++h) {
      for (int w = 1; w <= 40; ++w) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " -> " << templ);
        const cv::Rect box(3 + w % 7, 2 + h % 5, w, h);
        expectSameAsOpenCv(grey(box), templ, out);
        expectSameAsOpenCv(frame(box), templ, out);
        if (HasFailure()) return;
      }
    }
  }
  // Large targets shrunk many times over.
  for (const cv::Size big : {cv::Size(90, 80), cv::Size(77, 61), cv::Size(64, 48)}) {
    SCOPED_TRACE(big);
    expectSameAsOpenCv(frame(cv::Rect(cv::Point(0, 0), big)), cv::Size(16, 12), out);
    expectSameAsOpenCv(grey(cv::Rect(cv::Point(0, 0), big)), cv::Size(11, 9), out);
  }
}

TEST(AreaResize, MatchesOpenCvOnLevelsThatRoundToHalves) {
  // Flat patches and two-level steps, whose weighted sums land on or next to halves.
  cv::Mat out;
  for (int level = 0; level < 256; level += 17) {
    cv::Mat patch(14, 19, CV_8UC1, cv::Scalar(level));
    patch.colRange(0, 7).setTo(cv::Scalar(255 - level));
    expectSameAsOpenCv(patch, cv::Size(16, 12), out);
    expectSameAsOpenCv(patch, cv::Size(6, 5), out);
  }
}

TEST(AreaResize, LeavesOtherImagesToOpenCv) {
  cv::RNG rng(12);
  cv::Mat out;
  cv::Mat wide(20, 24, CV_16UC1);
  rng.fill(wide, cv::RNG::UNIFORM, 0, 4000);
  expectSameAsOpenCv(wide, cv::Size(9, 7), out);
  cv::Mat four(20, 24, CV_8UC4);
  rng.fill(four, cv::RNG::UNIFORM, 0, 256);
  expectSameAsOpenCv(four, cv::Size(9, 7), out);
  cv::Mat same(9, 7, CV_8UC1);
  rng.fill(same, cv::RNG::UNIFORM, 0, 256);
  expectSameAsOpenCv(same, same.size(), out);
}

}  // namespace
}  // namespace orvane
