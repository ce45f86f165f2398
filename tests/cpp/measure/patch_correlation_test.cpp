// The patch correlation is OpenCV's normalised correlation coefficient of two images of one size,
// to within the float rounding of OpenCV's own transform, for grey and colour patches of every
// size the appearance checks meet, and undefined for flat ones.
#include "measure/patch_correlation.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace orvane {
namespace {

double reference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat r;
  cv::matchTemplate(a, b, r, cv::TM_CCOEFF_NORMED);
  return static_cast<double>(r.at<float>(0, 0));
}

TEST(PatchCorrelation, OpenCvsCoefficientForGreyAndColourPatches) {
  cv::RNG rng(17);
  cv::Mat scratch;
  for (int t = 0; t < 600; ++t) {
    const int type = t % 2 == 0 ? CV_8UC1 : CV_8UC3;
    const cv::Size size(rng.uniform(2, 160), rng.uniform(2, 110));
    cv::Mat a(size, type);
    cv::Mat b(size, type);
    rng.fill(a, cv::RNG::UNIFORM, 0, 256);
    // Alike, unlike and inverted patches: coefficients over the whole range.
    switch (t % 3) {
      case 0:
        rng.fill(b, cv::RNG::UNIFORM, 0, 256);
        break;
      case 1:
        cv::addWeighted(a, 0.8, a, 0.0, 20.0, b);
        break;
      default:
        cv::subtract(cv::Scalar::all(255), a, b);
        break;
    }
    if (t % 5 == 0) cv::GaussianBlur(b, b, cv::Size(3, 3), 0.0);
    SCOPED_TRACE(testing::Message() << size << " type " << type << " case " << t);
    const double got = patchCorrelation(a, b, scratch);
    EXPECT_NEAR(got, reference(a, b), 2e-5);
    EXPECT_EQ(got, static_cast<double>(static_cast<float>(got)));  // a float, as OpenCV's is
  }
}

TEST(PatchCorrelation, FlatOrEmptyPatchesHaveNoCoefficient) {
  cv::Mat scratch;
  cv::Mat flat(6, 7, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat textured(6, 7, CV_8UC3);
  cv::randu(textured, 0, 256);
  EXPECT_TRUE(std::isnan(patchCorrelation(flat, textured, scratch)));
  EXPECT_TRUE(std::isnan(patchCorrelation(textured, flat, scratch)));
  EXPECT_TRUE(std::isnan(patchCorrelation(cv::Mat(), cv::Mat(), scratch)));
  // A patch that is its template correlates fully.
  EXPECT_DOUBLE_EQ(patchCorrelation(textured, textured.clone(), scratch), 1.0);
}

}  // namespace
}  // namespace orvane
