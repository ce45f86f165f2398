// The in-place opening and closing of the measurement masks gives OpenCV's pixels exactly, for
// every mask shape including single rows and columns, and leaves other kernels to OpenCV.
#include "measure/mask_morphology.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace orvane {
namespace {

cv::Mat reference(const cv::Mat& src, int op, const cv::Mat& kernel) {
  cv::Mat out;
  cv::morphologyEx(src, out, op, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
  return out;
}

// Sparse binary specks and blobs, or any grey level, so both the mask case and the general
// min / max are covered.
cv::Mat randomImage(cv::Size size, bool binary, cv::RNG& rng) {
  cv::Mat m(size, CV_8UC1);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  if (binary) cv::threshold(m, m, 170, 255, cv::THRESH_BINARY);
  return m;
}

void expectSame(const cv::Mat& a, const cv::Mat& b) {
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.type(), b.type());
  EXPECT_EQ(cv::countNonZero(a != b), 0);
}

TEST(MaskMorphology, MatchesOpenCvForTheCrossOnEveryShape) {
  const cv::Mat cross = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
  const cv::Size sizes[] = {{1, 1},  {2, 1},   {1, 2},  {2, 2},     {1, 17},
                            {17, 1}, {3, 3},   {5, 4},  {17, 2},    {18, 3},
                            {19, 5}, {32, 28}, {34, 7}, {136, 132}, {33, 65}};
  cv::RNG rng(7);
  cv::Mat scratch;
  for (const cv::Size size : sizes) {
    for (const bool binary : {true, false}) {
      for (const int op : {cv::MORPH_OPEN, cv::MORPH_CLOSE}) {
        SCOPED_TRACE(testing::Message() << size << (binary ? " binary" : " grey") << " op " << op);
        const cv::Mat src = randomImage(size, binary, rng);
        cv::Mat mask = src.clone();
        morphologyInPlace(mask, op, cross, scratch);
        expectSame(mask, reference(src, op, cross));
      }
    }
  }
}

// Masks of a few blobs, as the measurements make them: only the part round the blobs is worked
// on, which must give the same pixels everywhere, blobs at the mask's edge and corners included.
TEST(MaskMorphology, SparseMasksMatchOpenCv) {
  const cv::Mat cross = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
  cv::RNG rng(9);
  cv::Mat scratch;
  for (int t = 0; t < 300; ++t) {
    const cv::Size size(rng.uniform(1, 60), rng.uniform(1, 50));
    cv::Mat src(size, CV_8UC1, cv::Scalar(0));
    const int blobs = rng.uniform(0, 4);
    for (int b = 0; b < blobs; ++b) {
      const cv::Point p(rng.uniform(0, size.width), rng.uniform(0, size.height));
      const cv::Rect r(p, cv::Size(rng.uniform(1, 5), rng.uniform(1, 5)));
      src(r & cv::Rect(cv::Point(0, 0), size)).setTo(t % 3 == 0 ? rng.uniform(1, 256) : 255);
      if (rng.uniform(0, 2) == 0) src.at<uchar>(p) = 0;  // a hole
    }
    for (const int op : {cv::MORPH_OPEN, cv::MORPH_CLOSE}) {
      SCOPED_TRACE(testing::Message() << size << " case " << t << " op " << op);
      cv::Mat mask = src.clone();
      morphologyInPlace(mask, op, cross, scratch);
      expectSame(mask, reference(src, op, cross));
    }
  }
}

// Larger ellipses and squares close only round the blobs, as OpenCV closes the whole mask: blobs
// anywhere, on the edges, near each other and far apart, kernels larger than the mask.
TEST(MaskMorphology, LargeKernelsCloseRoundTheBlobsAsOpenCvDoes) {
  cv::RNG rng(13);
  cv::Mat scratch;
  for (int t = 0; t < 300; ++t) {
    const cv::Size size(rng.uniform(1, 120), rng.uniform(1, 90));
    cv::Mat src(size, CV_8UC1, cv::Scalar(0));
    for (int b = rng.uniform(0, 6); b > 0; --b) {
      const cv::Point p(rng.uniform(-3, size.width), rng.uniform(-3, size.height));
      const cv::Rect r = cv::Rect(p, cv::Size(rng.uniform(1, 12), rng.uniform(1, 12))) &
                         cv::Rect(0, 0, size.width, size.height);
      if (r.empty()) continue;
      src(r).setTo(t % 3 == 0 ? rng.uniform(1, 256) : 255);
      if (rng.uniform(0, 2) == 0) src.at<uchar>(r.y + r.height / 2, r.x + r.width / 2) = 0;
    }
    const int side = 5 + 2 * rng.uniform(0, 8);
    const int shape = t % 4 == 0 ? cv::MORPH_RECT : cv::MORPH_ELLIPSE;
    const cv::Mat kernel = cv::getStructuringElement(shape, cv::Size(side, side));
    SCOPED_TRACE(testing::Message() << size << " case " << t << " side " << side);
    cv::Mat mask = src.clone();
    const cv::Rect live = morphologyInPlace(mask, cv::MORPH_CLOSE, kernel, scratch);
    expectSame(mask, reference(src, cv::MORPH_CLOSE, kernel));
    if (cv::countNonZero(mask) > 0) {
      cv::Mat nonZero;
      cv::findNonZero(mask, nonZero);
      const cv::Rect box = cv::boundingRect(nonZero);
      EXPECT_EQ(box & live, box);
    }
  }
}

TEST(MaskMorphology, OtherKernelsAndRegionsGoToOpenCv) {
  cv::RNG rng(11);
  const cv::Mat src = randomImage(cv::Size(40, 30), true, rng);
  cv::Mat scratch;
  // A larger ellipse, a full square and a cross drawn with other non-zero values.
  cv::Mat bigCross = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)) * 7;
  const cv::Mat kernels[] = {cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7)),
                             cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)), bigCross};
  for (const cv::Mat& kernel : kernels) {
    cv::Mat mask = src.clone();
    morphologyInPlace(mask, cv::MORPH_CLOSE, kernel, scratch);
    expectSame(mask, reference(src, cv::MORPH_CLOSE, kernel));
  }
  // A region of a larger image is filtered as OpenCV filters it, reading the pixels round it.
  cv::Mat parent = randomImage(cv::Size(50, 40), true, rng);
  const cv::Rect inside(5, 6, 30, 20);
  cv::Mat expected = parent.clone();
  cv::Mat expectedRegion = expected(inside);
  cv::morphologyEx(expectedRegion, expectedRegion, cv::MORPH_CLOSE,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)), cv::Point(-1, -1),
                   1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  cv::Mat region = parent(inside);
  morphologyInPlace(region, cv::MORPH_CLOSE,
                    cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)), scratch);
  expectSame(parent, expected);
}

}  // namespace
}  // namespace orvane
