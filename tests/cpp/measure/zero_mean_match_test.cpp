// The zero-mean match is OpenCV's normalised correlation coefficient times the norm of the
// template's deviations, at every placement, for the window and template shapes the drawn-box
// match meets; a flat placement scores 0, and templates too strong for 32-bit sums are summed in
// 64 bits.
#include "measure/zero_mean_match.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>

namespace orvane {
namespace {

// A zero-mean unit pattern of `src` scaled to integers whose largest magnitude is `range`.
void integerPattern(const cv::Mat& src, double range, ZeroMeanTemplate& t) {
  cv::Mat unit;
  cv::subtract(src, cv::mean(src), unit, cv::noArray(), CV_32F);
  double lo = 0.0;
  double hi = 0.0;
  cv::minMaxLoc(unit, &lo, &hi);
  unit.convertTo(t.values, CV_16S, range / std::max(std::abs(lo), std::abs(hi)));
}

TEST(ZeroMeanMatch, IsOpenCvsCoefficientAtEveryPlacement) {
  struct Case {
    cv::Size window;
    cv::Size templ;
    double range;  // largest magnitude of the template's integers
    bool narrow;   // summed in 32 bits
  };
  cv::RNG rng(5);
  for (const Case c : {Case{{46, 46}, {32, 32}, 8000.0, true}, Case{{20, 15}, {7, 5}, 8000.0, true},
                       Case{{12, 3}, {10, 1}, 8000.0, true}, Case{{9, 9}, {9, 9}, 8000.0, true},
                       Case{{40, 12}, {30, 3}, 8000.0, true},
                       // A template of full-scale values: its sums need 64 bits.
                       Case{{46, 40}, {32, 28}, 0.0, false}}) {
    cv::Mat window(c.window, CV_8U);
    rng.fill(window, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(window, window, cv::Size(3, 3), 0.0);
    ZeroMeanTemplate t;
    if (c.range > 0.0) {
      // A piece of the window with noise: peaks and troughs both occur.
      cv::Mat src =
          window(cv::Rect(c.window.width - c.templ.width, 0, c.templ.width, c.templ.height))
              .clone();
      cv::Mat noise(c.templ, CV_8U);
      rng.fill(noise, cv::RNG::UNIFORM, 0, 40);
      src += noise;
      integerPattern(src, c.range, t);
    } else {
      t.values.create(c.templ, CV_16S);
      for (int y = 0; y < c.templ.height; ++y) {
        for (int x = 0; x < c.templ.width; ++x) {
          t.values.at<std::int16_t>(y, x) = ((x + y) % 2 == 0) ? 32767 : -32767;
        }
      }
    }
    ZeroMeanWindow w;
    prepareWindow(window, w);
    prepareTemplate(t, w.wide.cols);
    EXPECT_EQ(t.narrow, c.narrow) << c.window << c.templ;
    cv::Mat scores;
    zeroMeanMatch(w, t, scores);

    // The coefficient times the norm of the template's deviations from its mean.
    cv::Mat windowF;
    cv::Mat templF;
    window.convertTo(windowF, CV_32F);
    t.values.convertTo(templF, CV_32F);
    cv::Mat centred;
    cv::subtract(templF, cv::mean(templF), centred);
    const double norm = cv::norm(centred);
    cv::Mat expected;
    cv::matchTemplate(windowF, templF, expected, cv::TM_CCOEFF_NORMED);
    ASSERT_EQ(scores.size(), expected.size()) << c.window << c.templ;
    for (int v = 0; v < scores.rows; ++v) {
      for (int u = 0; u < scores.cols; ++u) {
        EXPECT_NEAR(scores.at<float>(v, u) / norm, expected.at<float>(v, u), 1e-4)
            << c.window << c.templ << " at " << u << "," << v;
        EXPECT_FLOAT_EQ(zeroMeanScore(w, t, u, v), scores.at<float>(v, u));
      }
    }
  }
}

// The prepared window holds cv::integral's sums and squares exactly and the pixels in 16 bits,
// also for a window that is a region of a larger image and one of the largest sums, with the
// buffers reused from one window to the next.
TEST(ZeroMeanMatch, PreparedWindowIsTheIntegralOfItsPixels) {
  cv::RNG rng(9);
  ZeroMeanWindow w;
  cv::Mat frame(60, 70, CV_8U);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  const cv::Mat bright(46, 46, CV_8U, cv::Scalar(255));
  for (const cv::Mat& window :
       {frame(cv::Rect(0, 0, 24, 20)), frame(cv::Rect(13, 7, 37, 29)), frame(cv::Rect(5, 5, 1, 1)),
        frame(cv::Rect(2, 40, 70 - 2, 1)), bright}) {
    SCOPED_TRACE(window.size());
    prepareWindow(window, w);
    cv::Mat sums;
    cv::Mat squares;
    cv::integral(window, sums, squares, CV_32S, CV_64F);
    ASSERT_EQ(w.sums.size(), sums.size());
    ASSERT_EQ(w.squares.size(), squares.size());
    EXPECT_EQ(cv::norm(w.sums, sums, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(w.squares, squares, cv::NORM_INF), 0.0);
    ASSERT_EQ(w.wide.type(), CV_16S);
    EXPECT_TRUE(w.wide.isContinuous());
    cv::Mat wide;
    window.convertTo(wide, CV_16S);
    EXPECT_EQ(cv::norm(w.wide, wide, cv::NORM_INF), 0.0);
  }
}

TEST(ZeroMeanMatch, AFlatPlacementScoresZero) {
  cv::Mat window(20, 20, CV_8U, cv::Scalar(90));
  window(cv::Rect(12, 12, 8, 8)).setTo(200);  // texture only in one corner
  cv::Mat src(6, 6, CV_8U);
  cv::randu(src, 0, 255);
  ZeroMeanTemplate t;
  integerPattern(src, 8000.0, t);
  ZeroMeanWindow w;
  prepareWindow(window, w);
  prepareTemplate(t, w.wide.cols);
  const float flat = zeroMeanScore(w, t, 0, 0);
  EXPECT_EQ(flat, 0.0f);
  EXPECT_TRUE(std::isfinite(zeroMeanScore(w, t, 10, 10)));
}

}  // namespace
}  // namespace orvane
