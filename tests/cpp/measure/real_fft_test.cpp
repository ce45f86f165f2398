/*
 * A real square image goes to its half spectrum and back, and both directions are compared with
 * OpenCV's transform and with the input. The spectrum is one float buffer with a real plane
 * followed by an imaginary one, and callers size it with `spectrumFloats()`. Its rows are column
 * frequencies in an order that only `columnFrequency` tells, so the tests go through that mapping.
 */
#include "measure/real_fft.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace orvane {
namespace {

// The seed fixes the pixels, so a failure at one size can be repeated.
cv::Mat randomImage(int n, int seed) {
  cv::Mat x(n, n, CV_32F);
  cv::RNG rng(static_cast<std::uint64_t>(seed));
  rng.fill(x, cv::RNG::UNIFORM, -1.0, 1.0);
  return x;
}

// The half spectrum against OpenCV's full complex transform, the inverse against the input, for
// every size from the smallest on: a wrong twiddle or a misplaced row shows at one size or another.
TEST(RealFft2d, MatchesTheFullTransformAndInvertsIt) {
  for (const int n : {4, 8, 16, 32, 64, 128, 256}) {
    SCOPED_TRACE(n);
    const cv::Mat x = randomImage(n, n);
    cv::Mat full;
    cv::dft(x, full, cv::DFT_COMPLEX_OUTPUT);
    RealFft2d fft(n);
    ASSERT_EQ(fft.rows(), n);
    ASSERT_EQ(fft.stride() % 8, 0);
    ASSERT_GE(fft.stride(), n / 2 + 1);
    // Filled with 7 so that padding which `forward` leaves unwritten shows up as non-zero.
    std::vector<float> spectrum(fft.spectrumFloats(), 7.0f);
    fft.forward(x.ptr<float>(), static_cast<std::size_t>(n), spectrum.data());

    const std::size_t plane = static_cast<std::size_t>(n) * fft.stride();
    // The spectrum sums n * n values, so the allowed error grows with that count: 3.2e-5 for n = 4
    // and about 0.13 for n = 256.
    const float tolerance = 2e-6f * static_cast<float>(n * n);
    std::vector<bool> seen(static_cast<std::size_t>(n), false);
    for (int p = 0; p < n; ++p) {
      const int u = fft.columnFrequency(p);
      seen[static_cast<std::size_t>(u)] = true;
      for (int v = 0; v < fft.stride(); ++v) {
        const std::size_t i = static_cast<std::size_t>(p) * fft.stride() + v;
        if (v > n / 2) {  // padding
          ASSERT_EQ(spectrum[i], 0.0f);
          ASSERT_EQ(spectrum[plane + i], 0.0f);
          spectrum[i] = spectrum[plane + i] = 1e6f;  // which the inverse must ignore
          continue;
        }
        // The layout is transposed: the row p stands for the column frequency u, and the position
        // v within it for the row frequency.
        const cv::Vec2f expected = full.at<cv::Vec2f>(v, u);
        ASSERT_NEAR(spectrum[i], expected[0], tolerance) << u << "," << v;
        ASSERT_NEAR(spectrum[plane + i], expected[1], tolerance) << u << "," << v;
      }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), n);  // every frequency once

    std::vector<float> back(static_cast<std::size_t>(n) * n);
    // The inverse includes the scaling by 1 / (n * n), as its result is compared with the input
    // directly.
    fft.inverse(spectrum.data(), back.data());
    EXPECT_LE(cv::norm(cv::Mat(n, n, CV_32F, back.data()), x, cv::NORM_INF), 1e-5);
  }
}

TEST(RealFft2d, RemovesTheMeanAndAppliesTheWindow) {
  const int n = 16;
  const cv::Mat x = randomImage(n, 3);
  const cv::Mat w = randomImage(n, 4);
  const float mean = 0.25f;
  cv::Mat prepared = (x - mean).mul(w);
  RealFft2d fft(n);
  std::vector<float> direct(fft.spectrumFloats());
  std::vector<float> fused(fft.spectrumFloats());
  fft.forward(prepared.ptr<float>(), n, direct.data());
  fft.forward(x.ptr<float>(), n, fused.data(), mean, w.ptr<float>());
  // Exact equality holds only if the mean is subtracted before the window is applied, as in
  // `prepared`.
  EXPECT_EQ(direct, fused);

  // Rows of a larger image, `inStride` apart.
  cv::Mat wide(n, 3 * n, CV_32F, cv::Scalar(99.0f));
  x.copyTo(wide(cv::Rect(n, 0, n, n)));
  std::vector<float> plain(fft.spectrumFloats());
  std::vector<float> strided(fft.spectrumFloats());
  fft.forward(x.ptr<float>(), n, plain.data());
  // The image sits in the middle third, so reading starts 16 floats in and steps 48 per row. A
  // wrong step would pick up the 99s around it.
  fft.forward(wide.ptr<float>() + n, wide.step1(), strided.data());
  EXPECT_EQ(plain, strided);
}

TEST(RealFft2d, RefusesSizesThatAreNotPowersOfTwo) {
  // 2 is a power of two but below the minimum of 4, and 0 and -8 check that the test for powers
  // does not let them through.
  for (const int n : {0, 2, 3, 12, 100, -8}) {
    try {
      RealFft2d fft(n);
      ADD_FAILURE() << n << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "fft size must be a power of two >= 4");
    }
  }
}

}  // namespace
}  // namespace orvane
