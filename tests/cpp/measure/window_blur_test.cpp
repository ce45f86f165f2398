// The window box filter gives cv::blur's pixels exactly: the same reading of the pixels round the
// window, the same reflection at the frame's edge, the same rounding of every mean.
#include "measure/window_blur.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace orvane {
namespace {

cv::Mat reference(const cv::Mat& image, const cv::Rect& window, int side) {
  cv::Mat out;
  cv::blur(image(window), out, cv::Size(side, side), cv::Point(-1, -1), cv::BORDER_DEFAULT);
  return out;
}

void expectSame(const cv::Mat& a, const cv::Mat& b) {
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.type(), b.type());
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

TEST(WindowBlur, MatchesOpenCvOnWindowsFramesAndRegions) {
  struct Case {
    cv::Size frame;
    cv::Rect window;
    int side;
    int channels;
  };
  const std::vector<Case> cases = {
      {{320, 240}, {90, 80, 136, 132}, 17, 1},  // a search window inside the frame
      {{320, 240}, {0, 0, 70, 50}, 21, 1},      // in the corner: reflected on two sides
      {{320, 240}, {250, 190, 70, 50}, 15, 3},  // the opposite corner, colour
      {{320, 240}, {0, 0, 320, 240}, 31, 1},    // the whole frame
      {{40, 30}, {5, 5, 30, 20}, 99, 1},        // a filter far larger than the frame
      {{1, 1}, {0, 0, 1, 1}, 15, 1},            // a single pixel
      {{1, 60}, {0, 10, 1, 40}, 17, 3},         // one column
      {{60, 1}, {10, 0, 40, 1}, 17, 1},         // one row
      {{200, 100}, {37, 11, 1, 1}, 45, 4},      // one pixel of a four-channel frame
      {{100, 100}, {3, 40, 90, 9}, 3, 1},       // the smallest filter
      {{320, 240}, {0, 0, 70, 50}, 15, 1},      // small filters in the corners: reflected
      {{320, 240}, {261, 203, 59, 37}, 9, 1},   //   column sums on both sides of the frame
      {{5, 3}, {0, 0, 5, 3}, 15, 1},            // a frame narrower than the filter
      {{6, 40}, {2, 3, 3, 30}, 13, 1},          // reflected more than once on both sides
      {{320, 240}, {90, 80, 136, 132}, 15, 1},  // the usual search window of a small target
  };
  cv::RNG rng(3);
  BoxBlurScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame << " " << c.window << " side " << c.side);
    cv::Mat frame(c.frame, CV_MAKETYPE(CV_8U, c.channels));
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    cv::Mat out;
    windowBlur(frame, c.window, c.side, out, scratch);
    expectSame(out, reference(frame, c.window, c.side));

    // The same frame as a region of a larger image: the filter then reads the pixels round it.
    cv::Mat parent(c.frame.height + 20, c.frame.width + 30, frame.type());
    rng.fill(parent, cv::RNG::UNIFORM, 0, 256);
    cv::Mat inner = parent(cv::Rect(cv::Point(13, 7), c.frame));
    frame.copyTo(inner);
    windowBlur(inner, c.window, c.side, out, scratch);
    expectSame(out, reference(inner, c.window, c.side));
  }
}

// Blocks of side x side pixels whose sums sit right at and beside the halves between two means,
// where a rounding that differs from OpenCV's would show; each block's centre sees exactly it.
TEST(WindowBlur, RoundsEveryMeanAsOpenCvDoes) {
  BoxBlurScratch scratch;
  for (const int side : {3, 5, 7, 9, 11, 13, 15, 17, 21, 45, 99}) {
    SCOPED_TRACE(side);
    const int area = side * side;
    std::vector<int> sums;
    for (int level = 0; level < 255; ++level) {
      for (int d = -1; d <= 2; ++d) sums.push_back(area * level + area / 2 + d);
    }
    const int perRow = 32;
    const int rows = (static_cast<int>(sums.size()) + perRow - 1) / perRow;
    cv::Mat image(rows * side, perRow * side, CV_8UC1, cv::Scalar(0));
    for (std::size_t k = 0; k < sums.size(); ++k) {
      const int level = sums[k] / area;
      const int extra = sums[k] % area;
      cv::Mat block = image(cv::Rect(static_cast<int>(k % perRow) * side,
                                     static_cast<int>(k / perRow) * side, side, side));
      for (int p = 0; p < area; ++p) {
        block.at<uchar>(p / side, p % side) = static_cast<uchar>(level + (p < extra ? 1 : 0));
      }
    }
    const cv::Rect all(0, 0, image.cols, image.rows);
    cv::Mat out;
    windowBlur(image, all, side, out, scratch);
    expectSame(out, reference(image, all, side));
  }
}

TEST(WindowBlur, LeavesOtherFiltersAndImagesToOpenCv) {
  cv::RNG rng(5);
  BoxBlurScratch scratch;
  cv::Mat grey(80, 90, CV_8UC1);
  rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
  cv::Mat wide(80, 90, CV_16UC1);
  rng.fill(wide, cv::RNG::UNIFORM, 0, 4000);
  const cv::Rect window(10, 12, 50, 40);
  cv::Mat out;
  for (const int side : {101, 16}) {  // beyond the direct sizes; an even side
    windowBlur(grey, window, side, out, scratch);
    expectSame(out, reference(grey, window, side));
  }
  windowBlur(wide, window, 17, out, scratch);
  expectSame(out, reference(wide, window, 17));
}

}  // namespace
}  // namespace orvane
