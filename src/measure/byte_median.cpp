/*
 * Counts the pixels into one bin per grey value, then walks the bins upward to the median, so
 * nothing is sorted and the image stays unchanged.
 */
#include "measure/byte_median.hpp"

#include <array>

namespace orvane {
namespace {

using Histogram = std::array<std::int64_t, 256>;

// The value at rank (n - 1) / 2 of the n pixels counted in `hist`; 0 for none.
std::uint8_t lowerMedian(const Histogram& hist, std::int64_t n) {
  if (n == 0) return 0;
  const std::int64_t rank = (n - 1) / 2;
  std::int64_t run = 0;
  for (int v = 0; v < 256; ++v) {
    run += hist[static_cast<std::size_t>(v)];
    // Strictly greater because ranks start at 0: two pixels of 10 and two of 20 give rank 1, and
    // the run of 2 at value 10 already passes it.
    if (run > rank) return static_cast<std::uint8_t>(v);
  }
  return 255;
}

}  // namespace

std::uint8_t byteMedian(const cv::Mat& image) {
  CV_Assert(image.type() == CV_8UC1);
  Histogram hist{};
  for (int y = 0; y < image.rows; ++y) {
    const std::uint8_t* row = image.ptr<std::uint8_t>(y);
    for (int x = 0; x < image.cols; ++x) ++hist[row[x]];
  }
  return lowerMedian(hist, static_cast<std::int64_t>(image.total()));
}

std::uint8_t byteMedianOutside(const cv::Mat& image, const cv::Rect& hole) {
  CV_Assert(image.type() == CV_8UC1);
  Histogram hist{};
  // Counted as pixels are kept, not derived from the hole's area, so a hole reaching past the
  // image still gives the right rank.
  std::int64_t n = 0;
  for (int y = 0; y < image.rows; ++y) {
    const std::uint8_t* row = image.ptr<std::uint8_t>(y);
    const bool rowInHole = y >= hole.y && y < hole.y + hole.height;
    for (int x = 0; x < image.cols; ++x) {
      if (rowInHole && x >= hole.x && x < hole.x + hole.width) continue;
      ++hist[row[x]];
      ++n;
    }
  }
  return lowerMedian(hist, n);
}

}  // namespace orvane
