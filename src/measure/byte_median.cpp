#include "measure/byte_median.hpp"

#include <array>

namespace orvane {

std::uint8_t byteMedian(const cv::Mat& image) {
  CV_Assert(image.type() == CV_8UC1);
  const std::int64_t n = static_cast<std::int64_t>(image.total());
  if (n == 0) return 0;
  std::array<std::int64_t, 256> hist{};
  for (int y = 0; y < image.rows; ++y) {
    const std::uint8_t* row = image.ptr<std::uint8_t>(y);
    for (int x = 0; x < image.cols; ++x) ++hist[row[x]];
  }
  const std::int64_t rank = (n - 1) / 2;
  std::int64_t run = 0;
  for (int v = 0; v < 256; ++v) {
    run += hist[static_cast<std::size_t>(v)];
    if (run > rank) return static_cast<std::uint8_t>(v);
  }
  return 255;
}

}  // namespace orvane
